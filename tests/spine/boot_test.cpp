// Whole boots of the firmware on the simulated board: the start-up order and its console lines,
// each start-up failure, the paced loop, and the end of flight after the kill switch.
// Run alone: ctest -R 'Boot|StartupFailure|EndOfFlight'
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/scenario/sim_peer.h"
#include "sim/board/board.h"
#include "support/run_program.h"

// Boots the firmware in two ways. The BootTest cases start the quad-sim executable as a child
// process and judge it by the console and summary files in its output folder; the other cases call
// firmware_main inside the test process, on a simulated board held by Flight. There, pin changes,
// samples and the time limit go onto the board's virtual clock before run is called, because the
// test gets control back only when firmware_main returns or a StopRun exception unwinds it.
// Console order is checked in both ways by expectInOrder.
extern "C" int firmware_main(void);

namespace {

// A file that cannot be opened gives an empty string, not an error, so callers must notice the
// absence through their own checks.
std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Positions of each expected line in order; fails on the first one missing or out of order.
void expectInOrder(const std::string& text, const std::vector<std::string>& lines) {
    std::size_t at = 0;
    for (const std::string& line : lines) {
        const std::size_t found = text.find(line, at);
        // ASSERT_NE leaves only this function: the calling test carries on after a failure here.
        ASSERT_NE(found, std::string::npos) << "missing or out of order: \"" << line << "\"\n"
                                            << text.substr(0, 2000);
        // The next search starts behind this match, so a line listed twice must appear twice;
        // other text may stand between the matches.
        at = found + line.size();
    }
}

const std::vector<std::string> kStartupLines = {
    "CPU_1x is set to I2C0\r\n",
    "Period initialization starting\r\n",
    "Period initialization successful 222222\n",
    "Pulse initialization successful 100000\n",
    "In x config mode\n",
};

std::string runQuadSim(const std::string& name, std::vector<std::string> args) {
    const std::filesystem::path out = std::filesystem::path(QUAD_BINARY_DIR) / "test-runs" / name;
    // quad-sim refuses a folder that already holds a summary.json, so the result of an earlier
    // test run must go first. Only the parent is created here; the last level is left to the
    // program.
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out.parent_path());
    args.insert(args.begin(), {std::string(QUAD_BINARY_DIR) + "/sim/quad-sim", "--out", out.string()});
    // The logs lie beside the output folder, not in it: that folder does not exist yet, and
    // opening a file there would fail.
    const std::string log = out.string() + ".stdout";
    const int rc = test_support::runProgram(args, log, log + ".err");
    EXPECT_EQ(rc, 0) << readFile(log) << readFile(log + ".err");
    return out.string();
}

TEST(BootTest, IdleBoardStartsUpInOrderThenLoopsUntilTheEndTime) {
    const std::string out = runQuadSim("boot-idle", {"--max-time", "3"});
    const std::string console = readFile(out + "/console.txt");
    std::vector<std::string> lines = kStartupLines;
    lines.push_back("The quad loop is now beginning.\n");
    expectInOrder(console, lines);
    EXPECT_EQ(console.find("ERROR"), std::string::npos) << console;
    const std::string summary = readFile(out + "/summary.json");
    EXPECT_NE(summary.find("\"end_reason\": \"end time\""), std::string::npos) << summary;
}

TEST(BootTest, SameRunTwiceGivesIdenticalConsole) {
    const std::string a = runQuadSim("boot-twice-a", {"--max-time", "2", "--seed", "7"});
    const std::string b = runQuadSim("boot-twice-b", {"--max-time", "2", "--seed", "7"});
    const std::string ca = readFile(a + "/console.txt");
    // Two missing files would both read as empty and compare equal.
    EXPECT_FALSE(ca.empty());
    EXPECT_EQ(ca, readFile(b + "/console.txt"));
}

// In-process runs: one board per test process.
struct Flight {
    sim::Board board;
    explicit Flight(const sim::Board::Options& o = {}) : board(o) {
        board.bootEnvironment();
        board.setSafeReceiver();
        board.bus().onUnmapped = [](std::uint32_t, bool) {};
    }
    // Returns the firmware's own result, or 1000 when a StopRun ended it, a value that differs
    // from the 0 and -1 the tests expect.
    int run(double seconds) {
        board.clock().schedule(static_cast<sim::Nanos>(seconds * 1e9),
                               [] { throw sim::StopRun{"end time"}; });
        try {
            const int result = firmware_main();
            // Still inside the try, so a StopRun thrown during these 100 ms is caught too, and
            // 1000 is returned in place of result.
            board.clock().advance(100 * sim::kMs);  // the UARTs empty their FIFOs after exit
            return result;
        } catch (const sim::StopRun& stop) {
            ended = stop.reason;
            return 1000;
        }
    }
    // Stays empty when the firmware returned by itself.
    std::string ended;
};

struct FailureCase;
// Declared ahead of the test class so that GoogleTest prints a case by its name instead of dumping
// its bytes.
void PrintTo(const FailureCase& c, std::ostream* os);

