// Every way an emulated image run fails ends the run with a report and a non-zero exit, never a
// hang: the image's own exception reports, an access no device answers, a start that never
// reaches the control loop, a file that is not a board image.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "sim/image/elf_file.h"

#include "flight/flight_run.h"
#include "image_paths.h"
#include "support/run_program.h"

namespace {

using flight::readFile;

struct Failure {
    const char* image;          // test-only image (tests/image/images/) or the firmware
    std::vector<std::string> args;
    const char* endReason;      // summary.json's end_reason, as a prefix
    const char* console;        // a line the console must hold ("" none)
    const char* stderrText;     // what quad-sim says on the terminal
};

struct ImageRun {
    int exitCode;
    nlohmann::json summary;
    std::string console, err;
};

ImageRun runImage(const std::string& elf, const std::vector<std::string>& args, const std::string& tag) {
    const auto dir = std::filesystem::path(QUAD_BINARY_DIR) / "image-runs" / tag;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::vector<std::string> argv = {std::string(QUAD_BINARY_DIR) + "/sim/quad-sim",
                                     "--image",
                                     elf,
                                     "--out",
                                     dir.string(),
                                     "--quiet",
                                     "--no-plots"};
    argv.insert(argv.end(), args.begin(), args.end());
    const int exitCode = test_support::runProgram(argv, (dir / "stdout.txt").string(),
                                                  (dir / "stderr.txt").string());
    ImageRun r;
    r.exitCode = exitCode;
    r.err = readFile(dir / "stderr.txt");
    r.console = readFile(dir / "console.txt");
    if (std::filesystem::exists(dir / "summary.json"))
        r.summary = nlohmann::json::parse(readFile(dir / "summary.json"));
    return r;
}

TEST(ImageFailures, EachIsReportedAndEndsTheRun) {
    const std::vector<Failure> cases = {
        {"quad-failing-data-abort", {}, "firmware fault: data abort",
         "DFAR 0x00000010, DFSR 0x00000005", "reported an exception (data abort)"},
        {"quad-failing-undefined", {}, "firmware fault: undefined instruction",
         "EXCEPTION: undefined instruction at pc 0x", "reported an exception (undefined instruction)"},
        {"quad-failing-prefetch-abort", {}, "firmware fault: prefetch abort",
         "EXCEPTION: prefetch abort at pc 0x00000100, IFAR 0x00000100, IFSR 0x00000005",
         "reported an exception (prefetch abort)"},
        {"quad-failing-unmapped-device", {}, "unmapped address 0xe0009000",
         "failing image: start-up done",
         "read address 0xe0009000, which no device of the board decodes, at pc 0x"},
        {"quad-failing-no-loop", {"--loop-within", "0.05"}, "the image did not reach its control loop",
         "failing image: start-up done", "within 0.05 s"},
        // The firmware itself: its gate opens after about 1.2 s, later than this bound.
        {"quad-firmware", {"--loop-within", "0.3"}, "the image did not reach its control loop",
         "In x config mode", "(timer_start_loop) within 0.3 s"},
    };
    for (const Failure& c : cases) {
        SCOPED_TRACE(c.image);
        const std::string elf = image_test::boardImage(c.image);
        REQUIRE_IMAGE(elf);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--max-time", "5"});
        const ImageRun r = runImage(elf, args, c.image);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        ASSERT_TRUE(r.summary.is_object()) << r.err;
        EXPECT_EQ(r.summary["end_reason"].get<std::string>().rfind(c.endReason, 0), 0u)
            << r.summary["end_reason"];
        // Well before the run's end: the failure ended it, not the clock.
        EXPECT_LT(r.summary["time"]["virtual_s"].get<double>(), 1.0);
        EXPECT_NE(r.console.find(c.console), std::string::npos) << r.console;
        EXPECT_NE(r.err.find(c.stderrText), std::string::npos) << r.err;
        if (std::string(c.image) != "quad-failing-unmapped-device")
            EXPECT_EQ(r.summary["bus"]["unmapped"], 0);
        else
            EXPECT_NE(r.err.find("(main+0x"), std::string::npos) << r.err;
    }
}

// The instruction word at pc in the image's code.
std::uint32_t instructionAt(const sim::image::ElfFile& file, std::uint32_t pc) {
    const auto& code = file.segments().front();
    EXPECT_LT(pc - code.address + 4, code.bytes.size());
    std::uint32_t insn = 0;
    if (pc - code.address + 4 <= code.bytes.size())
        std::memcpy(&insn, code.bytes.data() + (pc - code.address), 4);
    return insn;
}

TEST(ImageFailures, TheReportNamesTheFaultingInstruction) {
    struct Case {
        const char* image;
        bool console;        // where the pc is reported: the image's console, or quad-sim's
        const char* before;  // text just before the pc
        std::uint32_t mask, match;  // what the instruction there must be
    };
    const Case cases[] = {
        // The image's own report: the udf in main.
        {"quad-failing-undefined", true, "undefined instruction at pc ", 0xFFF000F0u, 0xE7F000F0u},
        // quad-sim's: the load of the device register, not the start of its block.
        {"quad-failing-unmapped-device", false, "decodes, at pc ", 0x0C100000u, 0x04100000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        const std::string elf = image_test::boardImage(c.image);
        REQUIRE_IMAGE(elf);
        const ImageRun r = runImage(elf, {"--max-time", "5"}, std::string(c.image) + "-pc");
        const std::string& text = c.console ? r.console : r.err;
        const auto at = text.find(c.before);
        ASSERT_NE(at, std::string::npos) << text;
        const std::uint32_t pc =
            static_cast<std::uint32_t>(std::stoul(text.substr(at + std::strlen(c.before), 10), nullptr, 16));
        const auto file = sim::image::ElfFile::load(elf);
        const std::uint32_t insn = instructionAt(file, pc);
        EXPECT_EQ(insn & c.mask, c.match) << std::hex << insn;
        EXPECT_EQ(file.describe(pc).rfind("main+0x", 0), 0u) << file.describe(pc);
    }
}

TEST(ImageFailures, AFileThatIsNoBoardImageIsBadInput) {
    const auto dir = std::filesystem::path(QUAD_BINARY_DIR) / "image-runs" / "not-elf";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "not.elf") << "not an image\n";
    const ImageRun r = runImage((dir / "not.elf").string(), {}, "not-elf-run");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("not an ELF file"), std::string::npos) << r.err;
}

}  // namespace
