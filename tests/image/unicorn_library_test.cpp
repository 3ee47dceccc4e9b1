// The CPU emulator's library is opened only when an image is flown: a missing library or one
// that is not the emulator is a clear error naming it, and the system's library opens whole.
#include "sim/image/unicorn_library.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using sim::image::openUnicorn;

TEST(UnicornLibrary, ALibraryThatCannotBeUsedIsAClearError) {
    struct Case {
        const char* soname;
        std::vector<std::string> says;
    };
    const Case cases[] = {
        {"libquad-no-such-emulator.so.2",
         {"cannot load the CPU emulator's library libquad-no-such-emulator.so.2", "libunicorn2"}},
        // A library that opens but is not the emulator: the first missing entry point is named.
        {"libm.so.6", {"libm.so.6 has no uc_open", "version 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.soname);
        try {
            openUnicorn(c.soname);
            ADD_FAILURE() << "opened";
        } catch (const std::runtime_error& e) {
            for (const std::string& s : c.says) EXPECT_NE(std::string(e.what()).find(s), std::string::npos) << e.what();
        }
    }
}

TEST(UnicornLibrary, TheSystemsLibraryOpensWithEveryEntryPointAndRuns) {
    const sim::image::UnicornLibrary& uc = sim::image::unicorn();
    // One engine through the resolved entry points: open, map, write, read back, close.
    uc_engine* engine = nullptr;
    ASSERT_EQ(uc.uc_open(UC_ARCH_ARM, UC_MODE_ARM, &engine), UC_ERR_OK);
    ASSERT_EQ(uc.uc_mem_map(engine, 0x10000, 0x1000, UC_PROT_ALL), UC_ERR_OK);
    const std::uint32_t word = 0xE320F003u;
    ASSERT_EQ(uc.uc_mem_write(engine, 0x10004, &word, 4), UC_ERR_OK);
    std::uint32_t back = 0;
    ASSERT_EQ(uc.uc_mem_read(engine, 0x10004, &back, 4), UC_ERR_OK);
    EXPECT_EQ(back, word);
    EXPECT_EQ(uc.uc_close(engine), UC_ERR_OK);
}

}  // namespace
