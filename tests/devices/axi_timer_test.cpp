// Run alone: ctest --preset host -R 'AxiTimer'
// The AXI timer model (load, enable, up and down counting, roll-over with reload or hold, the
// roll-over flag) and the timer-counter driver on top of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>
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

// The two counters stepped one fabric-clock edge at a time, as the register description reads:
// the plain path that the model's arithmetic (syncs only when a count moves, lines kept through
// the writes, the flag read without a sync short of a roll-over) must agree with.
class EdgeByEdge {
public:
    explicit EdgeByEdge(std::uint64_t hz) : hz_(hz) {}

    std::uint64_t edgesUpTo(Nanos t) const {
        return t <= 0 ? 0 : static_cast<std::uint64_t>(static_cast<unsigned __int128>(t) * hz_ / 1000000000u);
    }
    Nanos timeOfEdge(std::uint64_t n) const {
        return static_cast<Nanos>((static_cast<unsigned __int128>(n) * 1000000000u + hz_ - 1) / hz_);
    }
    // Both counters stand from power-up, so a start later than 0 needs no stepping.
    void startAt(Nanos t) { edge_ = edgesUpTo(t); }
    void moveTo(Nanos t) {
        for (const std::uint64_t e = edgesUpTo(t); edge_ < e; ++edge_)
            for (C& c : c_) tick(c);
    }

    void write(std::uint32_t offset, std::uint32_t value) {
        C& c = c_[offset / AT::kTimerStride];
        switch (offset % AT::kTimerStride) {
            case AT::kTcsr: {
                if (value & AT::kTint) c.interrupt = false;
                const bool wasEnabled = (c.tcsr & AT::kEnt) != 0;
                c.tcsr = value & (offset < AT::kTimerStride ? 0xEFFu : 0x6FFu);
                if (c.tcsr & AT::kLoad) {
                    c.count = c.tlr;
                    c.held = false;
                }
                if (!wasEnabled && (c.tcsr & AT::kEnt)) c.held = false;
                if (value & AT::kEnall) {
                    for (C& o : c_) {
                        if (!(o.tcsr & AT::kEnt)) o.held = false;
                        o.tcsr |= AT::kEnt | AT::kEnall;
                    }
                }
                break;
            }
            case AT::kTlr:
                c.tlr = value;
                if (c.tcsr & AT::kLoad) c.count = value;
                break;
            default:
                break;
        }
    }
    std::uint32_t read(std::uint32_t offset) const {
        const C& c = c_[offset / AT::kTimerStride];
        switch (offset % AT::kTimerStride) {
            case AT::kTcsr:
                return c.tcsr | (c.interrupt ? AT::kTint : 0u);
            case AT::kTlr:
                return c.tlr;
            case AT::kTcr:
                return c.count;
            default:
                return 0;
        }
    }
    bool counting(int timer) const { return counting(c_[timer]); }
    bool down(int timer) const { return (c_[timer].tcsr & AT::kUdt) != 0; }
    // The instant of the first edge after now that rolls the count over or (with a limit) leaves
    // it beyond the limit: now if it counts and lies beyond already, or does not count; kNever if
    // no such edge comes within `horizon` edges.
    Nanos firstEdgeOf(int timer, Nanos now, bool withLimit, std::uint32_t limit,
                      std::uint64_t horizon) const {
        C c = c_[timer];
        if (!counting(c)) return now;
        const bool down = (c.tcsr & AT::kUdt) != 0;
        auto beyond = [&] { return withLimit && (down ? c.count < limit : c.count > limit); };
        if (beyond()) return now;
        for (std::uint64_t k = 1; k <= horizon; ++k) {
            if (tick(c) || beyond()) return std::max(now, timeOfEdge(edge_ + k));
        }
        return kNever;
    }
    bool interrupt(int timer) const { return c_[timer].interrupt; }

private:
    struct C {
        std::uint32_t tcsr = 0, tlr = 0, count = 0;
        bool held = false, interrupt = false;
    };
    static bool counting(const C& c) {
        return (c.tcsr & AT::kEnt) && !(c.tcsr & AT::kLoad) && !c.held;
    }
    // One edge; true if it rolled the count over.
    static bool tick(C& c) {
        if (c.tcsr & AT::kLoad) {
            c.count = c.tlr;
            return false;
        }
        if (!counting(c)) return false;
        const bool down = (c.tcsr & AT::kUdt) != 0;
        if (c.count != (down ? 0u : kTop)) {
            c.count += down ? ~0u : 1u;
            return false;
        }
        c.interrupt = true;
        if (c.tcsr & AT::kArht) {
            c.count = c.tlr;
        } else {
            c.held = true;
        }
        return true;
    }
    std::uint64_t hz_;
    std::uint64_t edge_ = 0;  // edges since power-up taken
    std::array<C, 2> c_{};
};

