// Run alone: ctest --preset host -R 'ClockSkipping'
// How far a poll of each device may move the clock: running counters at most 1 us per poll, so
// a padded wait overshoots by less than 1 us; registers that cannot change up to the next event.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "sim/board/address_map.h"
#include "sim/board/board.h"

namespace sim {
namespace {

struct PollCase {
    std::string name;
    std::uint32_t addr;
    std::function<void(Board&)> setup;
};

// Registers that change by themselves: a poll skips, but never more than 1 us.
TEST(ClockSkipping, PollOfARunningCounterSkipsAtMostOneMicrosecond) {
    const PollCase cases[] = {
        {"global timer low", addr::kGlobalTimer + 0x0, [](Board& b) { b.bootEnvironment(); }},
        {"global timer high", addr::kGlobalTimer + 0x4, [](Board& b) { b.bootEnvironment(); }},
        {"axi timer 0 count", addr::kAxiTimer + 0x08,
         [](Board& b) { b.axiTimer().write(AxiTimer::kTcsr, AxiTimer::kEnt); }},
        {"axi timer 1 count", addr::kAxiTimer + 0x18,
         [](Board& b) { b.axiTimer().write(0x10 + AxiTimer::kTcsr, AxiTimer::kEnt); }},
        {"axi timer 0 status", addr::kAxiTimer + 0x00,
         [](Board& b) { b.axiTimer().write(AxiTimer::kTcsr, AxiTimer::kEnt); }},
    };
    for (const PollCase& c : cases) {
        Board board;
        c.setup(board);
        board.clock().schedule(kSec, [] {});
        board.bus().read(c.addr);
        Nanos last = board.clock().now();
        for (int i = 0; i < 100; ++i) {
            board.bus().read(c.addr);
            const Nanos step = board.clock().now() - last;
            ASSERT_GT(step, board.options().busAccessCost) << c.name << ": the poll skips";
            ASSERT_LE(step, kUs) << c.name;
            last = board.clock().now();
        }
    }
}

// Registers that change only through writes or the world's events: a poll waits for the event.
TEST(ClockSkipping, PollOfARegisterThatCannotChangeJumpsToTheNextEvent) {
    const PollCase cases[] = {
        {"receiver throttle", addr::kPwmIn[0], [](Board&) {}},
        {"receiver flap", addr::kPwmIn[5], [](Board&) {}},
        {"motor pulse", addr::kPwmOut[2] + 4, [](Board&) {}},
        {"buttons", addr::kButtons, [](Board&) {}},
        {"gpio pads", addr::kGpio + 0x60, [](Board&) {}},
        {"slcr clock gates", addr::kSlcr + 0x12C, [](Board&) {}},
        {"stopped axi timer", addr::kAxiTimer + 0x08, [](Board&) {}},
        {"global timer not started", addr::kGlobalTimer, [](Board&) {}},
    };
    for (const PollCase& c : cases) {
        Board board;
        c.setup(board);
        const Nanos event = 3 * kMs;
        board.clock().schedule(event, [] {});
        board.bus().read(c.addr);
        board.bus().read(c.addr);
        EXPECT_EQ(board.clock().now(), event) << c.name;
    }
}

TEST(ClockSkipping, RadioFrameEndsAReceiverPollAtItsOwnTime) {
    Board board;
    board.pwmIn(0).setPulse(100000);
    board.clock().schedule(20 * kMs, [&board] { board.pwmIn(0).setPulse(110000); });
    std::uint32_t value = 0;
    int polls = 0;
    while ((value = board.bus().read(addr::kPwmIn[0])) == 100000) ++polls;
    EXPECT_EQ(value, 110000u);
    EXPECT_EQ(board.clock().now(), 20 * kMs);
    EXPECT_LE(polls, 2);
}

TEST(ClockSkipping, NoEventAheadMeansAPlainAccessNotAJumpToTheEndOfTime) {
    Board board;
    board.bus().read(addr::kPwmIn[3]);
    board.bus().read(addr::kPwmIn[3]);
    EXPECT_EQ(board.clock().now(), 2 * board.options().busAccessCost);
}

TEST(ClockSkipping, AValueSetBetweenTwoReadsIsNoPoll) {
    Board board;
    board.clock().schedule(kSec, [] {});
    board.bus().read(addr::kPwmIn[4]);
    board.pwmIn(4).setPulse(170800);
    EXPECT_EQ(board.bus().read(addr::kPwmIn[4]), 170800u);
    board.bus().read(addr::kButtons);
    board.buttons().set(1);
    EXPECT_EQ(board.bus().read(addr::kButtons), 1u);
    board.bus().read(addr::kGpio + 0x60);
    board.gpio().setInput(9, true);
    EXPECT_EQ(board.bus().read(addr::kGpio + 0x60), 1u << 9);
    EXPECT_EQ(board.clock().now(), 6 * board.options().busAccessCost);
}

// The padded wait's own pattern: poll the count until 5000 us have passed.
TEST(ClockSkipping, CounterPollEndsWithinOneMicrosecondOfItsTarget) {
    for (bool skipping : {true, false}) {
        Board::Options options;
        options.clockSkipping = skipping;
        Board board(options);
        board.clock().schedule(kSec, [] {});
        board.axiTimer().write(AxiTimer::kTcsr, AxiTimer::kEnt);
        std::uint64_t polls = 0;
        while (board.bus().read(addr::kAxiTimer + 0x08) / 100 < 5000) ++polls;
        const Nanos overshoot = board.clock().now() - 5000 * kUs;
        EXPECT_GE(overshoot, 0);
        EXPECT_LT(overshoot, skipping ? kUs : board.options().busAccessCost + 1)
            << "skipping " << skipping;
        if (skipping) {
            EXPECT_LE(polls, 5001u);
        } else {
            EXPECT_GE(polls, 5000u * kUs / board.options().busAccessCost - 1);
        }
    }
}

}  // namespace
}  // namespace sim
