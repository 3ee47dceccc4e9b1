// The virtual clock's event order and the bus's decode, timing and poll skipping.
// Run alone: ctest -R 'ClockTest|BusTest'
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "sim/board/bus.h"
#include "sim/board/clock.h"

namespace sim {
namespace {

TEST(ClockTest, RunsEventsInTimeOrderThenInSchedulingOrder) {
    Clock clock;
    std::vector<int> order;
    clock.schedule(300, [&] { order.push_back(3); });
    clock.schedule(100, [&] { order.push_back(1); });
    clock.schedule(300, [&] { order.push_back(4); });
    clock.schedule(200, [&] {
        order.push_back(2);
        clock.schedule(250, [&] { order.push_back(25); });
    });
    clock.advanceTo(1000);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 25, 3, 4}));
    EXPECT_EQ(clock.now(), 1000);
}

TEST(ClockTest, EventSeesItsOwnTimeAndRepeatsUntilCancelled) {
    Clock clock;
    std::vector<Nanos> seen;
    auto id = clock.every(10, 10, [&] { seen.push_back(clock.now()); });
    clock.advanceTo(35);
    clock.cancel(id);
    clock.advanceTo(100);
    EXPECT_EQ(seen, (std::vector<Nanos>{10, 20, 30}));
    EXPECT_EQ(clock.nextEventTime(), kNever);
}

// An id that names no pending event (one already run, one cancelled before, one whose slot the
// clock never handed out) is ignored: the events that are pending run as they would.
TEST(ClockTest, CancellingAnIdOfNoPendingEventChangesNothing) {
    Clock clock;
    std::vector<Nanos> seen;
    const auto done = clock.schedule(5, [&] { seen.push_back(clock.now()); });
    clock.advanceTo(6);
    const auto twice = clock.schedule(7, [&] { seen.push_back(-1); });
    clock.cancel(twice);
    const auto live = clock.every(10, 10, [&] { seen.push_back(clock.now()); });
    const auto slot = [](Clock::EventId id) { return id & 0xFFFFFFFFu; };
    const Clock::EventId beyond = std::max({slot(done), slot(twice), slot(live)}) + 1;
    const Clock::EventId generation = Clock::EventId{1} << 32;
    for (Clock::EventId id : {done, twice, beyond, beyond | generation, live ^ generation})
        clock.cancel(id);
    clock.advanceTo(30);
    EXPECT_EQ(seen, (std::vector<Nanos>{5, 10, 20, 30}));
    EXPECT_EQ(clock.nextEventTime(), 40);
}

// An alarm that notes when it rang and can do something there, as a device's would.
struct NoteAlarm : Clock::Alarm {
    NoteAlarm(Clock& c, std::vector<std::pair<int, Nanos>>& o, int n) : clock(c), order(o), name(n) {
        clock.addAlarm(*this);
    }
    ~NoteAlarm() override { clock.removeAlarm(*this); }
    void ring() override {
        order.emplace_back(name, clock.now());
        if (then) then();
    }
    Clock& clock;
    std::vector<std::pair<int, Nanos>>& order;
    int name;
    std::function<void()> then;
};

