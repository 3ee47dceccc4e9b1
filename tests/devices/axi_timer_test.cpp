// Run alone: ctest --preset host -R 'AxiTimer'
// The AXI timer model (load, enable, up and down counting, roll-over with reload or hold, the
// roll-over flag) and the timer-counter driver on top of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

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

// A count read is answered by one compare while the count lies on its line (within the edge
// rate's one-multiply reach, short of the next roll-over, no write since) and by syncing the
// counter otherwise. Each program of writes runs on two timers, one read only through the count
// registers and one through value() (which syncs): at the instants just before, at and after
// each roll-over, around the end of the reach (18.4 s for a clock of 99999999 Hz; years for the
// board's 100 MHz) and in between, the two must agree.
TEST(AxiTimerModel, CountReadsAgreeWithTheSyncedCountAroundRollOversAndTheReach) {
    struct Write {
        std::uint32_t offset, value;
        Nanos at;
    };
    constexpr std::uint32_t kT1 = AT::kTimerStride;
    constexpr Nanos kReach = static_cast<Nanos>(~std::uint64_t{0} / 1000000000u);
    const std::vector<std::vector<Write>> programs = {
        // Up with reload, rolling over every 2^20 counts, across the reach.
        {{AT::kTlr, 0xFFF00000u, 0}, {AT::kTcsr, AT::kLoad | AT::kArht, 0},
         {AT::kTcsr, AT::kEnt | AT::kArht, 1}},
        // Down with reload from 50000; timer 1 up and held at the top.
        {{AT::kTlr, 50000, 0}, {AT::kTcsr, AT::kLoad | AT::kUdt | AT::kArht, 0},
         {AT::kTcsr, AT::kEnt | AT::kUdt | AT::kArht, 5},
         {kT1 + AT::kTlr, 0xFFFF0000u, 7}, {kT1 + AT::kTcsr, AT::kLoad, 7},
         {kT1 + AT::kTcsr, AT::kEnt, 9}},
        // Started late, stopped and restarted beyond the reach, then loaded while running.
        {{AT::kTcsr, AT::kEnt | AT::kArht, kReach - 3000}, {AT::kTcsr, AT::kArht, kReach + 500},
         {AT::kTcsr, AT::kEnt | AT::kArht, kReach + 900}, {AT::kTlr, 0xFFFFF000u, kReach + 1300},
         {AT::kTcsr, AT::kLoad | AT::kEnt | AT::kArht, kReach + 1300},
         {AT::kTcsr, AT::kEnt | AT::kArht, kReach + 1301}},
    };
    for (const std::uint32_t hz : {99999999u, 100000000u}) {
        for (std::size_t p = 0; p < programs.size(); ++p) {
            SCOPED_TRACE(::testing::Message() << hz << " Hz, program " << p);
            Clock clock;
            AT reads(clock, hz), synced(clock, hz);
            std::vector<Nanos> times;
            for (Nanos d = -2000; d <= 2000; d += 7) times.push_back(kReach + d);
            std::mt19937_64 rng(p + hz);
            for (int i = 0; i < 2000; ++i) times.push_back(static_cast<Nanos>(rng() % (30 * kSec)));
            for (int i = 0; i < 200; ++i) times.push_back(static_cast<Nanos>(rng() % 200000));
            std::sort(times.begin(), times.end());
            std::size_t next = 0, rollOvers = 0;
            auto check = [&](Nanos t) {
                clock.advanceTo(t);
                while (next < programs[p].size() && programs[p][next].at <= clock.now()) {
                    reads.write(programs[p][next].offset, programs[p][next].value);
                    synced.write(programs[p][next].offset, programs[p][next].value);
                    ++next;
                }
                for (const std::uint32_t base : {0u, kT1}) {
                    ASSERT_EQ(reads.read(base + AT::kTcr), synced.value(base == 0 ? 0 : 1))
                        << "timer " << base / kT1 << " at " << clock.now();
                }
            };
            for (const Nanos t : times) {
                if (t < clock.now()) continue;
                // The roll-overs on the way, read just before, at and after.
                for (;;) {
                    const Nanos roll = synced.stableUntil(AT::kTcsr, clock.now());
                    if (roll == kNever || roll > t) break;
                    for (const Nanos at : {roll - 1, roll, roll + 1}) check(std::max(at, clock.now()));
                    ++rollOvers;
                    synced.write(AT::kTcsr, synced.read(AT::kTcsr));  // clears the flag
                    reads.write(AT::kTcsr, reads.read(AT::kTcsr));
                }
                check(t);
            }
            EXPECT_EQ(next, programs[p].size());
            EXPECT_GT(rollOvers, 3u);
        }
    }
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
