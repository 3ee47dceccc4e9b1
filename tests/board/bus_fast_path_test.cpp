// The bus's and the timers' shortcuts on the per-access path against the whole way: a firmware
// of mixed waits (counter waits up and down, across roll-overs, with thresholds that move; status
// polls; 64-bit time reads; events that write the timer or other registers) must see every read
// return the same value at the same instant, and the skipping do the same, with the shortcuts as
// without them.
// Run alone: ctest -R 'BusFastPath'
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/board/axi_timer.h"
#include "sim/board/bus.h"
#include "sim/board/clock.h"
#include "sim/board/global_timer.h"

#include "scratch_device.h"

namespace sim {
namespace {

constexpr std::uint32_t kAxi = 0x1000;
constexpr std::uint32_t kGt = 0x3000;
constexpr std::uint32_t kFlagAddr = 0x4000;
constexpr std::uint32_t kOther = 0x2000;
constexpr std::uint32_t kFifoAddr = 0x5000;

using test::Scratch;

// A status register that changes only at an event of its own (a transfer's end): it reads 1 from
// `at` on, and says so to a polling loop.
class Flag : public Device {
public:
    explicit Flag(Clock& clock) : clock_(clock) {}
    std::uint32_t read(std::uint32_t) override { return clock_.now() >= at_ ? 1u : 0u; }
    void write(std::uint32_t, std::uint32_t value) override { at_ = clock_.now() + value; }
    Nanos stableUntil(std::uint32_t, Nanos now) override { return now < at_ ? at_ : kNever; }

private:
    Clock& clock_;
    Nanos at_ = kNever;
};

// A receive FIFO filled at events of its own: a write of n empties it and starts n bytes
// arriving, one every kGap. LEVEL reads how many wait and holds still until the next arrives; DATA
// takes one (0 when empty), so its polls can never skip (neverSkips).
class Fifo : public Device {
public:
    static constexpr std::uint32_t kLevel = 0, kData = 4;
    static constexpr Nanos kGap = 3 * kUs + 1;
    explicit Fifo(Clock& clock) : clock_(clock) {}
    std::uint32_t read(std::uint32_t offset) override {
        if (offset == kLevel) return level_;
        if (level_ == 0) return 0;
        --level_;
        return ++taken_;
    }
    void write(std::uint32_t, std::uint32_t value) override {
        level_ = 0;
        const std::uint64_t request = ++request_;
        first_ = clock_.now() + kGap;
        last_ = clock_.now() + static_cast<Nanos>(value) * kGap;
        for (std::uint32_t i = 1; i <= value; ++i) {
            clock_.schedule(clock_.now() + static_cast<Nanos>(i) * kGap, [this, request] {
                if (request == request_) ++level_;  // an earlier request's bytes are dropped
            });
        }
    }
    Nanos stableUntil(std::uint32_t offset, Nanos now) override {
        if (offset != kLevel) return now;
        if (now >= last_) return kNever;
        if (now < first_) return first_;
        return last_ - ((last_ - now) / kGap) * kGap;  // the next arrival
    }
    bool neverSkips(std::uint32_t offset) const override { return offset == kData; }

private:
    Clock& clock_;
    std::uint32_t level_ = 0;
    std::uint32_t taken_ = 0;
    std::uint64_t request_ = 0;
    Nanos first_ = kNever;
    Nanos last_ = kNever;
};

struct Read {
    std::uint32_t addr;
    std::uint32_t value;
    Nanos at;
    bool operator==(const Read& o) const { return addr == o.addr && value == o.value && at == o.at; }
};

struct Trace {
    std::vector<Read> reads;
    Bus::SkipStats stats;
    std::uint64_t busReads = 0;
    std::uint64_t countReads = 0;
};

// A firmware of `jobs` waits chosen by a fixed pseudo-random sequence.
class Firmware {
public:
    Firmware(bool fast, bool skipping, std::uint32_t seed)
        : bus(clock, 50), axi(clock), gt(clock), flag(clock), fifo(clock), rng_(seed) {
        bus.setLeanPolls(fast);
        bus.setClockSkipping(skipping);
        skipping_ = skipping;
        bus.map(kAxi, 0x100, axi, "axi-timer");
        bus.map(kGt, 0x100, gt, "global-timer");
        bus.map(kFlagAddr, 0x100, flag, "flag");
        bus.map(kOther, 0x100, scratch, "scratch");
        bus.map(kFifoAddr, 0x100, fifo, "fifo");
        clock.schedule(1000 * kSec, [] {});
        // The world's step (quiet), a character at another device now and then (loud), and
        // a rare event that restarts the AXI timer in the middle of whatever runs.
        clock.every(kMs + 3, kMs, [] {}, Clock::Reach::Quiet);
        clock.every(333 * kUs + 7, 333 * kUs, [this] { scratch.write(0, 1); });
        clock.every(3 * kMs + 11, 3 * kMs + 11, [this] {
            axi.write(AxiTimer::kTcsr, AxiTimer::kLoad);
            axi.write(AxiTimer::kTcsr, AxiTimer::kEnt | AxiTimer::kArht);
        });
        gt.write(GlobalTimer::kControl, GlobalTimer::kTimerEnable);
    }

