// Exact clock skipping of a pass over several addresses: a sleep on the global timer reads its
// high half, its low half and the high half again on every pass, and each wait must end at the
// same instant, on the same value, with skipping as without it; where the bus cannot know that,
// it says so. The test CPU charges instruction time before each access as the board image's
// emulator does (whole ns of a 650 MHz clock, so the passes' times follow a cycle of 13).
// Run alone: ctest -R 'PassSkip'
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/board/bus.h"
#include "sim/board/clock.h"
#include "sim/board/global_timer.h"

#include "scratch_device.h"

namespace sim {
namespace {

constexpr std::uint32_t kTimer = 0x3000;
constexpr std::uint32_t kLow = kTimer + GlobalTimer::kCounterLow;
constexpr std::uint32_t kHigh = kTimer + GlobalTimer::kCounterHigh;
constexpr std::uint32_t kOther = 0x2000;  // a register the firmware writes between waits
constexpr std::uint64_t kCountsPerUs = 325;

using test::Scratch;

// The board, and a CPU whose instructions take time: `cycles` before an access are charged to
// the clock first, at 650 MHz in whole ns as the emulator charges them.
struct Bench {
    explicit Bench(bool skipping, std::uint64_t startCount) : bus(clock, 50), timer(clock) {
        bus.setClockSkipping(skipping);
        bus.map(kTimer, 0x100, timer, "global-timer");
        bus.map(kOther, 0x100, scratch, "scratch");
        clock.schedule(1000 * kSec, [] {});  // something ahead, as in any run
        timer.write(GlobalTimer::kCounterLow, static_cast<std::uint32_t>(startCount));
        timer.write(GlobalTimer::kCounterHigh, static_cast<std::uint32_t>(startCount >> 32));
        timer.write(GlobalTimer::kControl, GlobalTimer::kTimerEnable);
    }
    void charge(std::uint64_t c) {
        cycles += c;
        const Nanos total = static_cast<Nanos>(cycles * 20 / 13);
        clock.advance(total - charged);
        charged = total;
    }
    std::uint32_t read(std::uint32_t addr, std::uint64_t c) {
        charge(c);
        return bus.read(addr);
    }
    void work(int writes) {
        for (int i = 0; i < writes; ++i) {
            charge(40);
            bus.write(kOther, 0);
        }
    }
    // The firmware's 64-bit time read: high, low, high, again until both highs agree.
    std::uint64_t time(std::uint64_t c) {
        std::uint32_t high = read(kHigh, c);
        for (;;) {
            const std::uint32_t low = read(kLow, 5);
            const std::uint32_t again = read(kHigh, 4);
            if (again == high) return (std::uint64_t{high} << 32) | low;
            high = again;
        }
    }
    // A sleep as the board's usleep does it: strictly more counts than asked.
    std::uint64_t sleep(std::uint64_t us, std::uint64_t c = 9) {
        const std::uint64_t start = time(12);
        std::uint64_t now;
        do {
            now = time(c);
        } while (now - start <= us * kCountsPerUs);
        return now;
    }

