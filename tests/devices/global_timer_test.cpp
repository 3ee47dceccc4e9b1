// Run alone: ctest --preset host -R 'GlobalTimer'
// The global timer model (rate, enable, writes only while stopped, comparator) and the time-base
// driver's consistent 64-bit read and its set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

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

// The halves of the count, read at every kind of instant, against the count worked out from the
// writes with wide arithmetic: enabled and stopped, with and without the prescaler, the counter
// written while stopped, at instant 0, and on both sides of the edge rate's one-multiply reach (a
// clock of 333333333 Hz reaches only 18.4 s with it).
TEST(GlobalTimerModel, CountReadsAreTheCountOfTheWritesAtEveryInstant) {
    struct Write {
        std::uint32_t offset, value;
    };
    const std::vector<Write> program = {
        {GT::kControl, GT::kTimerEnable},
        {GT::kControl, 0},
        {GT::kCounterLow, 0xFFFFFF00u},
        {GT::kCounterHigh, 0x7},
        {GT::kControl, GT::kTimerEnable | (2u << 8)},
        {GT::kControl, GT::kTimerEnable | GT::kComparatorEnable},
        {GT::kComparatorLow, 5},
        {GT::kControl, 0},
        {GT::kCounterHigh, 0xFFFFFFFFu},
        {GT::kControl, GT::kTimerEnable},
    };
    for (const std::uint64_t hz : {std::uint64_t{325000000}, std::uint64_t{333333333}}) {
        SCOPED_TRACE(::testing::Message() << hz << " Hz");
        Clock clock;
        GT timer(clock, hz);
        const auto edges = [hz](Nanos t) {
            return static_cast<std::uint64_t>(static_cast<unsigned __int128>(t) * hz / 1000000000u);
        };
        // The model of the count: base at baseEdge, divided down by the prescaler while enabled.
        std::uint64_t base = 0, baseEdge = 0, prescale = 1;
        bool enabled = false;
        auto expected = [&](Nanos t) {
            return enabled ? base + (edges(t) - baseEdge) / prescale : base;
        };
        std::vector<Nanos> times = {0, 1, 2, 3};
        const Nanos reach = static_cast<Nanos>(~std::uint64_t{0} / 1000000000u);
        for (Nanos d = -40; d <= 40; ++d) times.push_back(reach + d);
        std::mt19937_64 rng(hz);
        for (int i = 0; i < 3000; ++i) times.push_back(static_cast<Nanos>(rng() % (40 * kSec)));
        std::sort(times.begin(), times.end());
        std::size_t next = 0;
        for (std::size_t i = 0; i < times.size(); ++i) {
            clock.advanceTo(times[i]);
            if (i % 300 == 150 && next < program.size()) {
                const Write w = program[next++];
                const std::uint64_t now = expected(clock.now());
                timer.write(w.offset, w.value);
                if (w.offset == GT::kControl) {
                    base = now;
                    baseEdge = edges(clock.now());
                    enabled = (w.value & GT::kTimerEnable) != 0;
                    prescale = ((w.value >> 8) & 0xFF) + 1;
                } else if (!enabled && w.offset == GT::kCounterLow) {
                    base = (base & 0xFFFFFFFF00000000ull) | w.value;
                } else if (!enabled && w.offset == GT::kCounterHigh) {
                    base = (base & 0xFFFFFFFFull) | (std::uint64_t{w.value} << 32);
                }
            }
            const std::uint64_t c = expected(clock.now());
            ASSERT_EQ(timer.read(GT::kCounterLow), static_cast<std::uint32_t>(c)) << "at " << clock.now();
            ASSERT_EQ(timer.read(GT::kCounterHigh), static_cast<std::uint32_t>(c >> 32))
                << "at " << clock.now();
            ASSERT_EQ(timer.count(), c) << "at " << clock.now();
        }
        EXPECT_EQ(next, program.size());
    }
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
