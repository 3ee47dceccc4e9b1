// Exact clock skipping of counter polls: every wait of a polling loop ends at the same instant, on
// the same value, with skipping as without it; where the bus cannot know that, it says so.
// Run alone: ctest -R 'PollSkip'
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/board/axi_timer.h"
#include "sim/board/bus.h"
#include "sim/board/clock.h"
#include "sim/board/global_timer.h"

#include "scratch_device.h"

namespace sim {
namespace {

constexpr std::uint32_t kTimerBase = 0x1000;
constexpr std::uint32_t kCount = kTimerBase + AxiTimer::kTcr;
constexpr std::uint32_t kOther = 0x2000;  // a register the firmware touches between waits

using test::Scratch;

// How one wait ended: how long it took, on which value.
struct Exit {
    Nanos at;
    std::uint32_t value;
    bool operator==(const Exit& o) const { return at == o.at && value == o.value; }
};

// A bench of the loop timer's parts: the AXI timer, a scratch register, the bus with its 50 ns.
struct Bench {
    explicit Bench(bool skipping, std::uint32_t timerHz = 100000000)
        : bus(clock, 50), timer(clock, timerHz) {
        bus.setClockSkipping(skipping);
        bus.map(kTimerBase, 0x100, timer, "axi-timer");
        bus.map(kOther, 0x100, scratch, "scratch");
        clock.schedule(100 * kSec, [] {});  // something ahead, as in any run
    }
    // Restarts counter 0 from `load` the way the firmware's loop timer does.
    void restart(std::uint32_t load, bool down = false) {
        const std::uint32_t dir = down ? AxiTimer::kUdt : 0u;
        bus.write(kTimerBase + AxiTimer::kTlr, load);
        bus.write(kTimerBase + AxiTimer::kTcsr, dir | AxiTimer::kLoad);
        bus.write(kTimerBase + AxiTimer::kTcsr, dir | AxiTimer::kEnt);
    }
    // Work between waits: `accesses` plain accesses that are no poll.
    void work(int accesses) {
        for (int i = 0; i < accesses; ++i) bus.write(kOther, 0);
    }

