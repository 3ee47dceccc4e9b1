// Run alone: ctest --preset host -R 'StringBuilder'
// The ground link's growable byte buffer: creation checks, growth by doubling up to the size cap,
// insertion and removal with their index checks, result codes, and what a failure leaves behind.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "sim/board/board.h"
#include "src/stringBuilder.h"

namespace {

// Exercises the builder mostly through a table: each row gives sizes, starting content, one
// operation and the expected result, content and capacity, and one parameterised test replays it
// on a fresh simulated board. The separate tests below cover what a row can't express: creation
// and its failures, replaced operation pointers, null arguments and the full run of growth steps.
// Each test makes its board before its builder, because the builder's memory comes from that
// board's heap. Most end by checking that no heap block is left.
enum class Op { AddChar, AddCharAt, AddStr, AddStrAt, RemoveCharAt, Clear };

struct BuilderCase {
    const char* name;
    int initial, max;     // creation
    std::string before;   // content put in byte by byte first (zero bytes allowed)
    bool failAllocation;  // the heap refuses every allocation of the operation
    Op op;
    std::string arg;  // the character (first byte) or the string
    // Used by the operations that take a position and ignored by the others, whose rows put 0
    // here.
    int index;
    int result;
    std::string after;
    int capacity;  // after the operation
};

// GoogleTest finds this overload by argument-dependent lookup, so a failing case is reported by
// its name instead of a dump of the struct's bytes.
void PrintTo(const BuilderCase& c, std::ostream* os) { *os << c.name; }

// The longest content that fits a capacity of 16, since the terminating zero takes the last place.
// One more byte needs 17 and forces growth to 32.
const std::string k15(15, 'a');
// The explicit length keeps the embedded zeros; built from the literal alone, the string would end
// after two bytes. With 28 more bytes it is 35 long, so filling passes through capacities 16, 32
// and 64.
const std::string kBinary("\xBE\x04\x00\x03\x00\x1C\x00", 7);

const BuilderCase kCases[] = {
    // Growth: room for one more byte and the terminating zero, else double, capped at the maximum.
    {"FifteenthByteFitsTheFirstSixteen", 16, 1024, std::string(14, 'a'), false, Op::AddChar, "b",
     0, STRINGBUILDER_SUCCESS, std::string(14, 'a') + "b", 16},
    {"SixteenthByteDoublesFirst", 16, 1024, k15, false, Op::AddChar, "b", 0,
     STRINGBUILDER_SUCCESS, k15 + "b", 32},
    {"ZeroBytesSurviveTwoGrowthSteps", 16, 1024, kBinary + std::string(28, 'z'), false,
     Op::AddChar, "q", 0, STRINGBUILDER_SUCCESS, kBinary + std::string(28, 'z') + "q", 64},
    {"CapacityOneGrowsToTwo", 1, 8, "", false, Op::AddChar, "a", 0, STRINGBUILDER_SUCCESS, "a", 2},
    {"GrowthStopsAtTheMaximum", 5, 8, "abcd", false, Op::AddChar, "e", 0, STRINGBUILDER_SUCCESS,
     "abcde", 8},
    {"FullBuilderRefusesTheByte", 4, 8, "abcdefg", false, Op::AddChar, "h", 0,
     STRINGBUILDER_AT_MAX_CAPACITY, "abcdefg", 8},
    {"FullBuilderRefusesAnInsertion", 8, 8, "abcdefg", false, Op::AddCharAt, "h", 0,
     STRINGBUILDER_AT_MAX_CAPACITY, "abcdefg", 8},
    {"NoMemoryLeavesTheBuilderAsItWas", 16, 1024, k15, true, Op::AddChar, "b", 0,
     STRINGBUILDER_NO_MEM_FOR_EXPANSION, k15, 16},
    {"NoGrowthNeededNeedsNoMemory", 16, 1024, "ab", true, Op::AddChar, "c", 0,
     STRINGBUILDER_SUCCESS, "abc", 16},
    // Insertion before the byte at the index; the length itself appends.
    {"InsertAtTheFront", 16, 1024, "abc", false, Op::AddCharAt, "x", 0, STRINGBUILDER_SUCCESS,
     "xabc", 16},
    {"InsertInTheMiddle", 16, 1024, "abc", false, Op::AddCharAt, "x", 2, STRINGBUILDER_SUCCESS,
     "abxc", 16},
    {"InsertAtTheLengthAppends", 16, 1024, "abc", false, Op::AddCharAt, "x", 3,
     STRINGBUILDER_SUCCESS, "abcx", 16},
    {"InsertPastTheLengthIsRefused", 16, 1024, "abc", false, Op::AddCharAt, "x", 4,
     STRINGBUILDER_ILLEGALARGUMENT, "abc", 16},
    {"InsertBeforeTheStartIsRefused", 16, 1024, "abc", false, Op::AddCharAt, "x", -1,
     STRINGBUILDER_ILLEGALARGUMENT, "abc", 16},
    {"InsertionMovesZeroBytesToo", 16, 1024, std::string("a\0b", 3), false, Op::AddCharAt, "x", 1,
     STRINGBUILDER_SUCCESS, std::string("ax\0b", 4), 16},
    // Strings go in character by character, in order; a refusal keeps what went in before it.
    {"StringAppends", 16, 1024, "abc", false, Op::AddStr, "de", 0, STRINGBUILDER_SUCCESS, "abcde",
     16},
    {"StringInsertsInOrder", 16, 1024, "abc", false, Op::AddStrAt, "xy", 1, STRINGBUILDER_SUCCESS,
     "axybc", 16},
    {"StringGrowsTheBuilder", 16, 1024, k15, false, Op::AddStr, "xy", 0, STRINGBUILDER_SUCCESS,
     k15 + "xy", 32},
    {"StringStopsWhereTheBuilderIsFull", 4, 4, "ab", false, Op::AddStr, "xyz", 0,
     STRINGBUILDER_AT_MAX_CAPACITY, "abx", 4},
    {"InsertedStringStopsWhereTheBuilderIsFull", 4, 4, "ab", false, Op::AddStrAt, "xyz", 1,
     STRINGBUILDER_AT_MAX_CAPACITY, "axb", 4},
    {"StringAtABadIndexIsRefused", 16, 1024, "abc", false, Op::AddStrAt, "xy", 5,
     STRINGBUILDER_ILLEGALARGUMENT, "abc", 16},
    {"EmptyStringChangesNothing", 16, 1024, "abc", false, Op::AddStrAt, "", 1,
     STRINGBUILDER_SUCCESS, "abc", 16},
    // Removal of the byte at the index.
    {"RemoveTheFirst", 16, 1024, "abc", false, Op::RemoveCharAt, "", 0, STRINGBUILDER_SUCCESS, "bc",
     16},
    {"RemoveTheLast", 16, 1024, "abc", false, Op::RemoveCharAt, "", 2, STRINGBUILDER_SUCCESS, "ab",
     16},
    {"RemoveAtTheLengthIsRefused", 16, 1024, "abc", false, Op::RemoveCharAt, "", 3,
     STRINGBUILDER_ILLEGALARGUMENT, "abc", 16},
    {"RemoveBeforeTheStartIsRefused", 16, 1024, "abc", false, Op::RemoveCharAt, "", -1,
     STRINGBUILDER_ILLEGALARGUMENT, "abc", 16},
    {"RemoveFromEmptyIsRefused", 16, 1024, "", false, Op::RemoveCharAt, "", 0,
     STRINGBUILDER_ILLEGALARGUMENT, "", 16},
    // Clearing keeps the capacity grown so far.
    {"ClearKeepsTheGrownCapacity", 16, 1024, k15 + "xy", false, Op::Clear, "", 0,
     STRINGBUILDER_SUCCESS, "", 32},
};

// Holds no state of its own; the test body builds the board and the builder afresh for each row.
class StringBuilderCase : public ::testing::TestWithParam<BuilderCase> {};

TEST_P(StringBuilderCase, OperationGivesItsCodeContentAndCapacity) {
    const BuilderCase& c = GetParam();
    sim::Board board;  // the firmware's heap
    stringBuilder_t* sb = stringBuilder_createWithMaxCapacity(c.initial, c.max);
    ASSERT_NE(sb, nullptr);
    // Filling may itself grow the array, so a row's initial size need not be the capacity when the
    // operation starts: 17 bytes put into 16 places already leave it at 32.
    for (char b : c.before) ASSERT_EQ(sb->addChar(sb, b), STRINGBUILDER_SUCCESS);
    const char* bufBefore = sb->buf;
    // Compares the expected capacity with the one reached after filling, so growth during the fill
    // doesn't count. For the row with 15 bytes and no memory both are 16, and the array must
    // therefore stay where it is.
    const bool grows = c.capacity != sb->capacity;
    // Set only after creation and filling, which need working allocations; from here on the heap
    // refuses each request.
    if (c.failAllocation) board.heap().failWhen = [](std::uint64_t, std::size_t) { return true; };

    // A modifiable copy, because the row is const and data() then gives the plain char pointer
    // passed to the string operations.
    std::string arg = c.arg;
    int result = STRINGBUILDER_SUCCESS;
    switch (c.op) {
        case Op::AddChar: result = sb->addChar(sb, arg[0]); break;
        case Op::AddCharAt: result = sb->addCharAt(sb, arg[0], c.index); break;
        case Op::AddStr: result = sb->addStr(sb, arg.data()); break;
        case Op::AddStrAt: result = sb->addStrAt(sb, arg.data(), c.index); break;
        case Op::RemoveCharAt: result = sb->removeCharAt(sb, c.index); break;
        // Clearing gives no result code, so the success set above stands and matches the row.
        case Op::Clear: sb->clear(sb); break;
    }

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(sb->length, static_cast<int>(c.after.size()));
    // Built with the explicit length so that zero bytes inside the content are compared too, not
    // taken as its end.
    EXPECT_EQ(std::string(sb->buf, static_cast<std::size_t>(sb->length)), c.after);
    EXPECT_EQ(sb->buf[sb->length], 0) << "terminating zero";
    EXPECT_EQ(sb->capacity, c.capacity);
    EXPECT_EQ(sb->maxCapacity, c.max);
    if (!grows) {
        EXPECT_EQ(sb->buf, bufBefore) << "the array was replaced without growth";
    }
    // Lifts the refusal before the builder is released and the heap is checked.
    board.heap().failWhen = nullptr;
    stringBuilder_free(sb);
    EXPECT_EQ(board.heap().liveBlocks(), 0u);
}

// The row's name becomes the last part of the test's name, so it must be unique and made of
// letters and digits only.
INSTANTIATE_TEST_SUITE_P(StringBuilder, StringBuilderCase, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StringBuilder, CreationGivesAnEmptyBuilderWithItsOwnOperations) {
    sim::Board board;
    struct {
        stringBuilder_t* sb;
        int capacity, max;
    } made[] = {
        {stringBuilder_create(), 16, 1024},
        {stringBuilder_createWithInitialCapacity(40), 40, 1024},
        {stringBuilder_createWithMaxCapacity(16, 16), 16, 16},
        {stringBuilder_createWithMaxCapacity(1, 3), 1, 3},
    };
    for (auto& m : made) {
        ASSERT_NE(m.sb, nullptr);
        EXPECT_EQ(m.sb->length, 0);
        EXPECT_EQ(m.sb->capacity, m.capacity);
        EXPECT_EQ(m.sb->maxCapacity, m.max);
        EXPECT_EQ(m.sb->buf[0], 0);
        // The record carries its operations as function pointers; each must point at the library's
        // own function whichever way the builder was created.
        EXPECT_EQ(m.sb->addStr, &stringBuilder_addStr);
        EXPECT_EQ(m.sb->addStrAt, &stringBuilder_addStrAt);
        EXPECT_EQ(m.sb->addChar, &stringBuilder_addChar);
        EXPECT_EQ(m.sb->addCharAt, &stringBuilder_addCharAt);
        EXPECT_EQ(m.sb->removeCharAt, &stringBuilder_removeCharAt);
        EXPECT_EQ(m.sb->clear, &stringBuilder_clear);
        stringBuilder_free(m.sb);
    }
    EXPECT_EQ(board.heap().liveBlocks(), 0u);
}

TEST(StringBuilder, CreationRefusesBadSizesAndLeavesNothingAllocatedWhenMemoryFails) {
    sim::Board board;
    // Taken before the refused sizes, so the later comparison shows that the checks come ahead of
    // the first allocation. Counting live blocks alone would miss one that was allocated and freed
    // again.
    const std::uint64_t before = board.heap().allocations();
    const struct {
        int initial, max;
    } bad[] = {{32, 16}, {0, 16}, {8, 0}, {-1, 16}, {0, 0}, {17, 16}};
    for (const auto& b : bad) {
        EXPECT_EQ(stringBuilder_createWithMaxCapacity(b.initial, b.max), nullptr)
            << b.initial << ", " << b.max;
    }
    // One above the default maximum of 1024, which applies when only the initial capacity is
    // given.
    EXPECT_EQ(stringBuilder_createWithInitialCapacity(1025), nullptr);
    EXPECT_EQ(board.heap().allocations(), before) << "a refused size allocates nothing";
    // The record's allocation, then the array's.
    for (std::uint64_t failing : {0u, 1u}) {
        // Read again each round because the round before used the heap too. With failing at 0 the
        // record is refused; at 1 the record is granted and the array refused, so creation has to
        // give the record back.
        const std::uint64_t first = board.heap().allocations();
        // Captures by value, since the heap keeps this function after the loop's variables are
        // gone.
        board.heap().failWhen = [first, failing](std::uint64_t index, std::size_t) {
            return index == first + failing;
        };
        EXPECT_EQ(stringBuilder_create(), nullptr) << "allocation " << failing << " failed";
        EXPECT_EQ(board.heap().liveBlocks(), 0u);
    }
}

// A builder's strings go through its own operation pointers, so a caller that installs others
// gets them used.
int otherAddChar(stringBuilder_t*, char) { return 7; }
// Returning 10 plus the index lets the caller's result show which position was passed.
int otherAddCharAt(stringBuilder_t*, char, int index) { return 10 + index; }

TEST(StringBuilder, StringsGoThroughTheBuildersOwnPointers) {
    sim::Board board;
    stringBuilder_t* sb = stringBuilder_create();
    ASSERT_NE(sb, nullptr);
    sb->addChar = otherAddChar;
    sb->addCharAt = otherAddCharAt;
    char xy[] = "xy";
    EXPECT_EQ(stringBuilder_addStr(sb, xy), 7);
    // 13 is 10 + 3: the first character went to index 3 and its code ended the string at once,
    // where a second character would have given 14. Index 3 is past the empty builder's length, so
    // the range check is left to the installed operation.
    EXPECT_EQ(stringBuilder_addStrAt(sb, xy, 3), 13);
    EXPECT_EQ(sb->length, 0);
    stringBuilder_free(sb);
}

TEST(StringBuilder, NullBuilderOrArrayIsAnIllegalArgument) {
    sim::Board board;
    char s[] = "ab";
    EXPECT_EQ(stringBuilder_addChar(nullptr, 'a'), STRINGBUILDER_ILLEGALARGUMENT);
    EXPECT_EQ(stringBuilder_addCharAt(nullptr, 'a', 0), STRINGBUILDER_ILLEGALARGUMENT);
    EXPECT_EQ(stringBuilder_addStr(nullptr, s), STRINGBUILDER_ILLEGALARGUMENT);
    EXPECT_EQ(stringBuilder_addStrAt(nullptr, s, 0), STRINGBUILDER_ILLEGALARGUMENT);
    EXPECT_EQ(stringBuilder_removeCharAt(nullptr, 0), STRINGBUILDER_ILLEGALARGUMENT);
    EXPECT_EQ(stringBuilder_maybeExpand(nullptr), STRINGBUILDER_ILLEGALARGUMENT);
    // Releasing a null builder must simply return.
    stringBuilder_free(nullptr);

    stringBuilder_t* sb = stringBuilder_create();
    ASSERT_NE(sb, nullptr);
    // One stored byte makes index 0 valid for removal, so the refusals below come from the missing
    // array and not from the index.
    ASSERT_EQ(sb->addChar(sb, 'a'), STRINGBUILDER_SUCCESS);
    char* buf = sb->buf;
    sb->buf = nullptr;
    EXPECT_EQ(stringBuilder_addChar(sb, 'b'), STRINGBUILDER_ILLEGALARGUMENT);
    EXPECT_EQ(stringBuilder_addCharAt(sb, 'b', 0), STRINGBUILDER_ILLEGALARGUMENT);
    EXPECT_EQ(stringBuilder_addStr(sb, s), STRINGBUILDER_ILLEGALARGUMENT);
    EXPECT_EQ(stringBuilder_addStrAt(sb, s, 0), STRINGBUILDER_ILLEGALARGUMENT);
    EXPECT_EQ(stringBuilder_removeCharAt(sb, 0), STRINGBUILDER_ILLEGALARGUMENT);
    EXPECT_EQ(stringBuilder_maybeExpand(sb), STRINGBUILDER_ILLEGALARGUMENT);
    EXPECT_EQ(sb->length, 1);
    // Puts the array back so that releasing the builder frees it as well; otherwise its block
    // would still be live at the final check.
    sb->buf = buf;
    stringBuilder_free(sb);
    EXPECT_EQ(board.heap().liveBlocks(), 0u);
}

TEST(StringBuilder, DefaultBuilderGrowsByDoublingAndHolds1023Bytes) {
    sim::Board board;
    stringBuilder_t* sb = stringBuilder_create();
    ASSERT_NE(sb, nullptr);
    // One place more than the six steps expected, so a surplus step is still recorded and then
    // fails the count below.
    int grewAt[7] = {};
    int steps = 0;
    int capacity = sb->capacity;
    for (int i = 0; i < 1023; i++) {
        ASSERT_EQ(sb->addChar(sb, static_cast<char>(i)), STRINGBUILDER_SUCCESS) << "byte " << i;
        if (sb->capacity != capacity) {
            ASSERT_LT(steps, 7);
            EXPECT_EQ(sb->capacity, 2 * capacity);
            // Stores which byte, counted from 1, caused the growth: the 16th byte (i = 15) takes
            // the capacity from 16 to 32, the 32nd from 32 to 64.
            grewAt[steps++] = i + 1;
            capacity = sb->capacity;
        }
    }
    const int expected[6] = {16, 32, 64, 128, 256, 512};
    ASSERT_EQ(steps, 6);
    for (int k = 0; k < 6; k++) EXPECT_EQ(grewAt[k], expected[k]) << "growth step " << k;
    EXPECT_EQ(sb->capacity, 1024);
    // 1023 bytes and the terminating zero fill all 1024 places, so the next byte is refused and
    // the length stays put.
    EXPECT_EQ(sb->addChar(sb, 'x'), STRINGBUILDER_AT_MAX_CAPACITY);
    EXPECT_EQ(sb->length, 1023);
    // The values repeat every 256 bytes, so zeros occur at 0, 256, 512 and 768; growth that copied
    // only up to the first zero would be caught here.
    for (int i = 0; i < 1023; i++) ASSERT_EQ(sb->buf[i], static_cast<char>(i)) << "byte " << i;
    EXPECT_EQ(sb->buf[1023], 0);
    stringBuilder_free(sb);
}

}  // namespace
