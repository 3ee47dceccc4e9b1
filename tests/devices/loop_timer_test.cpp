// Run alone: ctest --preset host -R 'LoopTimer'  (each case needs the fresh statics of its own
// process, as ctest gives it; the first-iteration case fails when run after another case)
// The loop timer on the simulated board: padding to 5000 us, what LOOP_TIME and the log row
// measure, and that clock skipping changes no measurement by 1 us or more.
#include <gtest/gtest.h>

#include <algorithm>

#include "sim/board/board.h"
#include "timer.h"
#include "type_def.h"

extern "C" int fw_usleep(unsigned int us);  // the firmware's usleep on the host

namespace sim {
namespace {

struct Iteration {
    float loopTime;   // LOOP_TIME as timer_start_loop left it: the previous padded part, s
    float timeStamp;  // the log row's fields after timer_end_loop, s
    float timeSlice;
    Nanos waited;     // time spent in timer_end_loop
};

class LoopTimer : public ::testing::Test {
protected:
    void SetUp() override {
        board_.bootEnvironment();
        timer_init();
    }

    // One iteration whose stages take stageUs, as main runs it.
    Iteration iterate(unsigned stageUs) {
        Iteration it{};
        timer_start_loop();
        it.loopTime = LOOP_TIME;
        if (stageUs > 0) fw_usleep(stageUs);
        const Nanos stagesDone = board_.clock().now();
        timer_end_loop(&log_);
        it.waited = board_.clock().now() - stagesDone;
        it.timeStamp = log_.time_stamp;
        it.timeSlice = log_.time_slice;
        return it;
    }

    // The padded part of an iteration with these stages, as the firmware measures it, in ns.
    double padded(unsigned stageUs) {
        iterate(stageUs);
        return static_cast<double>(iterate(0).loopTime) * 1e9;
    }

    Nanos cost() const { return board_.options().busAccessCost; }

    Board board_;
    log_t log_{};
};

TEST_F(LoopTimer, FirstIterationMeasuresNothingAndTheSecondMeasuresTheFirst) {
    const Iteration first = iterate(1000);
    EXPECT_EQ(first.loopTime, 0.0f);
    EXPECT_EQ(first.timeSlice, 0.0f);
    EXPECT_EQ(first.timeStamp, 0.0f);

    const Iteration second = iterate(1000);
    EXPECT_GT(second.timeSlice, 0.005f);
    EXPECT_LT(second.timeSlice, 0.005f + 2e-6f) << "only slightly above";
    EXPECT_EQ(second.timeSlice, second.loopTime);
    EXPECT_EQ(second.timeStamp, second.timeSlice);

    const Iteration third = iterate(1000);
    EXPECT_EQ(third.timeStamp, second.timeStamp + third.timeSlice) << "a running sum in float";
    EXPECT_FALSE(board_.axiTimer().running(0)) << "the AXI timer runs only in the padded part";
}

TEST_F(LoopTimer, PaddedPartLastsAtLeast5000usAndEndsAtTheFirstPollAfter) {
    struct Case {
        unsigned stageUs;
        bool skipping;
    };
    const Case cases[] = {{0, true},     {1000, true},  {4000, true},  {4999, true},
                          {0, false},    {1000, false}, {4999, false}, {5000, true},
                          {7000, true},  {7000, false}, {12000, true}};
    // From the start stamp to the AXI timer's start, and from the last poll to the end stamp.
    const double bookkeeping = 10.0 * static_cast<double>(cost());
    for (const Case c : cases) {
        board_.bus().setClockSkipping(c.skipping);
        const double target = std::max(5000.0, static_cast<double>(c.stageUs)) * 1e3;
        const double overshoot = c.skipping ? 1000.0 : static_cast<double>(cost());
        const double measured = padded(c.stageUs);
        EXPECT_GE(measured, target) << c.stageUs << " us, skipping " << c.skipping;
        EXPECT_LT(measured, target + overshoot + bookkeeping)
            << c.stageUs << " us, skipping " << c.skipping;
    }
}

TEST_F(LoopTimer, StagesLongerThanTheLoopGetNoWait) {
    iterate(0);
    for (unsigned stageUs : {5000u, 7000u, 20000u}) {
        const Iteration it = iterate(stageUs);
        EXPECT_LT(it.waited, kUs) << stageUs;
    }
    const Iteration shortStages = iterate(1000);
    EXPECT_GE(shortStages.waited, 4000 * kUs) << "while shorter stages are padded";
}

TEST_F(LoopTimer, ClockSkippingChangesNoMeasurementByOneMicrosecond) {
    for (unsigned stageUs : {0u, 1u, 999u, 1000u, 2500u, 4321u, 4999u, 5000u, 7000u}) {
        board_.bus().setClockSkipping(true);
        const double skipped = padded(stageUs);
        board_.bus().setClockSkipping(false);
        const double plain = padded(stageUs);
        EXPECT_NEAR(skipped, plain, 1000.0) << stageUs << " us of stages";
    }
}

}  // namespace
}  // namespace sim
