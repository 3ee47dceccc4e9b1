// Run alone: ctest --preset host -R 'ClockSkipping'
// How far a poll of each device may move the clock: a running counter only as far as the firmware
// has shown it will go on polling (tests/board/poll_skip_test.cpp); registers that cannot change up
// to the next event.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/board/address_map.h"
#include "sim/board/board.h"

namespace sim {
namespace {

struct PollCase {
    std::string name;
    std::uint32_t addr;
    std::function<void(Board&)> setup;
};

// A running count with nothing learned about the wait: every poll costs its plain time, since
// the bus cannot know which value ends the loop.
TEST(ClockSkipping, FirstPollsOfARunningCounterArePlain) {
    const PollCase cases[] = {
        {"global timer low", addr::kGlobalTimer + 0x0, [](Board& b) { b.bootEnvironment(); }},
        {"global timer high", addr::kGlobalTimer + 0x4, [](Board& b) { b.bootEnvironment(); }},
        {"axi timer 0 count", addr::kAxiTimer + 0x08,
         [](Board& b) { b.axiTimer().write(AxiTimer::kTcsr, AxiTimer::kEnt); }},
        {"axi timer 1 count", addr::kAxiTimer + 0x18,
         [](Board& b) { b.axiTimer().write(0x10 + AxiTimer::kTcsr, AxiTimer::kEnt); }},
    };
    for (const PollCase& c : cases) {
        Board board;
        c.setup(board);
        board.clock().schedule(kSec, [] {});
        const Nanos start = board.clock().now();
        for (int i = 0; i < 1000; ++i) board.bus().read(c.addr);
        EXPECT_EQ(board.clock().now() - start, 1000 * board.options().busAccessCost) << c.name;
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
        // the status of a running counter changes only at its roll-over, 43 s ahead
        {"axi timer 0 status", addr::kAxiTimer + 0x00,
         [](Board& b) { b.axiTimer().write(AxiTimer::kTcsr, AxiTimer::kEnt); }},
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

// The padded wait's own pattern, iteration after iteration: restart the counter, poll it until
// 5000 us have passed. Each wait ends at the same instant with skipping as without; once the bus
// has seen a few, a wait costs a handful of reads.
TEST(ClockSkipping, PaddedWaitEndsWhereItWouldWithoutSkipping) {
    std::vector<Nanos> ends[2];
    std::vector<int> polls[2];
    for (bool skipping : {true, false}) {
        Board::Options options;
        options.clockSkipping = skipping;
        Board board(options);
        board.clock().schedule(kSec, [] {});
        for (int i = 0; i < 20; ++i) {
            board.bus().write(addr::kAxiTimer + AxiTimer::kTcsr, AxiTimer::kLoad);
            board.bus().write(addr::kAxiTimer + AxiTimer::kTcsr, AxiTimer::kEnt);
            const Nanos start = board.clock().now();
            int n = 0;
            while (board.bus().read(addr::kAxiTimer + 0x08) / 100 < 5000) ++n;
            polls[skipping].push_back(n);
            ends[skipping].push_back(board.clock().now() - start);
            board.bus().read(addr::kGlobalTimer);  // the loop is left
        }
        EXPECT_EQ(board.bus().skipStats().overshoots, 0u);
    }
    EXPECT_EQ(ends[true], ends[false]);
    EXPECT_GE(ends[false].front(), 5000 * kUs);
    EXPECT_LT(ends[false].front(), 5000 * kUs + 50);
    EXPECT_GE(polls[false].back(), 99990);
    for (std::size_t i = 2; i < polls[true].size(); ++i) EXPECT_LT(polls[true][i], 30) << i;
}

}  // namespace
}  // namespace sim