    std::uint32_t read(std::uint32_t addr) {
        const std::uint32_t v = bus.read(addr);
        trace.reads.push_back({addr, v, clock.now()});
        return v;
    }
    void write(std::uint32_t addr, std::uint32_t value) { bus.write(addr, value); }

    // Counter 0 from `load`, counting up or down, holding or reloading at its roll-over.
    void restart(std::uint32_t load, bool down, bool reload) {
        const std::uint32_t mode = (down ? AxiTimer::kUdt : 0u) | (reload ? AxiTimer::kArht : 0u);
        write(kAxi + AxiTimer::kTlr, load);
        write(kAxi + AxiTimer::kTcsr, mode | AxiTimer::kLoad);
        write(kAxi + AxiTimer::kTcsr, mode | AxiTimer::kEnt);
    }
    // The loop timer's padded wait: the count until it has moved `counts` from the start, with
    // the wrap-around arithmetic of the firmware.
    void counterWait(std::uint32_t counts, bool down, std::uint32_t load, bool reload) {
        restart(load, down, reload);
        for (int polls = 0; polls < 400000; ++polls) {
            // The loop's first passes take a little longer (an instruction fetch from a cold
            // cache): the poll period is steady only from the fifth read.
            if (polls < 4) clock.advance(3);
            const std::uint32_t v = read(kAxi + AxiTimer::kTcr);
            const std::uint32_t moved = down ? load - v : v - load;
            if (moved >= counts) return;
            if (toggleAt_ != 0 && polls == toggleAt_) bus.setClockSkipping(!bus.clockSkipping());
        }
    }
    // Starts `before` counts short of the roll-over and reloads there: the count goes back
    // within the wait, which ends once it is past where it started.
    void wrapWait(std::uint32_t before) {
        const std::uint32_t load = 0xFFFFFFFFu - before;
        restart(load, false, true);
        std::uint32_t last = load;
        bool back = false;
        for (int polls = 0; polls < 400000; ++polls) {
            const std::uint32_t v = read(kAxi + AxiTimer::kTcr);
            back = back || v < last;
            last = v;
            if (back && v - load >= before / 2) return;
        }
    }
    void statusWait(Nanos after) {
        write(kFlagAddr, static_cast<std::uint32_t>(after));
        while (read(kFlagAddr) == 0) {
        }
    }
    // `n` bytes asked for; the level awaited or not, then DATA read `reads` times in a row (while
    // bytes still arrive, arrivals fall due within the run).
    void fifoRead(std::uint32_t n, bool await, std::uint32_t reads) {
        write(kFifoAddr, n);
        if (await) {
            while (read(kFifoAddr + Fifo::kLevel) < n) {
            }
        }
        for (std::uint32_t i = 0; i < reads; ++i) read(kFifoAddr + Fifo::kData);
    }
    std::uint64_t time() {
        std::uint32_t high = read(kGt + GlobalTimer::kCounterHigh);
        for (;;) {
            const std::uint32_t low = read(kGt + GlobalTimer::kCounterLow);
            const std::uint32_t again = read(kGt + GlobalTimer::kCounterHigh);
            if (again == high) return (std::uint64_t{high} << 32) | low;
            high = again;
        }
    }
    void sleep(std::uint64_t counts) {
        const std::uint64_t start = time();
        while (time() - start <= counts) {
        }
    }