// An alarm must run exactly where an event scheduled at the moment it was set would: events
// scheduled before it at the same instant first, those scheduled after it later, whatever the
// alarm itself schedules or sets in its turn.
TEST(ClockTest, AnAlarmRingsWhereAnEventSetAtTheSameMomentWouldRun) {
    using Order = std::vector<std::pair<int, Nanos>>;
    struct Case {
        const char* what;
        std::function<void(Clock&, NoteAlarm&, NoteAlarm&, Order&)> setUp;
        Order expected;
    };
    const std::vector<Case> cases = {
        {"a tie with an event scheduled before: the event first",
         [](Clock& c, NoteAlarm& a, NoteAlarm&, Order& o) {
             c.schedule(100, [&] { o.emplace_back(9, c.now()); });
             c.setAlarm(a, 100);
         },
         {{9, 100}, {1, 100}}},
        {"a tie with an event scheduled after: the alarm first",
         [](Clock& c, NoteAlarm& a, NoteAlarm&, Order& o) {
             c.setAlarm(a, 100);
             c.schedule(100, [&] { o.emplace_back(9, c.now()); });
         },
         {{1, 100}, {9, 100}}},
        {"two alarms in time order, then set order at a tie",
         [](Clock& c, NoteAlarm& a, NoteAlarm& b, Order&) {
             c.setAlarm(b, 50);
             c.setAlarm(a, 40);
             a.then = [&c, &a] {
                 if (c.now() == 40) c.setAlarm(a, 50);  // after b's setting: after b
             };
         },
         {{1, 40}, {2, 50}, {1, 50}}},
        {"a set moves the alarm later, a clear takes it away",
         [](Clock& c, NoteAlarm& a, NoteAlarm& b, Order&) {
             c.setAlarm(a, 10);
             c.setAlarm(a, 70);
             c.setAlarm(b, 20);
             c.clearAlarm(b);
         },
         {{1, 70}}},
        {"an event the alarm schedules before the next alarm runs between them",
         [](Clock& c, NoteAlarm& a, NoteAlarm&, Order& o) {
             c.setAlarm(a, 10);
             a.then = [&c, &a, &o] {
                 if (c.now() != 10) return;
                 c.setAlarm(a, 30);
                 c.schedule(20, [&c, &o] { o.emplace_back(9, c.now()); });
                 c.schedule(30, [&c, &o] { o.emplace_back(8, c.now()); });
             };
         },
         {{1, 10}, {9, 20}, {1, 30}, {8, 30}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Clock clock;
        Order order;
        NoteAlarm a(clock, order, 1), b(clock, order, 2);
        k.setUp(clock, a, b, order);
        // Plain accesses on the way must not pass an alarm by.
        for (Nanos t = 5; t <= 200; t += 5) clock.advanceTo(t);
        EXPECT_EQ(order, k.expected);
        EXPECT_EQ(clock.nextEventTime(), kNever);
        EXPECT_EQ(clock.eventsRun(), k.expected.size());
    }
}

TEST(ClockTest, TheNextEventTimeCountsAlarms) {
    Clock clock;
    std::vector<std::pair<int, Nanos>> order;
    NoteAlarm a(clock, order, 1);
    clock.schedule(500, [] {});
    clock.setAlarm(a, 300);
    EXPECT_EQ(clock.nextEventTime(), 300);
    clock.setAlarm(a, 700);
    EXPECT_EQ(clock.nextEventTime(), 500);
    clock.advanceTo(600);
    EXPECT_EQ(clock.nextEventTime(), 700);
    EXPECT_TRUE(order.empty());
}

TEST(ClockTest, QuietAndRegisterEventsRunInOneTimeAndSchedulingOrder) {
    Clock clock;
    std::vector<int> order;
    clock.schedule(100, [&] { order.push_back(1); });
    clock.schedule(100, [&] { order.push_back(2); }, Clock::Reach::Quiet);
    clock.schedule(100, [&] { order.push_back(3); });
    clock.every(50, 100, [&] { order.push_back(0); }, Clock::Reach::Quiet);
    // A poll looks past the quiet ones to the next event that may change a register.
    EXPECT_EQ(clock.nextEventTime(), 50);
    EXPECT_EQ(clock.nextRegisterEventTime(), 100);
    clock.advanceTo(200);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 0}));
    EXPECT_EQ(clock.nextRegisterEventTime(), kNever);
    EXPECT_EQ(clock.nextEventTime(), 250);
    // The repeating event of the shortest period, kept apart, counts as loud or quiet as well.
    for (const bool quietShortest : {false, true}) {
        SCOPED_TRACE(quietShortest ? "quiet shortest" : "loud shortest");
        Clock c;
        const auto reach = quietShortest ? Clock::Reach::Quiet : Clock::Reach::Registers;
        const auto other = quietShortest ? Clock::Reach::Registers : Clock::Reach::Quiet;
        c.every(40, 10, [] {}, reach);
        c.every(60, 100, [] {}, other);
        EXPECT_EQ(c.nextEventTime(), 40);
        EXPECT_EQ(c.nextRegisterEventTime(), quietShortest ? 60 : 40);
    }
}

// Set when the function holding it is destroyed while it runs.
struct Witness {
    bool* running;
    bool* destroyedWhileRunning;
    ~Witness() {
        if (*running) *destroyedWhileRunning = true;
    }
};

