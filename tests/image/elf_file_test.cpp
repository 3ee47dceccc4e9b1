// Reading the board image's ELF: the loadable bytes, the entry, symbols by the name the source
// uses, naming an address, the Thumb code of the C library, and a clear error for a bad file.
#include "sim/image/elf_file.h"

#include <gtest/gtest.h>

#include <cstring>

#include "image_paths.h"

namespace {

using sim::image::ElfError;
using sim::image::ElfFile;

TEST(ElfFile, ReadsTheFirmwareImagesSegmentsAndSymbols) {
    const std::string path = image_test::boardImage("quad-firmware");
    REQUIRE_IMAGE(path);
    const ElfFile elf = ElfFile::load(path);
    ASSERT_TRUE(elf.address("_start"));
    EXPECT_EQ(*elf.address("_start"), elf.entry());
    EXPECT_EQ(elf.address("quad_vectors"), 0x00100000u);
    // The first loaded word is the vector table's reset entry: ldr pc, [pc, #24].
    ASSERT_FALSE(elf.segments().empty());
    const auto& code = elf.segments().front();
    EXPECT_TRUE(code.executable);
    std::uint32_t first = 0;
    ASSERT_GE(code.bytes.size(), 4u);
    std::memcpy(&first, code.bytes.data(), 4);
    EXPECT_EQ(first, 0xE59FF018u);
    // The no-load part (statics, heap, stacks) has memory but no file bytes; only the first
    // segment holds code.
    bool zeroFilled = false;
    for (const auto& s : elf.segments()) zeroFilled |= s.memSize > s.bytes.size();
    EXPECT_TRUE(zeroFilled);
    ASSERT_GE(elf.segments().size(), 2u);
    for (std::size_t i = 1; i < elf.segments().size(); ++i)
        EXPECT_FALSE(elf.segments()[i].executable) << "segment " << i;

    // A C++ function by its source name, a mangled name as it stands, a static in an anonymous
    // namespace by its demangled name.
    ASSERT_TRUE(elf.address("timer_start_loop"));
    EXPECT_EQ(elf.address("_Z16timer_start_loopv"), elf.address("timer_start_loop"));
    EXPECT_TRUE(elf.address("(anonymous namespace)::heap_top"));
    EXPECT_FALSE(elf.address("no_such_symbol"));

    const std::uint32_t loop = *elf.address("timer_start_loop");
    EXPECT_EQ(elf.describe(loop), "timer_start_loop()");
    EXPECT_EQ(elf.describe(loop + 4), "timer_start_loop()+0x4");
    EXPECT_EQ(elf.describe(0x10), "?");
    // Our code is ARM, the C library's Thumb-2: a Thumb function's address has its bit 0 cleared.
    EXPECT_FALSE(elf.symbol("timer_start_loop")->thumb);
    const auto* printfSym = elf.symbol("printf");
    ASSERT_NE(printfSym, nullptr);
    EXPECT_TRUE(printfSym->thumb);
    EXPECT_EQ(printfSym->address & 1u, 0u);
    EXPECT_EQ(elf.describe(printfSym->address + 2), "printf+0x2");
}

TEST(ElfFile, RefusesWhatIsNotABoardExecutable) {
    std::vector<std::uint8_t> arm(52, 0);
    std::memcpy(arm.data(), "\x7f" "ELF", 4);
    arm[4] = 1;   // 32-bit
    arm[5] = 1;   // little-endian
    arm[16] = 2;  // executable
    arm[18] = 40; // ARM
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* message;
    };
    auto with = [&](int at, std::uint8_t v) {
        auto b = arm;
        b[at] = v;
        return b;
    };
    const std::vector<Case> cases = {
        {"text", {'h', 'e', 'l', 'l', 'o'}, "not an ELF file"},
        {"magic alone", std::vector<std::uint8_t>(arm.begin(), arm.begin() + 4), "truncated"},
        {"header cut short", std::vector<std::uint8_t>(arm.begin(), arm.begin() + 20), "truncated"},
        {"not ELF", std::vector<std::uint8_t>(64, 'x'), "not an ELF file"},
        {"64-bit", with(4, 2), "not a 32-bit little-endian ELF"},
        {"relocatable", with(16, 1), "not an executable"},
        {"x86", with(18, 3), "not an ARM executable"},
        {"no segment", arm, "no loadable segment"},
    };
    for (const Case& c : cases) {
        try {
            ElfFile::parse(c.bytes, "f.elf");
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const ElfError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.what << ": " << e.what();
            EXPECT_EQ(std::string(e.what()).rfind("f.elf: ", 0), 0u) << e.what();
        }
    }
    EXPECT_THROW(ElfFile::load("/nonexistent/quad.elf"), ElfError);
}

}  // namespace