    std::uint32_t next() {
        rng_ = rng_ * 1664525u + 1013904223u;
        return rng_ >> 8;
    }

    Trace run(int jobs) {
        // A few threshold sets, kept for a while so that the bus learns them, then changed (up and
        // down: a lower one is an overshoot, reported and learned again).
        std::uint32_t threshold = 30000;
        for (int j = 0; j < jobs; ++j) {
            const std::uint32_t r = next();
            for (std::uint32_t w = r % 4; w > 0; --w) write(kOther, w);
            if (r % 17 == 0) threshold = 20000 + (next() % 8) * 5000;
            toggleAt_ = r % 23 == 0 ? static_cast<int>(next() % 1000) + 1 : 0;
            switch ((r >> 4) % 9) {
                case 0:
                case 1:
                case 2:
                    counterWait(threshold, false, 0, false);
                    break;
                case 3:
                    counterWait(threshold, true, 100000, false);
                    break;
                case 4:
                    if (r % 3 == 0) {
                        wrapWait(next() % 20000 + 1000);
                    } else {
                        // Something sets the count back a little in the middle of the wait.
                        const Nanos at = clock.now() + 50 * kUs + next() % (100 * kUs);
                        clock.schedule(at, [this] {
                            axi.write(AxiTimer::kTlr, axi.value(0) - 700);
                            axi.write(AxiTimer::kTcsr, AxiTimer::kLoad);
                            axi.write(AxiTimer::kTcsr, AxiTimer::kEnt);
                        });
                        counterWait(threshold, false, 0, false);
                    }
                    break;
                case 5:
                    statusWait(static_cast<Nanos>(20 * kUs + next() % (100 * kUs)));
                    break;
                case 6:
                    sleep(325 * (100 + next() % 200));
                    break;
                case 7: {
                    // Awaited and read out, or read at once for long enough to meet arrivals.
                    const std::uint32_t n = 1 + next() % 14;
                    if (r % 2 == 0) {
                        fifoRead(n, true, n + next() % 3);
                    } else {
                        fifoRead(n, false, 40 + next() % 200);
                    }
                    break;
                }
                default:
                    // Two counters read in turn: no poll at all.
                    for (int i = 0; i < 50; ++i) {
                        read(kAxi + AxiTimer::kTcr);
                        read(kGt + GlobalTimer::kCounterLow);
                    }
                    break;
            }
            if (toggleAt_ != 0 && bus.clockSkipping() != skipping_) bus.setClockSkipping(skipping_);
        }
        trace.stats = bus.skipStats();
        trace.busReads = bus.reads();
        trace.countReads = axi.countReads();
        return trace;
    }