    Clock clock;
    Bus bus;
    GlobalTimer timer;
    Scratch scratch;
    std::uint64_t cycles = 0;
    Nanos charged = 0;
};

struct Exit {
    Nanos at;
    std::uint64_t value;
    bool operator==(const Exit& o) const { return at == o.at && value == o.value; }
};

struct Outcome {
    std::vector<Exit> exits;
    std::vector<std::uint64_t> overshootsAfter;  // the bus's count after each wait
    std::uint64_t reads = 0;
};

// One wait of a test firmware's iteration; it returns the value that ended it.
using Wait = std::function<std::uint64_t(Bench&, int iteration)>;

Outcome fly(bool skipping, int iterations, const Wait& wait,
            const std::function<void(Bench&, int)>& before = {},
            std::uint64_t startCount = 0) {
    Bench b(skipping, startCount);
    Outcome out;
    for (int i = 0; i < iterations; ++i) {
        b.work(1 + (i * 7) % 3);  // the work between waits varies a little, as in flight
        if (before) before(b, i);
        // Measured from the wait's own start, so that a wait the bus reported leaves the
        // comparison of the later ones alone.
        const Nanos start = b.clock.now();
        const std::uint64_t count = b.timer.count();
        const std::uint64_t v = wait(b, i);
        out.exits.push_back({b.clock.now() - start, v - count});
        b.work(1);  // the loop is left
        out.overshootsAfter.push_back(b.bus.skipStats().overshoots);
    }
    out.reads = b.bus.reads();
    return out;
}

Wait sleepFor(std::function<std::uint64_t(int)> us) {
    return [us](Bench& b, int i) { return b.sleep(us(i)); };
}

struct ExactCase {
    std::string name;
    Wait wait;
    std::function<void(Bench&, int)> before;
    std::uint64_t startCount = 0;
    // At least this many times fewer reads than without skipping: the first waits are polled
    // plainly while the bus learns them.
    std::uint64_t fewerReads = 8;
};

TEST(PassSkip, EveryWaitEndsAtTheSameInstantAndValueAsWithoutSkipping) {
    const ExactCase cases[] = {
        {"the same sleep again and again", sleepFor([](int) { return 3000u; }), {}},
        // A pass of 13 cycles is a whole number of ns: its times are all equal.
        {"passes of equal time", [](Bench& b, int) { return b.sleep(3000, 13 - 9); }, {}},
        {"a longer sleep now and then",
         sleepFor([](int i) { return i % 10 == 9 ? 4000u : 3000u; }), {}, 0, 2},
        // An event that may change a register in the middle of a wait cuts the jump short.
        {"a wait cut by an event", sleepFor([](int) { return 3000u; }),
         [](Bench& b, int i) {
             if (i % 3 == 2) b.clock.schedule(b.clock.now() + 1234567, [] {});
         }},
        // The high half carries in the middle of a wait: the time read repeats its low and
        // high reads once, and the sleep goes on.
        {"the high half carries", sleepFor([](int) { return 3000u; }), {},
         0xFFFFFFFFull - 325ull * 3000 * 20, 5},
        // The loop reads the time twice a pass and decides on the second reading.
        {"two time reads a pass",
         [](Bench& b, int) {
             const std::uint64_t start = b.time(12);
             std::uint64_t now;
             do {
                 (void)b.time(9);
                 now = b.time(9);
             } while (now - start <= 3000 * kCountsPerUs);
             return now;
         },
         {}},
    };
    for (const ExactCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome plain = fly(false, 40, c.wait, c.before, c.startCount);
        const Outcome skip = fly(true, 40, c.wait, c.before, c.startCount);
        ASSERT_EQ(skip.exits.size(), plain.exits.size());
        for (std::size_t i = 0; i < plain.exits.size(); ++i) {
            EXPECT_EQ(skip.exits[i], plain.exits[i]) << "wait " << i;
        }
        EXPECT_EQ(skip.overshootsAfter.back(), 0u);
        // Once learned, a wait costs a few hundred reads instead of tens of thousands.
        EXPECT_LT(skip.reads * c.fewerReads, plain.reads);
    }
}

// A sleep shorter than those before it: a jump to where they went on passes its end. The bus
// cannot know beforehand; it must count the wait, and be exact again after. (Passes of 13
// cycles, a whole number of ns: a reported wait made another number of passes than without
// skipping, which with fractional passes would leave the CPU's rounding of cycles to ns, and so
// every later wait, a ns apart between the two runs.)
TEST(PassSkip, AShorterSleepIsReportedAndLearnedAgain) {
    const Wait wait = [](Bench& b, int i) { return b.sleep(i < 10 ? 3000 : 1000, 13 - 9); };
    const Outcome plain = fly(false, 30, wait);
    const Outcome skip = fly(true, 30, wait);
    EXPECT_EQ(skip.overshootsAfter[9], 0u);
    EXPECT_GE(skip.overshootsAfter[10], 1u);
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(skip.exits[i], plain.exits[i]) << "wait " << i;
    // After the reported wait the two runs stand some ns apart, so the timer's counts fall
    // elsewhere between its edges; how long each wait takes is the same again.
    for (std::size_t i = 11; i < plain.exits.size(); ++i) {
        const bool reported = skip.overshootsAfter[i] > skip.overshootsAfter[i - 1];
        if (!reported) {
            EXPECT_EQ(skip.exits[i].at, plain.exits[i].at) << "wait " << i;
        }
    }
    EXPECT_EQ(skip.overshootsAfter.back(), skip.overshootsAfter[10]);
    EXPECT_LT(skip.reads * 3, plain.reads);
}

// Sleeps whose lengths never repeat twice in a row are never jumped over: no wait is learned
// well enough.
TEST(PassSkip, SleepsOfChangingLengthArePolledPlainly) {
    const Wait wait = sleepFor([](int i) { return 3000u - 100u * static_cast<unsigned>(i % 2); });
    const Outcome plain = fly(false, 20, wait);
    const Outcome skip = fly(true, 20, wait);
    EXPECT_EQ(skip.exits, plain.exits);
    EXPECT_EQ(skip.overshootsAfter.back(), 0u);
    EXPECT_EQ(skip.reads, plain.reads);
}

// Two sleeps back to back, with no other access between: from the bus's side one run of passes,
// whose cycle breaks where the first ends and the second begins. The first is shorter than the
// sleeps learned before, so the jump passes its end: the cycle breaking right after the landing
// shows it, and the bus reports the wait.
TEST(PassSkip, SleepsBackToBackAreExactOrReported) {
    const Wait wait = [](Bench& b, int i) {
        if (i < 10) return b.sleep(3000, 13 - 9);
        b.sleep(1000, 13 - 9);
        return b.sleep(3000, 13 - 9);
    };
    const Outcome plain = fly(false, 14, wait);
    const Outcome skip = fly(true, 14, wait);
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(skip.exits[i], plain.exits[i]) << "wait " << i;
    EXPECT_EQ(skip.overshootsAfter[9], 0u);
    EXPECT_EQ(skip.overshootsAfter[10], 1u);
    // Nothing is learned from a run whose cycle broke: the pairs after it are polled plainly.
    EXPECT_EQ(skip.overshootsAfter.back(), 1u);
    for (std::size_t i = 11; i < plain.exits.size(); ++i) {
        EXPECT_EQ(skip.exits[i].at, plain.exits[i].at) << "wait " << i;
    }
}

// The bus finds a pass of three and of four reads, whichever of its reads it is found at (the
// pass of four is found at its two low reads, inside the loop's own pass).
TEST(PassSkip, PassesOfThreeAndFourReads) {
    struct PassCase {
        std::string name;
        Wait wait;
    };
    const PassCase cases[] = {
        {"high, low, low, high",
         [](Bench& b, int) {
             const std::uint32_t start = b.read(kLow, 10);
             std::uint32_t low;
             do {
                 (void)b.read(kHigh, 7);
                 (void)b.read(kLow, 3);
                 low = b.read(kLow, 3);
                 (void)b.read(kHigh, 4);
             } while (low - start <= 325u * 2000);
             return std::uint64_t{low};
         }},
        {"high, low, high", [](Bench& b, int) { return b.sleep(2000); }},
    };
    for (const PassCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome plain = fly(false, 20, c.wait);
        const Outcome skip = fly(true, 20, c.wait);
        EXPECT_EQ(skip.exits, plain.exits);
        EXPECT_EQ(skip.overshootsAfter.back(), 0u);
        EXPECT_LT(skip.reads * 5, plain.reads);
    }
}

}  // namespace
}  // namespace sim
