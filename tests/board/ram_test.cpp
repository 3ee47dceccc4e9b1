// Memory mapped in ahead: the pages of the range are resident at once, their contents unchanged,
// and what lies outside whole pages of the range is left alone.
#include "sim/board/ram.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

const std::size_t kPage = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));

// Residency of each page of [p, p + pages * kPage).
std::vector<bool> resident(void* p, std::size_t pages) {
    std::vector<unsigned char> v(pages);
    EXPECT_EQ(mincore(p, pages * kPage, v.data()), 0);
    std::vector<bool> out;
    for (unsigned char c : v) out.push_back(c & 1);
    return out;
}

struct Fresh {  // anonymous pages, none touched yet
    explicit Fresh(std::size_t pages) : pages(pages) {
        p = static_cast<char*>(
            mmap(nullptr, pages * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    }
    ~Fresh() { munmap(p, pages * kPage); }
    std::size_t pages;
    char* p;
};

TEST(RamTest, MapsInTheWholePagesOfTheRangeAndNoOthers) {
    struct Case {
        std::size_t from, bytes;        // range, in bytes from the mapping's start
        std::vector<bool> expected;     // residency of the mapping's 6 pages afterwards
    };
    const std::size_t P = kPage;
    const Case cases[] = {
        {0, 6 * P, {1, 1, 1, 1, 1, 1}},
        {P, 2 * P, {0, 1, 1, 0, 0, 0}},
        {P / 2, 3 * P, {0, 1, 1, 0, 0, 0}},  // part-pages at both ends stay as they were
        {P + 1, P, {0, 0, 0, 0, 0, 0}},       // no whole page inside
        {2 * P, 0, {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.from << " bytes " << c.bytes);
        Fresh m(6);
        ASSERT_NE(m.p, MAP_FAILED);
        ASSERT_EQ(resident(m.p, 6), std::vector<bool>(6, false));
        EXPECT_TRUE(sim::mapInAhead(m.p + c.from, c.bytes));
        EXPECT_EQ(resident(m.p, 6), c.expected);
    }
}

TEST(RamTest, LeavesWhatTheMemoryHoldsAsItWas) {
    Fresh m(4);
    ASSERT_NE(m.p, MAP_FAILED);
    std::memset(m.p + kPage, 0x5A, kPage);  // one page written, the others untouched
    ASSERT_TRUE(sim::mapInAhead(m.p, 4 * kPage));
    for (std::size_t i = 0; i < 4 * kPage; ++i)
        ASSERT_EQ(m.p[i], i / kPage == 1 ? 0x5A : 0) << "byte " << i;
}

// Residency as a string, one digit a page, to read failures at a glance.
std::string pagesOf(void* p, std::size_t pages) {
    std::string s;
    for (bool r : resident(p, pages)) s += r ? '1' : '0';
    return s;
}

TEST(RamTest, AGrowingArrayIsMappedInAStretchAheadOfItsWriterAndNoFurther) {
    // Storage of 12 pages, a stretch of 4 pages: each step appends and says what is resident.
    const std::size_t P = kPage;
    struct Step {
        std::size_t used;      // written bytes after the append (the test writes them)
        const char* resident;  // the 12 pages afterwards
    };
    const Step steps[] = {
        {100, "111110000000"},        // the page written and 4 pages on
        {2 * P, "111110000000"},      // more than half a stretch still ahead: nothing new
        {3 * P + 1, "111111110000"},  // under half a stretch left: on to a stretch past the write
        {7 * P + 1, "111111111111"},  // the reservation's end bounds the stretch
        {12 * P, "111111111111"},
    };
    Fresh m(12);
    ASSERT_NE(m.p, MAP_FAILED);
    sim::MapAhead ahead(4 * P);
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "used " << s.used);
        std::memset(m.p, 0x11, s.used);
        ahead.grew(m.p, s.used, 12 * P);
        EXPECT_EQ(pagesOf(m.p, 12), s.resident);
    }
    for (std::size_t i = 0; i < 12 * P; ++i) ASSERT_EQ(m.p[i], 0x11) << "byte " << i;
}

TEST(RamTest, ANewStorageIsMappedFromItsWrittenEnd) {
    // The array moved (reallocated): what the old storage had mapped says nothing of the new one.
    const std::size_t P = kPage;
    Fresh a(8), b(8);
    ASSERT_NE(a.p, MAP_FAILED);
    ASSERT_NE(b.p, MAP_FAILED);
    sim::MapAhead ahead(2 * P);
    ahead.grew(a.p, 100, 8 * P);
    EXPECT_EQ(pagesOf(a.p, 8), "11100000");
    std::memset(b.p, 0x22, 3 * P);  // the rows copied over
    ahead.grew(b.p, 3 * P, 8 * P);
    EXPECT_EQ(pagesOf(b.p, 8), "11111000");
    EXPECT_EQ(pagesOf(a.p, 8), "11100000");
}

// Large enough to span many pages of the test program's zero-initialised data; never written.
char gStatic[64 * 4096];

TEST(RamTest, StaticStorageIsMappedIn) {
    char* first = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(gStatic) + kPage - 1) &
                                          ~(kPage - 1));
    const std::size_t pages = 32;
    ASSERT_TRUE(sim::mapInStaticStorage());
    EXPECT_EQ(resident(first, pages), std::vector<bool>(pages, true));
    EXPECT_EQ(gStatic[sizeof gStatic / 2], 0);
}

}  // namespace