    Clock clock;
    Bus bus;
    AxiTimer axi;
    GlobalTimer gt;
    Flag flag;
    Fifo fifo;
    Scratch scratch;
    Trace trace;

private:
    std::uint32_t rng_;
    int toggleAt_ = 0;
    bool skipping_ = true;
};

Trace fly(bool fast, bool skipping, std::uint32_t seed) {
    Firmware fw(fast, skipping, seed);
    return fw.run(300);
}

TEST(BusFastPath, EveryReadIsTheSameWithTheShortcutsAsWithout) {
    for (const bool skipping : {true, false}) {
        for (const std::uint32_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(::testing::Message() << "skipping " << skipping << " seed " << seed);
            const Trace whole = fly(false, skipping, seed);
            const Trace fast = fly(true, skipping, seed);
            ASSERT_EQ(fast.reads.size(), whole.reads.size());
            for (std::size_t i = 0; i < whole.reads.size(); ++i) {
                ASSERT_EQ(fast.reads[i], whole.reads[i]) << "read " << i;
            }
            EXPECT_EQ(fast.busReads, whole.busReads);
            EXPECT_EQ(fast.countReads, whole.countReads);
            EXPECT_EQ(fast.stats.counterJumps, whole.stats.counterJumps);
            EXPECT_EQ(fast.stats.changeJumps, whole.stats.changeJumps);
            EXPECT_EQ(fast.stats.pollsSkipped, whole.stats.pollsSkipped);
            EXPECT_EQ(fast.stats.overshoots, whole.stats.overshoots);
            if (skipping) {
                // The mix must reach what the shortcuts stand beside: jumps of both kinds, and
                // a threshold moved down under a learned wait.
                EXPECT_GT(whole.stats.counterJumps, 50u);
                EXPECT_GT(whole.stats.changeJumps, 20u);
                EXPECT_GT(whole.stats.overshoots, 0u);
            }
        }
    }
}

// A learned wait whose jump meets an event that sets the count back, shortly before the threshold:
// the jump lands on the first read after it. Where the count went back below the wait's latest
// read, the run can jump no more, and its polls to the exit come with nothing due. Ending there is
// no overshoot, with the shortcuts as without them.
struct SetBackRun {
    std::vector<Read> reads;
    Bus::SkipStats stats;
    std::uint64_t lastWaitJumps = 0;
    Nanos landing = kNever;  // the last wait's first read after a jump
};

// A bus with one AXI timer mapped, its lean polls on or off.
struct AxiBus {
    Clock clock;
    Bus bus{clock, 50};
    AxiTimer axi{clock};
    explicit AxiBus(bool fast) {
        bus.setLeanPolls(fast);
        bus.map(kAxi, 0x100, axi, "axi-timer");
    }
    // The firmware's reset and start of the count before a wait, `late` before its first poll.
    void restart(Nanos late) {
        bus.write(kAxi + AxiTimer::kTlr, 0);
        bus.write(kAxi + AxiTimer::kTcsr, AxiTimer::kLoad);
        bus.write(kAxi + AxiTimer::kTcsr, AxiTimer::kEnt);
        clock.advance(late);
    }
};

// `at`, if given, is the set-back's instant instead (kNever: none).
SetBackRun setBackWait(bool fast, std::uint32_t back, Nanos early, Nanos at = 0) {
    constexpr std::uint32_t kThreshold = 40000;
    AxiBus board(fast);
    Clock& clock = board.clock;
    Bus& bus = board.bus;
    AxiTimer& axi = board.axi;
    SetBackRun run;
    auto wait = [&](Nanos late) {
        board.restart(late);
        for (int polls = 0;; ++polls) {
            // The loop's first passes take a little longer, each less than the one before: the
            // poll period is steady only from the sixth read, so that the jump comes once the
            // pass finder has let the run go.
            if (polls < 4) clock.advance(4 - polls);
            const std::uint32_t v = bus.read(kAxi + AxiTimer::kTcr);
            run.reads.push_back({kAxi + AxiTimer::kTcr, v, clock.now()});
            if (v >= kThreshold) return;
        }
    };
    // Waits whose first reads come 0, 1 or 2 polls late: the bus learns the threshold, and from
    // where they end, that the loop's pass is one read.
    for (int j = 0; j < 6; ++j) wait(50 * (j % 3));
    const std::uint64_t before = bus.skipStats().counterJumps;
    // `early` before the count reaches the threshold (it counts every 10 ns from the restart's
    // last write), the count is set back by `back`, or to 0 if it has not come that far.
    const Nanos start = clock.now() + 3 * 50;
    const std::size_t first = run.reads.size();
    if (at != kNever) clock.schedule(at != 0 ? at : start + Nanos{kThreshold} * 10 - early, [&axi, back] {
        const std::uint32_t v = axi.value(0);
        axi.write(AxiTimer::kTlr, v > back ? v - back : 0);
        axi.write(AxiTimer::kTcsr, AxiTimer::kLoad);
        axi.write(AxiTimer::kTcsr, AxiTimer::kEnt);
    });
    wait(0);
    bus.write(kAxi + AxiTimer::kTcsr, 0);  // the loop goes on: the run ends, and is judged
    run.lastWaitJumps = bus.skipStats().counterJumps - before;
    for (std::size_t i = first + 1; i < run.reads.size() && run.landing == kNever; ++i) {
        if (run.reads[i].at - run.reads[i - 1].at > 1000) run.landing = run.reads[i].at;
    }
    run.stats = bus.skipStats();
    return run;
}

// Every read at the same instant with the same value, and the same skipping.
void expectSameRun(const SetBackRun& fast, const SetBackRun& whole) {
    ASSERT_EQ(fast.reads.size(), whole.reads.size());
    for (std::size_t i = 0; i < whole.reads.size(); ++i)
        ASSERT_EQ(fast.reads[i], whole.reads[i]) << "read " << i;
    EXPECT_EQ(fast.stats.counterJumps, whole.stats.counterJumps);
    EXPECT_EQ(fast.stats.pollsSkipped, whole.stats.pollsSkipped);
    EXPECT_EQ(fast.stats.overshoots, whole.stats.overshoots);
}

TEST(BusFastPath, AWaitThatLandsWhereTheCountWentBackEndsAsWithoutTheShortcut) {
    constexpr std::uint32_t kAll = ~std::uint32_t{0};
    struct Case {
        std::uint32_t back;
        Nanos early;
    };
    // Back below where the wait began (its count went back: no more jumps), or only a little
    // (it may jump again).
    for (const Case c : {Case{kAll, 300}, Case{39990, 120}, Case{kAll, 5000}, Case{30, 120}}) {
        SCOPED_TRACE(::testing::Message() << "back " << c.back << " early " << c.early);
        const SetBackRun whole = setBackWait(false, c.back, c.early);
        const SetBackRun fast = setBackWait(true, c.back, c.early);
        expectSameRun(fast, whole);
        EXPECT_EQ(whole.stats.overshoots, 0u);
        EXPECT_GT(whole.lastWaitJumps, 0u);  // the last wait did jump, to the event
    }
}

// The same wait, with the count set back by an event just before the read its jump lands on (in
// the jump's last slot, which the jump does not look into): the count keeps moving on from the
// wait's first reads, but it has far to go again, and the polls after the landing may jump again.
TEST(BusFastPath, AWaitWhoseCountIsSetBackJustBeforeItsLandingJumpsAgainAsWithoutTheShortcut) {
    const Nanos landing = setBackWait(false, 0, 0, kNever).landing;
    ASSERT_NE(landing, kNever);
    for (const std::uint32_t back : {2000u, 300u, 20u}) {
        SCOPED_TRACE(::testing::Message() << "back " << back);
        const SetBackRun whole = setBackWait(false, back, 0, landing - 10);
        const SetBackRun fast = setBackWait(true, back, 0, landing - 10);
        expectSameRun(fast, whole);
        EXPECT_EQ(whole.landing, landing);  // the jump landed where it did without the event
    }
    // With much to go again, the wait did jump after its landing.
    EXPECT_GT(setBackWait(false, 2000, 0, landing - 10).lastWaitJumps, 1u);
}

// A learned wait polled with clock skipping off, turned on after `on` polls: the next polls work
// out their jump from the run's instants as if it had been on throughout, with the shortcuts as
// without them (the lean polls of a run that cannot jump keep no instants; with skipping off a
// run keeps them, since it may jump once skipping is on).
TEST(BusFastPath, AWaitWhoseSkippingIsTurnedOnMidwayJumpsAsWithoutTheShortcut) {
    constexpr std::uint32_t kThreshold = 40000;
    struct Run {
        std::vector<Read> reads;
        std::uint64_t lastWaitJumps = 0;
    };
    const auto fly = [](bool fast, int on) {
        AxiBus board(fast);
        Clock& clock = board.clock;
        Bus& bus = board.bus;
        Run run;
        auto wait = [&](Nanos late, int skipOnAt) {
            board.restart(late);
            for (int polls = 0;; ++polls) {
                if (polls < 4) clock.advance(4 - polls);
                if (polls == skipOnAt) bus.setClockSkipping(true);
                const std::uint32_t v = bus.read(kAxi + AxiTimer::kTcr);
                run.reads.push_back({kAxi + AxiTimer::kTcr, v, clock.now()});
                if (v >= kThreshold) return;
            }
        };
        for (int j = 0; j < 6; ++j) wait(50 * (j % 3), -1);
        const std::uint64_t before = bus.skipStats().counterJumps;
        bus.setClockSkipping(false);
        wait(0, on);
        run.lastWaitJumps = bus.skipStats().counterJumps - before;
        return run;
    };
    for (const int on : {6, 7, 40, 300}) {
        SCOPED_TRACE(::testing::Message() << "skipping on at poll " << on);
        const Run whole = fly(false, on);
        const Run fast = fly(true, on);
        ASSERT_EQ(fast.reads.size(), whole.reads.size());
        for (std::size_t i = 0; i < whole.reads.size(); ++i)
            ASSERT_EQ(fast.reads[i], whole.reads[i]) << "read " << i;
        EXPECT_GT(whole.lastWaitJumps, 0u);  // it did jump once skipping was on
    }
}

// The AXI timer's count read on its line, with no sync, against the count synced at every read:
// through roll-overs that hold or reload, counting up and down, across writes of either counter
// (a load, a stop, a restart, both started at once).
TEST(BusFastPath, TheAxiTimersCountReadsAsTheSyncedCount) {
    struct Step {
        int timer;
        std::uint32_t offset;
        std::uint32_t value;
    };
    using A = AxiTimer;
    constexpr std::uint32_t kT1 = A::kTimerStride;
    const std::vector<std::vector<Step>> programs = {
        {{0, A::kTlr, 0xFFFFF000u}, {0, A::kTcsr, A::kLoad}, {0, A::kTcsr, A::kEnt}},
        {{0, A::kTlr, 0xFFFFF000u}, {0, A::kTcsr, A::kLoad | A::kArht},
         {0, A::kTcsr, A::kEnt | A::kArht}},
        {{0, A::kTlr, 3000}, {0, A::kTcsr, A::kLoad | A::kUdt}, {0, A::kTcsr, A::kEnt | A::kUdt}},
        {{0, A::kTlr, 3000}, {0, A::kTcsr, A::kLoad | A::kUdt | A::kArht},
         {0, A::kTcsr, A::kEnt | A::kUdt | A::kArht}},
        // Timer 1 starts both; then timer 0 is loaded while it runs, stopped and restarted.
        {{0, A::kTlr, 0xFFFFFA00u}, {0, A::kTcsr, A::kLoad | A::kArht}, {0, A::kTcsr, A::kArht},
         {1, kT1 + A::kTlr, 100}, {1, kT1 + A::kTcsr, A::kLoad | A::kUdt},
         {1, kT1 + A::kTcsr, A::kUdt | A::kEnall}, {0, A::kTlr, 0xFFFFF800u},
         {0, A::kTcsr, A::kLoad | A::kEnt | A::kArht}, {0, A::kTcsr, A::kEnt | A::kArht},
         {0, A::kTcsr, A::kArht}, {0, A::kTcsr, A::kEnt | A::kArht}},
        // The load register written while LOAD holds the count at it.
        {{0, A::kTcsr, A::kLoad}, {0, A::kTlr, 77}, {0, A::kTlr, 0xFFFFFF00u},
         {0, A::kTcsr, A::kEnt}, {0, A::kTcsr, A::kEnt | A::kTint}},
    };
    for (std::size_t p = 0; p < programs.size(); ++p) {
        SCOPED_TRACE(::testing::Message() << "program " << p);
        Clock clock;
        AxiTimer fast(clock), synced(clock);
        std::uint32_t rng = 12345u + static_cast<std::uint32_t>(p);
        std::size_t next = 0;
        for (int i = 0; i < 6000; ++i) {
            rng = rng * 1664525u + 1013904223u;
            clock.advance(static_cast<Nanos>(1 + (rng >> 20) % 97));
            if (i % 500 == 0 && next < programs[p].size()) {
                const Step& s = programs[p][next++];
                fast.write(s.offset, s.value);
                synced.write(s.offset, s.value);
            }
            for (int t = 0; t < 2; ++t) {
                const std::uint32_t base = static_cast<std::uint32_t>(t) * kT1;
                ASSERT_EQ(fast.read(base + A::kTcr), synced.value(t)) << "read " << i << " timer " << t;
                // Now and then the status too, which syncs the counter on its own.
                if ((rng >> 8) % 7 == 0) {
                    ASSERT_EQ(fast.read(base + A::kTcsr), synced.read(base + A::kTcsr))
                        << "read " << i << " timer " << t;
                }
            }
        }
        EXPECT_EQ(next, programs[p].size());
    }
}

}  // namespace
}  // namespace sim
