// Run alone: ctest --preset host -R 'GlobalTimer'
// The global timer model (rate, enable, writes only while stopped, comparator) and the time-base
// driver's consistent 64-bit read and its set.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sim/board/board.h"
#include "sim/board/global_timer.h"
#include "xtime_l.h"

namespace sim {
namespace {

using GT = GlobalTimer;

TEST(GlobalTimerModel, CountsAt325MHzOnlyWhileEnabled) {
    Clock clock;
    GT timer(clock);
    clock.advance(kSec);
    EXPECT_EQ(timer.count(), 0u) << "stopped at reset";
    timer.write(GT::kControl, GT::kTimerEnable);
    clock.advance(kSec);
    EXPECT_EQ(timer.count(), 325000000u);
    timer.write(GT::kControl, 0);
    clock.advance(kSec);
    EXPECT_EQ(timer.count(), 325000000u) << "holds while disabled";
    timer.write(GT::kControl, GT::kTimerEnable);
    clock.advance(2 * kUs);
    EXPECT_EQ(timer.count(), 325000650u) << "resumes where it stopped";
}

TEST(GlobalTimerModel, PrescalerDividesTheClock) {
    struct Case {
        std::uint32_t prescaler;
        std::uint64_t countsPerMs;
    };
    for (const Case c : {Case{0, 325000}, Case{1, 162500}, Case{4, 65000}, Case{249, 1300}}) {
        Clock clock;
        GT timer(clock);
        timer.write(GT::kControl, (c.prescaler << 8) | GT::kTimerEnable);
        clock.advance(kMs);
        EXPECT_EQ(timer.count(), c.countsPerMs) << "prescaler " << c.prescaler;
    }
}

TEST(GlobalTimerModel, CounterTakesWritesOnlyWhileStopped) {
    Clock clock;
    GT timer(clock);
    timer.write(GT::kControl, GT::kTimerEnable);
    clock.advance(kUs);
    timer.write(GT::kCounterLow, 7);
    timer.write(GT::kCounterHigh, 7);
    EXPECT_EQ(timer.count(), 325u) << "writes to a running counter are ignored";

    timer.write(GT::kControl, 0);
    timer.write(GT::kCounterLow, 0xFFFFFFF0u);
    timer.write(GT::kCounterHigh, 2);
    EXPECT_EQ(timer.count(), 0x2FFFFFFF0ull);
    EXPECT_EQ(timer.read(GT::kCounterLow), 0xFFFFFFF0u);
    EXPECT_EQ(timer.read(GT::kCounterHigh), 2u);
    timer.write(GT::kControl, GT::kTimerEnable);
    clock.advance(kUs);
    EXPECT_EQ(timer.count(), 0x2FFFFFFF0ull + 325) << "counts on from the written value";
    EXPECT_EQ(timer.read(GT::kCounterHigh), 3u) << "the carry reaches the high word";
}

TEST(GlobalTimerModel, ComparatorIsStoredAndRaisesTheEventFlagUntilCleared) {
    Clock clock;
    GT timer(clock);
    timer.write(GT::kComparatorLow, 3250);
    timer.write(GT::kComparatorHigh, 1);
    EXPECT_EQ(timer.read(GT::kComparatorLow), 3250u);
    EXPECT_EQ(timer.read(GT::kComparatorHigh), 1u);

    timer.write(GT::kComparatorHigh, 0);
    timer.write(GT::kControl, GT::kTimerEnable | GT::kComparatorEnable);
    clock.advance(9 * kUs);
    EXPECT_EQ(timer.read(GT::kInterruptStatus), 0u) << "count 2925 is below the comparator";
    clock.advance(kUs);
    EXPECT_EQ(timer.read(GT::kInterruptStatus), 1u);
    clock.advance(kUs);
    EXPECT_EQ(timer.read(GT::kInterruptStatus), 1u) << "the flag stays until cleared";
    timer.write(GT::kInterruptStatus, 1);
    EXPECT_EQ(timer.read(GT::kInterruptStatus), 1u) << "still at or past a fixed comparator";

    timer.write(GT::kAutoIncrement, 3250);
    timer.write(GT::kControl,
                GT::kTimerEnable | GT::kComparatorEnable | GT::kAutoIncrementEnable);
    timer.write(GT::kInterruptStatus, 1);
    EXPECT_EQ(timer.read(GT::kInterruptStatus), 0u) << "the comparator moved on by one step";
    EXPECT_EQ(timer.comparator(), 6500u);
}

class GlobalTimerDriver : public ::testing::Test {
protected:
    void SetUp() override { board_.bootEnvironment(); }
    Board board_;
};

TEST_F(GlobalTimerDriver, BootLeavesItCountingFromZero) {
    EXPECT_TRUE(board_.globalTimer().enabled());
    EXPECT_EQ(board_.globalTimer().count(), 0u);
    board_.clock().advance(kSec);
    EXPECT_EQ(board_.globalTimer().count(), 325000000u);
}

// Each start sits a different number of counts below the carry out of the low half, so that the
// carry falls before, between and after the driver's three reads (about 16 counts apart).
TEST_F(GlobalTimerDriver, ReadIsConsistentAcrossTheCarryIntoTheHighHalf) {
    for (std::uint64_t high : {0ull, 1ull, 0x7FFFFFFFull}) {
        for (std::uint32_t below = 0; below <= 64; below += 2) {
            const XTime start = (high << 32) | (0xFFFFFFFFu - below);
            XTime_SetTime(start);
            const std::uint64_t lo = board_.globalTimer().count();
            XTime t = 0;
            XTime_GetTime(&t);
            const std::uint64_t hi = board_.globalTimer().count();
            EXPECT_GE(t, lo) << "start " << start;
            EXPECT_LE(t, hi) << "start " << start;
        }
    }
}

TEST_F(GlobalTimerDriver, ReadingIntoNothingEndsTheRunThroughTheAssertion) {
    EXPECT_THROW(XTime_GetTime(nullptr), StopRun);
    board_.clock().advance(100 * kMs);
    EXPECT_NE(board_.console().text().find("Xil_Assert: "), std::string::npos);
}

TEST_F(GlobalTimerDriver, SetTimeRestartsTheCountFromTheGivenValue) {
    const XTime value = 0x123456789ABCull;
    XTime_SetTime(value);
    EXPECT_TRUE(board_.globalTimer().enabled());
    const std::uint64_t justSet = board_.globalTimer().count();
    EXPECT_GE(justSet, value);
    EXPECT_LT(justSet, value + 325) << "within a microsecond of the write";
    board_.clock().advance(kMs);
    EXPECT_EQ(board_.globalTimer().count(), justSet + 325000);
}

}  // namespace
}  // namespace sim