// The repeating event of the shortest period is kept apart from the queues: both it and one in
// a queue (behind a shorter one) must be able to do this.
TEST(ClockTest, RepeatingEventMayScheduleManyAndCancelItselfWhileItRuns) {
    for (const bool queued : {false, true}) {
        SCOPED_TRACE(queued ? "in a queue" : "the shortest period");
        Clock clock;
        if (queued) clock.every(1, 3, [] {});
        std::vector<Nanos> seen;
        int others = 0;
        bool running = false, early = false;
        Clock::EventId id = 0;
        id = clock.every(10, 10, [&, w = Witness{&running, &early}] {
            running = true;
            seen.push_back(clock.now());
            // Enough new events to move the clock's tables while this one runs.
            for (int i = 0; i < 100; ++i) clock.schedule(clock.now() + 1, [&] { ++others; });
            if (seen.size() == 3) clock.cancel(id);
            // A slot freed by the cancel must not be this function's.
            clock.schedule(clock.now() + 2, [&] { ++others; });
            running = false;
        });
        clock.advanceTo(100);
        EXPECT_EQ(seen, (std::vector<Nanos>{10, 20, 30}));
        EXPECT_EQ(others, 303);
        EXPECT_FALSE(early);
        // Its slot is free again and serves a new event, which runs or is cancelled on its own.
        bool ran = false, cancelledRan = false;
        clock.cancel(clock.schedule(120, [&] { cancelledRan = true; }));
        clock.schedule(150, [&] { ran = true; });
        clock.advanceTo(200);
        EXPECT_TRUE(ran);
        EXPECT_FALSE(cancelledRan);
        EXPECT_EQ(seen.size(), 3u);
        // The same once it was cancelled from outside (the slot the cancel frees is the next
        // one handed out).
        id = clock.every(210, 5, [&] { seen.push_back(clock.now()); });
        clock.advanceTo(220);
        clock.cancel(id);
        clock.cancel(clock.schedule(230, [&] { cancelledRan = true; }));
        clock.advanceTo(300);
        EXPECT_FALSE(cancelledRan);
        EXPECT_EQ(seen, (std::vector<Nanos>{10, 20, 30, 210, 215, 220}));
    }
}