    Clock clock;
    Bus bus;
    AxiTimer timer;
    Scratch scratch;
};

// One iteration of a test firmware: work, restart the timer, wait in the given loop.
using Loop = std::function<std::uint32_t(Bench&, int iteration)>;

struct Outcome {
    std::vector<Exit> exits;
    std::vector<std::uint64_t> overshootsAfter;  // the bus's count after each wait
    std::vector<std::uint64_t> readsAfter;       // the bus's reads after each wait
    std::uint64_t reads = 0;
};

Outcome fly(bool skipping, int iterations, const Loop& loop,
            const std::function<void(Bench&, int)>& before = {},
            std::uint32_t timerHz = 100000000, bool leaveByRead = false) {
    Bench b(skipping, timerHz);
    Outcome out;
    for (int i = 0; i < iterations; ++i) {
        b.work(3 + (i * 7) % 5);  // the work before the wait varies a little, as in flight
        if (before) before(b, i);
        const Nanos start = b.clock.now();
        const std::uint32_t v = loop(b, i);
        // The loop is left: the next access is another register.
        if (leaveByRead) {
            b.bus.read(kOther);
        } else {
            b.work(1);
        }
        out.exits.push_back({b.clock.now() - start, v});
        out.overshootsAfter.push_back(b.bus.skipStats().overshoots);
        out.readsAfter.push_back(b.bus.reads());
    }
    out.reads = b.bus.reads();
    return out;
}

// The loop timer's own wait: read the count until a number of microseconds has passed.
Loop waitUntilMicros(std::function<std::uint32_t(int)> micros) {
    return [micros](Bench& b, int i) {
        b.restart(0);
        const std::uint32_t us = micros(i);
        std::uint32_t v;
        while ((v = b.bus.read(kCount)) / 100 < us) {
        }
        return v;
    };
}

// What a repeating event saw when it ran: its instant and the timer's count.
struct Seen {
    Nanos at;
    std::uint32_t count;
    bool operator==(const Seen& o) const { return at == o.at && count == o.count; }
};

// 40 waits of `loop` with an event every `period` from `first` after the first wait's start; it
// does `touch` (what else it changes) and records what it saw into `seen`.
Outcome flyWithEvent(bool skipping, const Loop& loop, Nanos first, Nanos period, Clock::Reach reach,
                     std::vector<Seen>& seen, const std::function<void(Bench&)>& touch = {}) {
    return fly(skipping, 40, loop, [&](Bench& b, int i) {
        if (i != 0) return;
        Bench* bench = &b;
        b.clock.every(b.clock.now() + first, period, [bench, &seen, touch] {
            if (touch) touch(*bench);
            seen.push_back({bench->clock.now(), bench->timer.value(0)});
        }, reach);
    });
}

struct ExactCase {
    std::string name;
    Loop loop;
    std::function<void(Bench&, int)> before;
    std::uint64_t fewerReads = 20;  // at least this many times fewer reads than without skipping
    std::uint32_t timerHz = 100000000;
    bool leaveByRead = false;  // the access after each wait is a read (else a write)
};

TEST(PollSkip, EveryWaitEndsAtTheSameInstantAndValueAsWithoutSkipping) {
    const ExactCase cases[] = {
        {"fixed threshold", waitUntilMicros([](int) { return 5000u; }), {}},
        {"fixed threshold, each wait left by a read", waitUntilMicros([](int) { return 5000u; }),
         {}, 20, 100000000, true},
        {"threshold raised now and then",
         waitUntilMicros([](int i) { return i < 10 ? 2000u : i < 20 ? 2600u : 5000u; }), {}},
        {"counting down",
         [](Bench& b, int) {
             b.restart(400000, true);
             std::uint32_t v;
             while ((v = b.bus.read(kCount)) > 150000) {
             }
             return v;
         },
         {}},
        // An event that moves the count close to the end in the middle of a wait: the jump must
        // stop at it, or it would run on over values that end the wait.
        {"wait cut by an event that moves the count on", waitUntilMicros([](int) { return 3000u; }),
         [](Bench& b, int i) {
             if (i % 4 != 3) return;
             Bench* bench = &b;
             b.clock.schedule(b.clock.now() + 1234567, [bench] {
                 bench->timer.write(AxiTimer::kTlr, 299000);
                 bench->timer.write(AxiTimer::kTcsr, AxiTimer::kLoad);
                 bench->timer.write(AxiTimer::kTcsr, AxiTimer::kEnt);
             });
         },
         10},
        // The same with a threshold that creeps up, so that the loop's pass is known to be one
        // read and the jump runs over events: it must stop at this one all the same.
        {"wait cut by an event that moves the count on, pass known",
         waitUntilMicros([](int i) { return 3000u + static_cast<std::uint32_t>(i) / 3; }),
         [](Bench& b, int i) {
             Bench* bench = &b;
             b.clock.schedule(b.clock.now() + 234567, [] {});  // one the jump goes over
             if (i % 4 != 3) return;
             b.clock.schedule(b.clock.now() + 1234567, [bench] {
                 bench->timer.write(AxiTimer::kTlr, 299000);
                 bench->timer.write(AxiTimer::kTcsr, AxiTimer::kLoad);
                 bench->timer.write(AxiTimer::kTcsr, AxiTimer::kEnt);
             });
         },
         10},
        // An event that restarts the count: the rest of that wait is polled plainly.
        {"wait cut by an event that restarts the count", waitUntilMicros([](int) { return 3000u; }),
         [](Bench& b, int i) {
             if (i % 4 != 3) return;
             Bench* bench = &b;
             b.clock.schedule(b.clock.now() + 1234567, [bench] {
                 bench->timer.write(AxiTimer::kTcsr, AxiTimer::kLoad);
                 bench->timer.write(AxiTimer::kTcsr, AxiTimer::kEnt);
             });
         },
         3},
        // A count that moves once per poll: the first value past the learned one falls exactly on
        // a poll instant, where a jump must not land.
        {"one count per poll", waitUntilMicros([](int) { return 5000u; }), {}, 20, 20000000},
        // An event that the loop does not see, at an instant off the poll slots.
        {"wait cut by an unrelated event", waitUntilMicros([](int) { return 4000u; }),
         [](Bench& b, int) { b.clock.schedule(b.clock.now() + 2 * kMs + 17, [] {}); }},
    };
    for (const ExactCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome plain = fly(false, 40, c.loop, c.before, c.timerHz, c.leaveByRead);
        const Outcome skip = fly(true, 40, c.loop, c.before, c.timerHz, c.leaveByRead);
        ASSERT_EQ(skip.exits.size(), plain.exits.size());
        for (std::size_t i = 0; i < plain.exits.size(); ++i) {
            EXPECT_EQ(skip.exits[i].at, plain.exits[i].at) << "wait " << i;
            EXPECT_EQ(skip.exits[i].value, plain.exits[i].value) << "wait " << i;
        }
        EXPECT_EQ(skip.overshootsAfter.back(), 0u);
        // Once learned, a wait costs a handful of reads instead of tens of thousands.
        EXPECT_LT(skip.reads * c.fewerReads, plain.reads);
    }
}

// The world's physics runs as a quiet event every millisecond: a jump goes over it, it still runs
// at its own instant and sees what it would see without skipping, and the waits stay exact.
TEST(PollSkip, QuietEventsRunAtTheirInstantsAndLeaveTheJumpsWhole) {
    const Loop loop = waitUntilMicros([](int) { return 5000u; });
    auto run = [&](bool skipping, Clock::Reach reach, std::vector<Seen>& seen) {
        return flyWithEvent(skipping, loop, kMs + 13, kMs, reach, seen);
    };
    std::vector<Seen> plainSeen, quietSeen, loudSeen;
    const Outcome plain = run(false, Clock::Reach::Quiet, plainSeen);
    const Outcome quiet = run(true, Clock::Reach::Quiet, quietSeen);
    const Outcome loud = run(true, Clock::Reach::Registers, loudSeen);
    EXPECT_EQ(quiet.exits, plain.exits);
    EXPECT_EQ(quiet.overshootsAfter.back(), 0u);
    ASSERT_GT(plainSeen.size(), 150u);
    EXPECT_EQ(quietSeen, plainSeen);
    // An event that may change a register cuts every jump it falls in; a quiet one cuts none.
    EXPECT_EQ(loud.exits, plain.exits);
    EXPECT_LT(quiet.reads + 4 * 40, loud.reads);
}

// Events that may change registers but leave the timer alone (a character arriving at the UART
// in the middle of the padded wait): once the waits' phase is known, a jump runs over them, and
// they run at their own instants; one that writes the timer stops it (the cases above).
TEST(PollSkip, EventsThatLeaveTheCountAloneDoNotCutTheJump) {
    // A threshold that creeps up: the waits end at polls 1 or 2 apart, which tells the bus that
    // the loop's pass is one read.
    const Loop loop = [](Bench& b, int i) {
        b.restart(0);
        std::uint32_t v;
        while ((v = b.bus.read(kCount)) < 500000u + 7u * static_cast<std::uint32_t>(i)) {
        }
        return v;
    };
    auto run = [&](bool skipping, Clock::Reach reach, std::vector<Seen>& seen) {
        return flyWithEvent(skipping, loop, 333 * kUs + 7, 333 * kUs, reach, seen,
                            [](Bench& b) { b.scratch.write(0, 1); });
    };
    std::vector<Seen> plainSeen, quietSeen, loudSeen;
    const Outcome plain = run(false, Clock::Reach::Registers, plainSeen);
    const Outcome quiet = run(true, Clock::Reach::Quiet, quietSeen);
    const Outcome loud = run(true, Clock::Reach::Registers, loudSeen);
    EXPECT_EQ(loud.exits, plain.exits);
    EXPECT_EQ(loud.overshootsAfter.back(), 0u);
    ASSERT_GT(plainSeen.size(), 500u);
    EXPECT_EQ(loudSeen, plainSeen);
    // About 15 events fall in every wait. Once the pass is known, the jumps go over them as
    // over quiet ones: the waits cost the same reads.
    EXPECT_EQ(quiet.exits, plain.exits);
    EXPECT_EQ(loud.readsAfter.back() - loud.readsAfter[19],
              quiet.readsAfter.back() - quiet.readsAfter[19]);
    EXPECT_LT(loud.reads * 30, plain.reads);
}

// A threshold that moves down: a jump to where the last waits went on passes the new end. The
// bus cannot know beforehand; it must count the wait as an overshoot, and be exact again after.
TEST(PollSkip, AThresholdMovedDownIsReportedAndLearnedAgain) {
    const Loop loop = waitUntilMicros([](int i) { return i < 12 ? 5000u : 3000u; });
    const Outcome plain = fly(false, 30, loop);
    const Outcome skip = fly(true, 30, loop);
    EXPECT_EQ(skip.overshootsAfter[11], 0u);
    EXPECT_GE(skip.overshootsAfter[12], 1u);
    for (std::size_t i = 0; i < plain.exits.size(); ++i) {
        const bool reported =
            skip.overshootsAfter[i] > (i == 0 ? 0 : skip.overshootsAfter[i - 1]);
        if (!reported) {
            EXPECT_EQ(skip.exits[i], plain.exits[i]) << "wait " << i;
        }
    }
    // The waits after the change are exact again and nothing more is reported.
    for (std::size_t i = 20; i < plain.exits.size(); ++i) {
        EXPECT_EQ(skip.exits[i], plain.exits[i]) << "wait " << i;
    }
    EXPECT_EQ(skip.overshootsAfter.back(), skip.overshootsAfter[19]);
}

// A loop that reads the counter twice a pass and decides on one of the two reads. Every wait is
// either exact or reported.
TEST(PollSkip, ALoopReadingTheCounterTwiceAPassIsExactOrReported) {
    struct TwoReadCase {
        std::string name;
        Loop loop;
    };
    const TwoReadCase cases[] = {
        {"decides on the first read",
         [](Bench& b, int) {
             b.restart(0);
             std::uint32_t v;
             while ((v = b.bus.read(kCount)) < 300003) (void)b.bus.read(kCount);
             return v;
         }},
        {"decides on the second read",
         [](Bench& b, int) {
             b.restart(0);
             std::uint32_t v;
             do {
                 (void)b.bus.read(kCount);
             } while ((v = b.bus.read(kCount)) < 300003);
             return v;
         }},
        {"decides on the first read, start varies",
         [](Bench& b, int i) {
             b.work(i % 3);
             b.restart(0);
             std::uint32_t v;
             while ((v = b.bus.read(kCount)) < 300003) (void)b.bus.read(kCount);
             return v;
         }},
    };
    for (const TwoReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome plain = fly(false, 40, c.loop);
        const Outcome skip = fly(true, 40, c.loop);
        for (std::size_t i = 0; i < plain.exits.size(); ++i) {
            const bool reported =
                skip.overshootsAfter[i] > (i == 0 ? 0 : skip.overshootsAfter[i - 1]);
            if (!reported) {
                EXPECT_EQ(skip.exits[i], plain.exits[i]) << "wait " << i;
            }
        }
        // A pass of two reads keeps its phase across a jump: nothing to report, and skipped.
        EXPECT_EQ(skip.overshootsAfter.back(), 0u);
        EXPECT_LT(skip.reads * 20, plain.reads);
    }
}

// The global timer's halves are counters too; a wait on the low half near its wrap must not
// jump over the wrap.
TEST(PollSkip, GlobalTimerLowHalfWaitIsExactAcrossItsWrap) {
    struct Out {
        std::vector<Exit> exits;
        std::uint64_t overshoots;
    };
    auto run = [](bool skipping) {
        Clock clock;
        Bus bus(clock, 50);
        bus.setClockSkipping(skipping);
        GlobalTimer gt(clock);
        Scratch scratch;
        bus.map(0x3000, 0x100, gt, "global-timer");
        bus.map(kOther, 0x100, scratch, "scratch");
        clock.schedule(1000 * kSec, [] {});
        // Start close below the wrap of the low half.
        gt.write(GlobalTimer::kCounterLow, 0xFFFFFFFFu - 325 * 1000 * 40);
        gt.write(GlobalTimer::kControl, GlobalTimer::kTimerEnable);
        Out out;
        for (int i = 0; i < 60; ++i) {
            bus.write(kOther, 0);
            const std::uint32_t start = bus.read(0x3000 + GlobalTimer::kCounterLow);
            bus.write(kOther, 0);
            std::uint32_t v;
            // usleep(1000) on the low half alone, with its wrap-around arithmetic
            while ((v = bus.read(0x3000 + GlobalTimer::kCounterLow)) - start <= 325000) {
            }
            bus.write(kOther, 0);
            out.exits.push_back({clock.now(), v});
        }
        out.overshoots = bus.skipStats().overshoots;
        return out;
    };
    const Out plain = run(false);
    const Out skip = run(true);
    ASSERT_EQ(skip.exits.size(), plain.exits.size());
    for (std::size_t i = 0; i < plain.exits.size(); ++i) {
        EXPECT_EQ(skip.exits[i], plain.exits[i]) << "wait " << i;
    }
    EXPECT_EQ(skip.overshoots, 0u);
}

}  // namespace
}  // namespace sim