// Random programs of writes (start, stop, load, count down, reload, the flag's clear, ENALL),
// reads of every register, waits for the count to pass a limit and for the flag, at instants a
// few ns to tens of us apart (many on one edge, many roll-overs of short reload cycles), from
// power-up and from just short of the edge rate's one-multiply reach: every answer the model
// gives must be the edge-by-edge one.
TEST(AxiTimerModel, EveryAccessAgreesWithTheCountersSteppedEdgeByEdge) {
    constexpr Nanos kReach = static_cast<Nanos>(~std::uint64_t{0} / 1000000000u);
    constexpr std::uint64_t kHorizon = 5000;
    const std::uint32_t loads[] = {0, 1, 7, 300, 2999, kTop, kTop - 1, kTop - 300, kTop - 2999};
    struct Run {
        std::uint32_t hz;
        Nanos start;
    };
    for (const Run run : {Run{100000000u, 0}, Run{99999999u, 0}, Run{99999999u, kReach - 3 * kMs},
                          Run{33333333u, 5}}) {
        SCOPED_TRACE(::testing::Message() << run.hz << " Hz from " << run.start << " ns");
        Clock clock;
        clock.advanceTo(run.start);
        AT model(clock, run.hz);
        EdgeByEdge ref(run.hz);
        ref.startAt(run.start);
        std::mt19937_64 rng(run.hz ^ static_cast<std::uint64_t>(run.start));
        auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
        std::size_t rollOvers = 0, passesSeen = 0;
        for (int step = 0; step < 20000; ++step) {
            const std::uint32_t base = chance(50) ? 0u : AT::kTimerStride;
            const int timer = base == 0 ? 0 : 1;
            const int gap = static_cast<int>(rng() % 100);
            const Nanos roll = ref.firstEdgeOf(timer, clock.now(), false, 0, kHorizon);
            if (gap < 10 && roll != kNever && roll > clock.now()) {
                // Just before, at or just after the counter's next roll-over.
                clock.advanceTo(std::max(clock.now(), roll + static_cast<Nanos>(rng() % 3) - 1));
            } else {
                clock.advance(gap < 60   ? static_cast<Nanos>(rng() % 40)
                              : gap < 95 ? static_cast<Nanos>(rng() % 3000)
                                         : static_cast<Nanos>(rng() % 100000));
            }
            ref.moveTo(clock.now());
            const Nanos now = clock.now();
            SCOPED_TRACE(::testing::Message() << "step " << step << " at " << now << " timer " << timer);
            const int op = static_cast<int>(rng() % 100);
            if (op < 8) {
                const std::uint32_t v = loads[rng() % std::size(loads)];
                model.write(base + AT::kTlr, v);
                ref.write(base + AT::kTlr, v);
            } else if (op < 22) {
                std::uint32_t v = 0;
                if (chance(70)) v |= AT::kEnt;
                if (chance(40)) v |= AT::kUdt;
                if (chance(50)) v |= AT::kArht;
                if (chance(20)) v |= AT::kLoad;
                if (chance(30)) v |= AT::kTint;
                if (chance(4)) v |= AT::kEnall;
                if (chance(10)) v |= AT::kCasc | AT::kEnit | AT::kGent;
                model.write(base + AT::kTcsr, v);
                ref.write(base + AT::kTcsr, v);
            } else if (op < 30) {
                const std::uint32_t count = ref.read(base + AT::kTcr);
                const std::uint32_t choices[] = {0u, kTop, count, count - 1, count + 1,
                                                 count + static_cast<std::uint32_t>(rng() % 6000) - 3000};
                const std::uint32_t limit = choices[rng() % std::size(choices)];
                const Nanos want = ref.firstEdgeOf(timer, now, true, limit, kHorizon);
                const Nanos got = model.countPasses(base + AT::kTcr, now, limit);
                if (want == kNever) {
                    ASSERT_GT(got, ref.timeOfEdge(ref.edgesUpTo(now) + kHorizon)) << "limit " << limit;
                } else {
                    ASSERT_EQ(got, want) << "limit " << limit;
                    ++passesSeen;
                }
            } else if (op < 36) {
                const Nanos got = model.stableUntil(base + AT::kTcsr, now);
                if (!ref.counting(timer) || ref.interrupt(timer)) {
                    ASSERT_EQ(got, kNever);
                } else {
                    const Nanos want = ref.firstEdgeOf(timer, now, false, 0, kHorizon);
                    if (want == kNever) {
                        ASSERT_GT(got, ref.timeOfEdge(ref.edgesUpTo(now) + kHorizon));
                    } else {
                        ASSERT_EQ(got, want);
                    }
                }
                ASSERT_EQ(model.stableUntil(base + AT::kTcr, now), ref.counting(timer) ? now : kNever);
                ASSERT_EQ(model.counting(base + AT::kTcr),
                          !ref.counting(timer) ? Device::Counting::No
                          : ref.down(timer)    ? Device::Counting::Down
                                               : Device::Counting::Up);
                // Only the count counts.
                for (const std::uint32_t reg : {AT::kTcsr, AT::kTlr, 0xCu})
                    ASSERT_EQ(model.counting(base + reg), Device::Counting::No) << "register " << reg;
            } else if (op < 40) {
                ASSERT_EQ(model.value(timer), ref.read(base + AT::kTcr));
            } else {
                // Reads, most often of the count; sometimes of everything.
                const std::uint32_t reg = chance(60) ? AT::kTcr : chance(70) ? AT::kTcsr : AT::kTlr;
                ASSERT_EQ(model.read(base + reg), ref.read(base + reg)) << "register " << reg;
                if (chance(15)) {
                    for (const std::uint32_t off : {0x0u, 0x4u, 0x8u, 0x10u, 0x14u, 0x18u})
                        ASSERT_EQ(model.read(off), ref.read(off)) << "register " << off;
                }
                if (reg == AT::kTcsr && (ref.read(base + AT::kTcsr) & AT::kTint)) {
                    ++rollOvers;
                    // Clear the flag as a driver would, keeping the rest.
                    const std::uint32_t v = ref.read(base + AT::kTcsr);
                    model.write(base + AT::kTcsr, v);
                    ref.write(base + AT::kTcsr, v);
                }
            }
        }
        // The programs reach what they are there for.
        EXPECT_GT(rollOvers, 50u);
        EXPECT_GT(passesSeen, 200u);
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