// The same long random mix of events run by the clock and by a plain list searched for the due
// first (earliest, then scheduled first): both must run them in the same order at the same times.
// Events repeat, cancel others and themselves, and schedule more while they run, loud and quiet
// mixed.
TEST(ClockTest, ALongRandomMixRunsInTheOrderOfAPlainList) {
    struct Pending {
        Nanos at;
        std::uint64_t seq;
        Nanos period;
    };
    // What a run sees: (event, time) in the order they ran.
    using Log = std::vector<std::pair<int, Nanos>>;
    // The events' deeds, the same for both: a function of the event's number, its count of runs
    // and the time.
    struct Deeds {
        std::function<void(int, Nanos, Nanos, bool)> schedule;  // event, at, period (0: once), quiet
        std::function<void(int)> cancel;
        std::function<void(int, Nanos)> setAlarm;  // alarm 0 or 1, at
        int next = 0;
        int cap = 3000;  // events in all
        bool cancels = true;
        bool alarms = false;
        Nanos shortest = 4;  // the shortest period an event may add
        std::map<int, int> runs;
        std::map<int, bool> quiet;
        void add(int ev, Nanos at, Nanos period, bool q) {
            quiet[ev] = q;
            schedule(ev, at, period, q);
        }
        void act(int ev, Nanos now, Log& log) {
            log.emplace_back(ev, now);
            const int n = ++runs[ev];
            const unsigned h = static_cast<unsigned>(ev * 2654435761u + n * 40503u);
            // What a quiet event schedules is quiet too, and it sets no alarm.
            if (h % 5 == 0 && next < cap) add(next++, now + h % 7, 0, quiet[ev] || h % 3 == 0);
            if (h % 11 == 0 && next < cap)
                add(next++, now + h % 13, shortest + h % 17, quiet[ev] || h % 2 == 0);
            if (cancels && h % 17 == 0) cancel(static_cast<int>(h % static_cast<unsigned>(next + 1)));
            if (cancels && h % 23 == 0) cancel(ev);
            if (alarms && !quiet[ev] && h % 7 == 1) setAlarm(static_cast<int>(h / 7 % 2), now + h % 11);
        }
        // An alarm's ring: it may set itself again, or schedule.
        void ring(int alarm, Nanos now, Log& log) {
            log.emplace_back(-1 - alarm, now);
            const int n = ++runs[-1 - alarm];
            const unsigned h = static_cast<unsigned>(alarm * 97u + n * 40503u) * 2654435761u;
            if (h % 3 == 0) setAlarm(alarm, now + h % 9);
            if (h % 5 == 0 && next < cap) add(next++, now + h % 6, 0, h % 2 == 0);
        }
    };

    // Few distinct times, with many ties; times spread out, with repeating events of many
    // periods, whose next runs land anywhere among the others; and two or three repeating
    // events of short periods that tie often, with a few more at most and no cancels, so that
    // each queue holds one to three entries, the heaps a repeating event's next run is put
    // right in place in.
    // With alarms set by loud events and by alarms, one of them tying with the events often.
    // The clock keeps its repeating event of the shortest period apart (each mix has one, and
    // shorter ones come and go), so that one's runs tie with the queued events and alarms, are
    // cancelled from inside and outside, and lose its place to a shorter one.
    struct Mix {
        int count;
        Nanos spread;
        int repeatEvery;
        Nanos period, periodSpread;
        Nanos end;
        int cap;
        bool cancels;
        bool alarms = false;
        Nanos shortest = 4;
    };
    for (const Mix mix : {Mix{400, 40, 4, 3, 20, 250, 3000, true},
                          Mix{60, 2000, 2, 5, 300, 20000, 3000, true},
                          Mix{2, 3, 1, 2, 3, 20000, 3, false}, Mix{3, 4, 1, 2, 4, 20000, 5, false},
                          Mix{3, 4, 1, 3, 2, 20000, 4, false},
                          Mix{40, 30, 2, 6, 12, 1500, 3000, true, true, 2},
                          Mix{8, 12, 1, 3, 9, 8000, 60, false, true, 3},
                          Mix{5, 5, 1, 1, 4, 6000, 300, true, true, 1}}) {
        SCOPED_TRACE(::testing::Message() << mix.count << " events over " << mix.spread << " ns"
                                          << (mix.alarms ? ", alarms" : ""));
        Log clockLog, listLog;
        std::mt19937_64 rng(7);
        std::vector<std::tuple<int, Nanos, Nanos, bool>> initial;
        for (int i = 0; i < mix.count; ++i)
            initial.emplace_back(
                i, static_cast<Nanos>(rng() % mix.spread),
                i % mix.repeatEvery == 0 ? mix.period + static_cast<Nanos>(rng() % mix.periodSpread) : 0,
                rng() % 2 == 0);
        std::vector<Nanos> stops;
        for (Nanos t = 0; t < mix.end; t += static_cast<Nanos>(rng() % 9)) stops.push_back(t);

        auto deeds = [&mix](Deeds& d) {
            d.next = mix.count;
            d.cap = mix.cap;
            d.cancels = mix.cancels;
            d.alarms = mix.alarms;
            d.shortest = mix.shortest;
        };
        {
            Clock clock;
            Deeds d;
            deeds(d);
            std::map<int, Clock::EventId> ids;
            d.schedule = [&](int ev, Nanos at, Nanos period, bool quiet) {
                const auto reach = quiet ? Clock::Reach::Quiet : Clock::Reach::Registers;
                auto fn = [&, ev] { d.act(ev, clock.now(), clockLog); };
                ids[ev] = period > 0 ? clock.every(at, period, fn, reach) : clock.schedule(at, fn, reach);
            };
            d.cancel = [&](int ev) {
                if (ids.count(ev)) clock.cancel(ids[ev]);
            };
            std::vector<std::pair<int, Nanos>> unused;
            NoteAlarm a0(clock, unused, 0), a1(clock, unused, 1);
            NoteAlarm* alarms[] = {&a0, &a1};
            for (int k = 0; k < 2; ++k) alarms[k]->then = [&, k] { d.ring(k, clock.now(), clockLog); };
            d.setAlarm = [&](int k, Nanos at) { clock.setAlarm(*alarms[k], at); };
            for (const auto& [ev, at, period, quiet] : initial) d.add(ev, at, period, quiet);
            for (Nanos t : stops) clock.advanceTo(t);
        }
        {
            Deeds d;
            deeds(d);
            std::map<int, Pending> pending;  // alarm k under the key -1 - k
            std::uint64_t seq = 0;
            d.schedule = [&](int ev, Nanos at, Nanos period, bool) { pending[ev] = {at, seq++, period}; };
            d.cancel = [&](int ev) { pending.erase(ev); };
            d.setAlarm = [&](int k, Nanos at) { pending[-1 - k] = {at, seq++, 0}; };
            for (const auto& [ev, at, period, quiet] : initial) d.add(ev, at, period, quiet);
            Nanos now = 0;
            for (Nanos t : stops) {
                for (;;) {
                    auto first = pending.end();
                    for (auto it = pending.begin(); it != pending.end(); ++it)
                        if (first == pending.end() || it->second.at < first->second.at ||
                            (it->second.at == first->second.at && it->second.seq < first->second.seq))
                            first = it;
                    if (first == pending.end() || first->second.at > t) break;
                    const int ev = first->first;
                    now = std::max(now, first->second.at);
                    if (first->second.period > 0)
                        first->second = {first->second.at + first->second.period, seq++, first->second.period};
                    else
                        pending.erase(first);
                    if (ev < 0)
                        d.ring(-1 - ev, now, listLog);
                    else
                        d.act(ev, now, listLog);
                }
                now = std::max(now, t);
            }
        }
        EXPECT_GT(clockLog.size(), 5000u) << clockLog.size();
        EXPECT_EQ(clockLog, listLog);
    }
}