struct FailureCase {
    const char* name;
    sim::Board::Options options;
    bool failFirstAllocation;
    std::vector<std::string> expected;  // console lines, in order
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class StartupFailureTest : public testing::TestWithParam<FailureCase> {};

// A firmware that reached its loop would run into the 5 s limit and give 1000 instead of -1.
TEST_P(StartupFailureTest, StopsWithItsMessagesAndMinusOneAndNeverLoops) {
    const FailureCase& c = GetParam();
    Flight f(c.options);
    if (c.failFirstAllocation) {
        f.board.heap().failWhen = [](std::uint64_t index, std::size_t) { return index == 0; };
    }
    EXPECT_EQ(f.run(5.0), -1);
    const std::string& console = f.board.console().text();
    expectInOrder(console, c.expected);
    EXPECT_EQ(console.find("The quad loop is now beginning."), std::string::npos);
    EXPECT_EQ(console.find("Period initialization"), std::string::npos)
        << "start-up went on past the failure";
    EXPECT_FALSE(f.board.gpio().ledOn());
}

// A false argument breaks that part. The I2C flag is inverted on the way: without(true, false)
// keeps UART0 present and sets i2c0BusHeld to true.
sim::Board::Options without(bool uart0, bool i2c0) {
    sim::Board::Options o;
    o.uart0Present = uart0;
    o.i2c0BusHeld = !i2c0;
    return o;
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, StartupFailureTest,
    testing::Values(
        FailureCase{"ReceiveBufferNotCreated", {}, true,
                    {"ERROR (main): Problem initializing...Goodbye\r\n"}},
        FailureCase{"Uart0DoesNotAnswer", without(false, true), false,
                    {"ERROR (main): Problem initializing...Goodbye\r\n"}},
        FailureCase{"I2c0BusHeldByADevice", without(true, false), false,
                    {"ERROR (initI2C0): Initializing I2C0\r\n",
                     "ERROR (main): Problem initializing...Goodbye\r\n"}}),
    [](const testing::TestParamInfo<FailureCase>& i) { return i.param.name; });

TEST(EndOfFlightTest, KillSwitchStopsTheMotorsAndTheLedFlashesTenTimes) {
    Flight f;
    // Declared after f, so it is destroyed before the board it was built on.
    sim::scenario::SimPeer station(f.board);
    const sim::Nanos killAt = 3 * sim::kSec;
    f.board.clock().schedule(killAt, [&f] { f.board.pwmIn(4).setPulse(118300); });
    EXPECT_EQ(f.run(20.0), 0) << f.ended;

    const std::string& console = f.board.console().text();
    expectInOrder(console, {"The quad loop is now beginning.\n",
                            "Kill switch was touched, shutting off the motors and ending the program\n"});
    for (int m = 0; m < 4; ++m) EXPECT_EQ(f.board.pwmOut(m).pulse(), 100000u) << "motor " << m;

    // The end: off, then ten flashes of 50 ms on and 50 ms off.
    const auto& led = f.board.gpio().ledHistory();
    ASSERT_GE(led.size(), 21u);
    // The last 20 changes are the ten flashes, on at even offsets and off at odd ones. With 25
    // entries first is 5: entry 5 is on, 6 is off, and 24, the last, is off.
    const std::size_t first = led.size() - 20;
    for (std::size_t i = first; i < led.size(); ++i) {
        EXPECT_EQ(led[i].on, (i - first) % 2 == 0) << "change " << i;
        if (i > first) {
            EXPECT_NEAR(led[i].at - led[i - 1].at, 50 * sim::kMs, 100 * sim::kUs);
        }
    }
    EXPECT_FALSE(led[first - 1].on);
    // Being later than the kill ties this switch-off to the end of flight, not to start-up.
    EXPECT_GT(led[first - 1].at, killAt);
}

TEST(EndOfFlightTest, LoopIsPacedToFiveMillisecondsOfVirtualTime) {
    Flight f;
    sim::scenario::SimPeer station(f.board);
    std::uint64_t writesAtOne = 0, writesAtTwo = 0;
    // The samples are taken at 2 s and 3 s, exactly one virtual second apart, so their difference
    // is a rate per second.
    f.board.clock().schedule(2 * sim::kSec, [&] { writesAtOne = f.board.pwmOut(0).writes(); });
    f.board.clock().schedule(3 * sim::kSec, [&] { writesAtTwo = f.board.pwmOut(0).writes(); });
    f.run(3.5);
    ASSERT_GT(writesAtOne, 0u) << "the loop had not started after 2 s";
    // One write of each motor's pulse per iteration: 200 iterations in a second, a few fewer for
    // the tail of each iteration after its padded part.
    const std::uint64_t iterations = writesAtTwo - writesAtOne;
    EXPECT_LE(iterations, 200u);
    // 195 iterations in 1000 ms still allow an average of about 5.13 ms each.
    EXPECT_GE(iterations, 195u);
}

}  // namespace
