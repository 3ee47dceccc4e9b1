// Run alone: ctest --preset host -R 'AxiTimer'
// The AXI timer model (load, enable, up and down counting, roll-over with reload or hold, the
// roll-over flag) and the timer-counter driver on top of it.
#include <gtest/gtest.h>

#include <cstdint>

#include "sim/board/axi_timer.h"
#include "sim/board/board.h"
#include "xparameters.h"
#include "xstatus.h"
#include "xtmrctr.h"

namespace sim {
namespace {

using AT = AxiTimer;

struct CountCase {
    const char* name;
    std::uint32_t load;  // TLR, copied into the count before the run
    std::uint32_t run;   // TCSR while running
    Nanos elapsed;
    std::uint32_t count;
    bool rolledOver;
};

constexpr std::uint32_t kTop = 0xFFFFFFFFu;

const CountCase kCountCases[] = {
    {"UpAt100MHz", 0, AT::kEnt, kMs, 100000, false},
    {"UpFromTheLoadValue", 1000, AT::kEnt, 10 * kUs, 2000, false},
    {"NotEnabledHolds", 1000, 0, kMs, 1000, false},
    {"LoadHeldWhileSetStopsCounting", 500, AT::kEnt | AT::kLoad, kMs, 500, false},
    {"DownCounts", 1000, AT::kEnt | AT::kUdt, 5 * kUs, 500, false},
    {"UpReachesTopWithoutRollingOver", kTop - 100, AT::kEnt, 1000, kTop, false},
    {"UpHoldsAtTopWithoutReload", kTop - 100, AT::kEnt, 2 * kUs, kTop, true},
    {"UpReloadsOnRollOver", kTop - 255, AT::kEnt | AT::kArht, 2560, kTop - 255, true},
    {"UpRunsOnAfterReload", kTop - 255, AT::kEnt | AT::kArht, 3000, kTop - 255 + 44, true},
    {"DownHoldsAtZeroWithoutReload", 100, AT::kEnt | AT::kUdt, 2 * kUs, 0, true},
    {"DownReloadsOnUnderflow", 99, AT::kEnt | AT::kUdt | AT::kArht, 2500, 49, true},
    // 2^32 + 5 counts: the full 32-bit counter wraps after about 42.9 s.
    {"FullCounterWrapsToZero", 0, AT::kEnt | AT::kArht, 42949673010, 5, true},
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class AxiTimerCounting : public ::testing::TestWithParam<CountCase> {};

TEST_P(AxiTimerCounting, CountAndFlagAfterTheRun) {
    const CountCase& c = GetParam();
    Clock clock;
    AT timer(clock);
    timer.write(AT::kTlr, c.load);
    timer.write(AT::kTcsr, AT::kLoad);
    timer.write(AT::kTcsr, c.run);
    clock.advance(c.elapsed);
    EXPECT_EQ(timer.read(AT::kTcr), c.count);
    EXPECT_EQ((timer.read(AT::kTcsr) & AT::kTint) != 0, c.rolledOver);
    EXPECT_EQ(timer.read(AT::kTimerStride + AT::kTcr), 0u) << "timer 1 is untouched";
}

INSTANTIATE_TEST_SUITE_P(Cases, AxiTimerCounting, ::testing::ValuesIn(kCountCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AxiTimerModel, RollOverFlagClearsOnlyByWritingOne) {
    Clock clock;
    AT timer(clock);
    timer.write(AT::kTlr, kTop);
    timer.write(AT::kTcsr, AT::kLoad);
    timer.write(AT::kTcsr, AT::kEnt | AT::kArht);
    clock.advance(20);
    ASSERT_TRUE(timer.read(AT::kTcsr) & AT::kTint);
    timer.write(AT::kTcsr, AT::kEnt | AT::kArht);
    EXPECT_TRUE(timer.read(AT::kTcsr) & AT::kTint) << "writing 0 leaves the flag";
    timer.write(AT::kTcsr, AT::kEnt | AT::kArht | AT::kTint);
    EXPECT_FALSE(timer.read(AT::kTcsr) & AT::kTint);
    EXPECT_EQ(timer.read(AT::kTcsr), AT::kEnt | AT::kArht);
}

TEST(AxiTimerModel, StopFreezesTheCountAndARestartCountsOn) {
    Clock clock;
    AT timer(clock);
    timer.write(AT::kTcsr, AT::kEnt);
    clock.advance(kUs);
    timer.write(AT::kTcsr, 0);
    clock.advance(kMs);
    EXPECT_EQ(timer.read(AT::kTcr), 100u);
    timer.write(AT::kTcsr, AT::kEnt);
    clock.advance(kUs);
    EXPECT_EQ(timer.read(AT::kTcr), 200u);
}

TEST(AxiTimerModel, TimersRunIndependentlyAndEnableAllStartsBoth) {
    Clock clock;
    AT timer(clock);
    timer.write(AT::kTimerStride + AT::kTcsr, AT::kEnt);
    clock.advance(kUs);
    EXPECT_EQ(timer.read(AT::kTcr), 0u);
    EXPECT_EQ(timer.read(AT::kTimerStride + AT::kTcr), 100u);
    timer.write(AT::kTcsr, AT::kEnall);
    clock.advance(kUs);
    EXPECT_EQ(timer.read(AT::kTcr), 100u);
    EXPECT_EQ(timer.read(AT::kTimerStride + AT::kTcr), 200u);
    // Stopped, then started through the other counter's ENALL: it counts on from where it
    // stopped, not from when it was last written.
    timer.write(AT::kTcsr, 0);
    clock.advance(kUs);
    timer.write(AT::kTimerStride + AT::kTcsr, AT::kEnt | AT::kEnall);
    clock.advance(kUs);
    EXPECT_EQ(timer.read(AT::kTcr), 200u);
    EXPECT_EQ(timer.read(AT::kTimerStride + AT::kTcr), 400u);
}

// Without skipping, so that two reads with a wait of the test's between them cost exactly their
// bus time.
class AxiTimerDriver : public ::testing::Test {
protected:
    static Board::Options noSkipping() {
        Board::Options o;
        o.clockSkipping = false;
        return o;
    }
    Nanos cost() const { return board_.options().busAccessCost; }
    Board board_{noSkipping()};
    XTmrCtr timer_{};
};

TEST_F(AxiTimerDriver, InitializeFindsDeviceZeroOnlyAndLeavesBothCountersStoppedAtZero) {
    // Leftovers from an earlier user of the core.
    board_.axiTimer().write(AT::kTcsr, AT::kEnt);
    board_.axiTimer().write(AT::kTimerStride + AT::kTcsr, AT::kEnt);
    board_.axiTimer().write(AT::kTlr, 12345);
    board_.axiTimer().write(AT::kTimerStride + AT::kTlr, 67890);
    board_.clock().advance(kMs);
    XTmrCtr other{};
    EXPECT_EQ(XTmrCtr_Initialize(&other, 1), XST_DEVICE_NOT_FOUND);
    EXPECT_EQ(XTmrCtr_Initialize(&timer_, XPAR_AXI_TIMER_0_DEVICE_ID), XST_SUCCESS);
    board_.clock().advance(kMs);
    for (int n : {0, 1}) {
        EXPECT_FALSE(board_.axiTimer().running(n));
        EXPECT_EQ(board_.axiTimer().value(n), 0u);
        // Generate mode, counting up, holding at roll-over, nothing pending.
        EXPECT_EQ(board_.axiTimer().read(static_cast<std::uint32_t>(n) * AT::kTimerStride + AT::kTcsr),
                  0u)
            << "counter " << n;
    }
}

TEST_F(AxiTimerDriver, AfterResetAndStartTheValueCountsUpFromZeroAt100MHz) {
    XTmrCtr_Initialize(&timer_, 0);
    board_.clock().advance(kMs);
    XTmrCtr_Start(&timer_, 0);
    board_.clock().advance(kMs);
    XTmrCtr_Reset(&timer_, 0);
    EXPECT_TRUE(board_.axiTimer().running(0)) << "a reset keeps a running counter running";
    XTmrCtr_Stop(&timer_, 0);
    XTmrCtr_Reset(&timer_, 0);
    XTmrCtr_Start(&timer_, 0);
    const u32 first = XTmrCtr_GetValue(&timer_, 0);
    EXPECT_EQ(first, static_cast<u32>(cost() / 10)) << "from 0, one read's time later";
    board_.clock().advance(kMs);
    EXPECT_EQ(XTmrCtr_GetValue(&timer_, 0) - first, 100000u + cost() / 10);
}

TEST_F(AxiTimerDriver, StopHoldsTheValue) {
    XTmrCtr_Initialize(&timer_, 0);
    XTmrCtr_Start(&timer_, 0);
    board_.clock().advance(kMs);
    XTmrCtr_Stop(&timer_, 0);
    const u32 held = XTmrCtr_GetValue(&timer_, 0);
    board_.clock().advance(kMs);
    EXPECT_EQ(XTmrCtr_GetValue(&timer_, 0), held);
    EXPECT_GE(held, 100000u);
}

TEST_F(AxiTimerDriver, CountersOfOneDeviceAreSeparate) {
    XTmrCtr_Initialize(&timer_, 0);
    XTmrCtr_Start(&timer_, 1);
    board_.clock().advance(kMs);
    EXPECT_EQ(XTmrCtr_GetValue(&timer_, 0), 0u);
    EXPECT_GE(XTmrCtr_GetValue(&timer_, 1), 100000u);
}

TEST_F(AxiTimerDriver, BadArgumentsEndTheRunThroughTheAssertion) {
    // The console is up, as after boot, so each report leaves UART1 instead of waiting out the
    // transmitter's bound.
    board_.bootEnvironment();
    XTmrCtr never{};
    XTmrCtr_Initialize(&timer_, 0);
    EXPECT_THROW(XTmrCtr_Start(&timer_, 2), StopRun);
    EXPECT_THROW(XTmrCtr_GetValue(&timer_, 2), StopRun);
    EXPECT_THROW(XTmrCtr_Reset(&never, 0), StopRun) << "not initialised";
    EXPECT_THROW(XTmrCtr_Initialize(nullptr, 0), StopRun);
    EXPECT_THROW(XTmrCtr_GetValue(&never, 0), StopRun) << "not initialised";
    EXPECT_THROW(XTmrCtr_Start(&never, 0), StopRun) << "not initialised";
    EXPECT_THROW(XTmrCtr_Stop(&never, 0), StopRun) << "not initialised";
    EXPECT_THROW(XTmrCtr_GetValue(nullptr, 0), StopRun);
    EXPECT_THROW(XTmrCtr_Start(nullptr, 0), StopRun);
    EXPECT_THROW(XTmrCtr_Stop(nullptr, 0), StopRun);
    EXPECT_THROW(XTmrCtr_Reset(nullptr, 0), StopRun);
}

}  // namespace
}  // namespace sim