// The bus's fast path asks advanceIfIdle before every access: it may move time alone only when no
// event or alarm falls due on the way, and must then leave the clock as advance would. A random
// mix of loud and quiet events, repeating ones, alarms set, moved and cleared from outside and
// from events, events scheduled while others run and events that throw, stepped through by
// accesses of a few ns, is run twice: once as the bus does (advanceIfIdle, else advance) and once
// by advance alone. Both must run the same things at the same times; every idle step must have
// had nothing due, and (with no cancellations, and not right after a throw) every step with
// nothing due must be idle.
TEST(ClockTest, AnAccessMovesTimeAloneExactlyWhenNothingFallsDueOnTheWay) {
    using Log = std::vector<std::pair<int, Nanos>>;
    struct Run {
        Log log;
        std::size_t idle = 0, busy = 0, throws = 0;
    };
    auto fly = [](std::uint64_t seed, bool useIdle, bool cancels, Run& run) {
        Clock clock;
        std::mt19937_64 rng(seed);
        std::vector<std::pair<int, Nanos>> rang;
        NoteAlarm a(clock, rang, 1), b(clock, rang, 2);
        std::vector<Clock::EventId> ids;
        std::vector<bool> quietOnes;
        int next = 0;
        std::function<void(int)> act;
        auto add = [&](Nanos at, bool repeat, bool quiet) {
            const int ev = next++;
            quietOnes.push_back(quiet);
            const auto reach = quiet ? Clock::Reach::Quiet : Clock::Reach::Registers;
            auto fn = [&, ev] { act(ev); };
            const Nanos period = 20 + static_cast<Nanos>(rng() % 200);
            ids.push_back(repeat ? clock.every(at, period, fn, reach) : clock.schedule(at, fn, reach));
        };
        act = [&](int ev) {
            run.log.emplace_back(ev, clock.now());
            const std::uint64_t h = rng();
            const Nanos now = clock.now();
            // What a quiet event schedules is quiet too, and it sets no alarm.
            const bool quiet = quietOnes[static_cast<std::size_t>(ev)];
            if (h % 4 == 0 && next < 300)
                add(now + static_cast<Nanos>(h % 9), h % 9 == 0, quiet || h % 7 == 0);
            if (!quiet && h % 5 == 1) clock.setAlarm(h % 2 ? a : b, now + static_cast<Nanos>(h % 30));
            if (h % 499 == 3) throw StopRun{"a fault"};
        };
        a.then = [&] { run.log.emplace_back(-1, clock.now()); };
        b.then = [&] {
            run.log.emplace_back(-2, clock.now());
            if (rng() % 2) clock.setAlarm(a, clock.now() + 7);
        };
        for (int i = 0; i < 12; ++i) add(static_cast<Nanos>(rng() % 200), i % 3 == 0, i % 2 == 1);
        bool threw = false;  // an event that throws leaves the clock busy until the next advance
        for (int step = 0; step < 20000; ++step) {
            const std::uint64_t h = rng();
            if (h % 61 == 0) clock.setAlarm(a, clock.now() + static_cast<Nanos>(h % 50));
            if (h % 67 == 0) clock.clearAlarm(b);
            if (h % 71 == 0) clock.setAlarm(b, clock.now() + static_cast<Nanos>(h % 20));
            if (cancels && h % 53 == 0 && !ids.empty()) clock.cancel(ids[h % ids.size()]);
            if (h % 89 == 0 && next < 300) add(clock.now() + static_cast<Nanos>(h % 100), false, h % 2);
            const Nanos delta = static_cast<Nanos>(h >> 40) % 8;
            const Nanos before = clock.now();
            const bool due = clock.nextEventTime() <= before + delta;
            try {
                if (useIdle && clock.advanceIfIdle(delta)) {
                    ++run.idle;
                    EXPECT_FALSE(due) << "step " << step << " at " << before;
                    EXPECT_EQ(clock.now(), before + delta);
                    continue;
                }
                if (useIdle) {
                    ++run.busy;
                    EXPECT_EQ(clock.now(), before);
                    if (!cancels && !threw) {
                        EXPECT_TRUE(due) << "step " << step << " at " << before;
                    }
                }
                threw = false;
                clock.advance(delta);
            } catch (const StopRun&) {
                ++run.throws;
                threw = true;
            }
        }
        run.log.emplace_back(-9, clock.now());
    };
    for (const std::uint64_t seed : {1u, 2u, 3u}) {
        for (const bool cancels : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "seed " << seed << (cancels ? ", cancels" : ""));
            Run withIdle, plain;
            fly(seed, true, cancels, withIdle);
            fly(seed, false, cancels, plain);
            EXPECT_EQ(withIdle.log, plain.log);
            EXPECT_EQ(withIdle.throws, plain.throws);
            // The mix must have exercised both answers, and faults.
            EXPECT_GT(withIdle.idle, 5000u);
            EXPECT_GT(withIdle.busy, 5000u);
            EXPECT_GT(withIdle.throws, 10u);
        }
    }
}

class Register : public Device {
public:
    std::uint32_t value = 7;
    Nanos stable = 0;
    std::uint32_t read(std::uint32_t) override { return value; }
    void write(std::uint32_t, std::uint32_t v) override { value = v; }
    Nanos stableUntil(std::uint32_t, Nanos now) override { return stable > now ? stable : now; }
    bool passes = false;  // asks the bus to watch the reads that enter it
    bool statusPasses() const override { return passes; }
};

TEST(BusTest, DecodesChargesAccessTimeAndReadsUnmappedAsZero) {
    Clock clock;
    Bus bus(clock, 50);
    Register reg;
    bus.map(0x1000, 0x100, reg, "reg");
    int reported = 0;
    bus.onUnmapped = [&](std::uint32_t addr, bool) {
        EXPECT_TRUE(addr == 0x2000u || addr == 0x40u || addr == 0x44u) << addr;
        ++reported;
    };
    bus.write(0x1004, 42);
    EXPECT_EQ(bus.read(0x1004), 42u);
    EXPECT_EQ(bus.read(0x2000), 0u);
    EXPECT_EQ(bus.read(0x2000), 0u);  // again, as a poll would
    EXPECT_EQ(bus.read(0x40), 0u);    // in the first block, which nothing has been cached for
    bus.write(0x44, 1);
    EXPECT_EQ(reported, 4);
    EXPECT_EQ(clock.now(), 300);
}

// The bus keeps its top byte address unmapped (it stands for "no read" after a write): a region
// that would take it in is refused, and a read of it, after a write or after itself, is an
// unmapped read as any other.
TEST(BusTest, TheTopAddressIsNeverMappedAndReadsAsUnmapped) {
    Clock clock;
    Bus bus(clock, 50);
    Register reg, top;
    bus.map(0x1000, 0x100, reg, "reg");
    EXPECT_THROW(bus.map(0xFFFFFF00u, 0x100, top, "top"), std::invalid_argument);
    EXPECT_THROW(bus.map(0xFFFFFFFFu, 1, top, "last"), std::invalid_argument);
    bus.map(0xFFFFFF00u, 0xFF, top, "below-top");  // ends just short of it
    top.value = 9;
    std::vector<std::uint32_t> reported;
    bus.onUnmapped = [&](std::uint32_t addr, bool) { reported.push_back(addr); };
    bus.write(0x1000, 5);
    EXPECT_EQ(bus.read(0xFFFFFFFFu), 0u);
    EXPECT_EQ(bus.read(0xFFFFFFFFu), 0u);
    EXPECT_EQ(bus.read(0xFFFFFFFEu), 9u);
    bus.write(0xFFFFFFFEu, 3);
    EXPECT_EQ(bus.read(0xFFFFFFFFu), 0u);
    EXPECT_EQ(bus.read(0x1000), 5u);
    EXPECT_EQ(reported, (std::vector<std::uint32_t>{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}));
    EXPECT_EQ(clock.now(), 7 * 50);
    EXPECT_EQ(bus.reads(), 5u);
}

// Regions smaller than the bus's 256-byte lookup blocks, alone in a block or with another and
// gaps between: whichever address is read first, every address decodes to its own region or to
// none.
TEST(BusTest, RegionsSmallerThanABlockDecodeOnlyTheirOwnAddresses) {
    struct Case {
        bool second;  // a second region in the same block
        std::vector<std::uint32_t> order;
    };
    const Case cases[] = {
        {false, {0x1004, 0x1014, 0x1030, 0x1000, 0x10FC}},
        {false, {0x1020, 0x100C, 0x1010}},
        {true, {0x1004, 0x1014, 0x1044, 0x1030, 0x1000, 0x104C}},
        {true, {0x1044, 0x1050, 0x1004, 0x1010, 0x1048, 0x1020}},
    };
    for (const Case& c : cases) {
        Clock clock;
        Bus bus(clock, 50);
        Register a, b;
        a.value = 1;
        b.value = 2;
        bus.map(0x1000, 0x10, a, "a");
        if (c.second) bus.map(0x1040, 0x10, b, "b");
        auto owner = [&](std::uint32_t addr) {
            return addr - 0x1000 < 0x10 ? 1u : c.second && addr - 0x1040 < 0x10 ? 2u : 0u;
        };
        std::size_t unmapped = 0;
        bus.onUnmapped = [&](std::uint32_t addr, bool) {
            EXPECT_EQ(owner(addr), 0u) << std::hex << addr;
            ++unmapped;
        };
        std::size_t gaps = 0;
        for (int round = 0; round < 2; ++round) {
            for (std::uint32_t addr : c.order) {
                EXPECT_EQ(bus.read(addr), owner(addr)) << std::hex << addr;
                if (owner(addr) == 0) ++gaps;
            }
        }
        EXPECT_EQ(unmapped, gaps);
    }
}

// An event due by an access's instant runs before the access, one due later after it, whichever
// path the access takes: the device of the access before, another one in a block seen before, a
// block not seen yet, a poll, a write.
TEST(BusTest, AnAccessRunsTheEventsDueByItsInstantFirst) {
    struct Case {
        std::string name;
        std::vector<std::uint32_t> before;  // reads before the one that meets the event
        std::uint32_t addr;
        bool write;
    };
    const Case cases[] = {
        {"same device", {0x1000}, 0x1004, false},
        {"another device, block seen", {0x2000, 0x1000}, 0x2004, false},
        {"a block not seen yet", {0x1000}, 0x2004, false},
        {"a poll", {0x1004}, 0x1004, false},
        {"a write, same device", {0x1000}, 0x1004, true},
        {"a write, another device", {0x2000, 0x1000}, 0x2004, true},
    };
    for (const Case& c : cases) {
        for (const Nanos late : {Nanos{0}, Nanos{1}}) {
            SCOPED_TRACE(c.name + (late ? ", event 1 ns later" : ", event at its instant"));
            Clock clock;
            Bus bus(clock, 50);
            Register a, b;
            bus.map(0x1000, 0x100, a, "a");
            bus.map(0x2000, 0x100, b, "b");
            for (std::uint32_t addr : c.before) bus.read(addr);
            Register& target = c.addr < 0x2000 ? a : b;
            const Nanos at = clock.now() + 50 + late;
            clock.schedule(at, [&target] { target.value = 99; });
            if (c.write) {
                bus.write(c.addr, 5);
                // Due by the write: it ran before, and the write's value stays. Later: still to run.
                EXPECT_EQ(target.value, 5u);
                EXPECT_EQ(clock.nextEventTime(), late ? at : kNever);
            } else {
                EXPECT_EQ(bus.read(c.addr), late ? 7u : 99u);
                EXPECT_EQ(clock.nextEventTime(), late ? at : kNever);
            }
        }
    }
}

TEST(BusTest, UnmappedAccessEndsTheRunWhenFatal) {
    Clock clock;
    Bus bus(clock, 50);
    bus.onUnmapped = [](std::uint32_t, bool) {};
    bus.setUnmappedFatal(true);
    EXPECT_THROW(bus.read(0x3000), StopRun);
}

TEST(BusTest, PollSkipsToTheDevicesNextChangeButNotPastAnEvent) {
    Clock clock;
    Bus bus(clock, 50);
    Register reg;
    reg.stable = 10000;
    bus.map(0x1000, 0x100, reg, "reg");
    bool fired = false;
    clock.schedule(4000, [&] { fired = true; });
    bus.read(0x1000);  // first read: plain cost
    EXPECT_EQ(clock.now(), 50);
    bus.read(0x1000);  // a poll: jumps, but stops at the event
    EXPECT_EQ(clock.now(), 4000);
    EXPECT_TRUE(fired);
    bus.read(0x1000);
    EXPECT_EQ(clock.now(), 10000);
    bus.setClockSkipping(false);
    bus.read(0x1000);
    EXPECT_EQ(clock.now(), 10050);
}

// A read that enters the device from another (through the bus's cache of blocks seen) is a
// plain read, and the poll after it skips, whether or not the device has its entries watched.
TEST(BusTest, APollAfterAReadThatEntersTheDeviceSkipsAsAnyOther) {
    for (const bool passes : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "entries watched " << passes);
        Clock clock;
        Bus bus(clock, 50);
        Register reg, other;
        reg.passes = passes;
        reg.stable = 10025;
        reg.value = 3;
        bus.map(0x1000, 0x100, reg, "reg");
        bus.map(0x2000, 0x100, other, "other");
        bus.read(0x1000);
        bus.read(0x2000);  // both blocks are known now
        EXPECT_EQ(bus.read(0x1000), 3u);  // enters reg again
        EXPECT_EQ(clock.now(), 150);
        // A poll: to the first of its slots (200 + k x 50) at or after the change.
        EXPECT_EQ(bus.read(0x1000), 3u);
        EXPECT_EQ(clock.now(), 10050);
        EXPECT_EQ(bus.skipStats().changeJumps, 1u);
        EXPECT_EQ(bus.reads(), 4u);
    }
}

// A change or an event between two poll instants: the jump lands on the first instant a run
// without skipping would poll at, after it, so that every later poll keeps its phase.
TEST(BusTest, PollJumpLandsOnThePollInstantsOfARunWithoutSkipping) {
    struct Case {
        const char* name;
        Nanos stable;  // the register's next change
        Nanos event;   // the next clock event
        Nanos landing;
    };
    const Case cases[] = {
        {"change between two instants", 10007, 100000, 10050},
        {"change on an instant", 10050, 100000, 10050},
        {"event between two instants", 100000, 4321, 4350},
        {"change just after the plain read", 101, 100000, 150},
    };
    for (const Case& c : cases) {
        Clock clock;
        Bus bus(clock, 50);
        Register reg;
        reg.stable = c.stable;
        bus.map(0x1000, 0x100, reg, "reg");
        clock.schedule(c.event, [] {});
        bus.read(0x1000);  // at 50
        bus.read(0x1000);  // a poll: 100 without skipping, 100 + k x 50 with it
        EXPECT_EQ(clock.now(), c.landing) << c.name;
    }
}

}  // namespace
}  // namespace sim
