// Virtual time of one simulated flight: a nanosecond clock and the queue of timed events that the
// world, the peers and the device models put on it.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <cstddef>
#include <string>
#include <vector>

namespace sim {

using Nanos = std::int64_t;  // ns since power-up
constexpr Nanos kNs = 1;
constexpr Nanos kUs = 1000;
constexpr Nanos kMs = 1000 * kUs;
constexpr Nanos kSec = 1000 * kMs;
constexpr Nanos kNever = std::numeric_limits<Nanos>::max();

// Thrown from an event or a device to end the run from wherever the firmware is (end time reached,
// a fatal bus error, a platform assertion). The firmware holds no resources that need unwinding.
struct StopRun {
    std::string reason;
};

class Clock {
public:
    using EventId = std::uint64_t;

    // A device's one next change, kept beside the queue (a UART's character ending): setting it
    // costs no queue entry and no callable, for changes that come once per character. It rings
    // exactly where an event scheduled at the moment it was set would run: at its time, after
    // the events due earlier and after those at the same time that were scheduled before it.
    // An alarm may change registers (a poll's jump stops at it).
    class Alarm {
    public:
        virtual ~Alarm() = default;
        virtual void ring() = 0;
        Nanos at() const { return at_; }

    private:
        friend class Clock;
        Nanos at_ = kNever;
        std::uint64_t seq_ = 0;
    };
    // The clock keeps `alarm` until removeAlarm; it must outlive that.
    void addAlarm(Alarm& alarm);
    void removeAlarm(Alarm& alarm);
    // Rings once at `at` (a later set replaces it; at the next advance if not in the future).
    void setAlarm(Alarm& alarm, Nanos at) {
        assert(!inQuiet_ && "a quiet event set an alarm");
        alarm.at_ = at;
        alarm.seq_ = seq_++;
        if (at < alarmAt_) {
            alarmAt_ = at;
            firstAlarm_ = &alarm;
            if (at < dueAt_) dueAt_ = at;
        } else if (&alarm == firstAlarm_) {
            refreshAlarmAt();  // the first one moved later: another may be first now
        }
        // Otherwise the first stays first: due earlier, or at the same time and set before.
    }
    void clearAlarm(Alarm& alarm) {
        alarm.at_ = kNever;
        if (&alarm == firstAlarm_) refreshAlarmAt();
    }

    Nanos now() const { return now_; }

    // Moves time forward, running every event that falls due on the way, in time order (ties in
    // the order they were scheduled). Events may schedule further events.
    void advance(Nanos delta) { advanceTo(now_ + delta); }
    // advance(delta) when no event falls due on the way; otherwise false, and time stays (the
    // bus's fast path, which leaves running events to its slow one). Time never goes back:
    // delta >= 0.
    bool advanceIfIdle(Nanos delta) {
        assert(delta >= 0 && "time moved back");
        const Nanos t = now_ + delta;
        if (t < dueAt_) {
            now_ = t;
            return true;
        }
        return false;
    }
    void advanceTo(Nanos t) {
        // An event must not move time itself: events run at their own instant.
        assert(!inEvent_ && "an event advanced the clock");
        if (!reachIfIdle(t)) runEventsUpTo(t);
    }

    // Time of the earliest pending event or alarm, kNever if none.
    Nanos nextEventTime() {
        dropStale(queue_);
        dropStale(quiet_);
        return std::min({topAt(queue_), topAt(quiet_), alarmAt_, tickAt_});
    }
    // Time of the earliest pending event or alarm that may change what a register shows, kNever
    // if none: a poll may jump over the quiet events, which run at their own instants on the way.
    Nanos nextRegisterEventTime() {
        dropStale(queue_);
        return std::min({topAt(queue_), alarmAt_, tickQuiet_ ? kNever : tickAt_});
    }

    // What an event may touch. A quiet event changes nothing that a register of the board shows
    // (the world's physics: it reads the motor outputs and moves the body, and the sensors sample
    // the body lazily when read), and schedules only quiet events.
    enum class Reach { Registers, Quiet };

    // An event at `at` (runs at the next advance if `at` is not in the future).
    EventId schedule(Nanos at, std::function<void()> fn, Reach reach = Reach::Registers);
    // A repeating event: first at `first`, then every `period`.
    EventId every(Nanos first, Nanos period, std::function<void()> fn,
                  Reach reach = Reach::Registers);
    void cancel(EventId id);

    std::uint64_t eventsRun() const { return eventsRun_; }

private:
    // An event lives in a slot; its id carries the slot and the slot's generation, so a cancelled
    // or finished event is recognised by a generation mismatch with no lookup.
    struct Slot {
        Nanos period = 0;
        std::function<void()>* fn = nullptr;  // its place in fns_, which never moves
        std::uint32_t generation = 0;
        bool live = false;
        bool quiet = false;
    };
    struct Entry {
        Nanos at;
        std::uint64_t seq;
        std::uint32_t slot;
        std::uint32_t generation;
        // Due first: earlier, or at the same time and scheduled first. No two entries tie.
        bool before(const Entry& o) const { return at < o.at || (at == o.at && seq < o.seq); }
    };

    // A binary min-heap of entries. The order in which they leave it depends only on their keys,
    // which are unique, not on how the heap lays them out: replacing the top is a pop and a push.
    class Queue {
    public:
        bool empty() const { return v_.empty(); }
        const Entry& top() const { return v_.front(); }
        void push(const Entry& e);
        void pop();
        // pop() then push(e) in one pass down the heap: a repeating event's next run. Mostly it
        // is still due before both children of the top, and stays there; a heap of three or
        // fewer (the world's quiet events) is put right in place.
        void replaceTop(const Entry& e) {
            const std::size_t n = v_.size();
            if (n <= 3) {
                // The top's children have none: the earlier one comes up if it is due before e.
                std::size_t c = 1;
                if (n == 3 && v_[2].before(v_[1])) c = 2;
                if (n >= 2 && v_[c].before(e)) {
                    v_[0] = v_[c];
                    v_[c] = e;
                } else {
                    v_[0] = e;
                }
                return;
            }
            if (e.before(v_[1]) && e.before(v_[2])) {
                v_.front() = e;
                return;
            }
            siftDown(0, e);
        }

    private:
        void siftDown(std::size_t hole, const Entry& e);
        std::vector<Entry> v_;
    };

    bool current(const Entry& e) const {
        const Slot& s = slots_[e.slot];
        return s.live && s.generation == e.generation;
    }
    EventId add(Nanos first, Nanos period, std::function<void()>&& fn, Reach reach);
    // Entries go stale only by cancel(), so most calls have nothing to look at.
    void dropStale(Queue& q) {
        while (stale_ > 0 && !q.empty() && !current(q.top())) {
            q.pop();
            --stale_;
        }
    }
    static Nanos topAt(const Queue& q) { return q.empty() ? kNever : q.top().at; }
    void push(const Entry& e, bool quiet) {
        (quiet ? quiet_ : queue_).push(e);
        if (e.at < headAt_) headAt_ = e.at;
        if (e.at < dueAt_) dueAt_ = e.at;
    }
    // The common case of a register access: nothing falls due up to t, and time moves there.
    // headAt_ may be early (a cancelled event at the top), never late.
    bool reachIfIdle(Nanos t) {
        if (t < dueAt_) {
            if (t > now_) now_ = t;
            return true;
        }
        return false;
    }
    void runEventsUpTo(Nanos t);
    // Runs the ticker's next run (it is due first).
    void tick();
    // The repeating event `slot` (next run at `at`, key `seq`) becomes the ticker.
    void makeTicker(std::uint32_t slot, Nanos at, std::uint64_t seq);
    struct EventScope;
    void release(std::uint32_t slot);
    // Finds the alarm due first (ties: set first) and its time.
    void refreshAlarmAt();

    Nanos now_ = 0;
    Nanos headAt_ = kNever;  // at or before the earliest pending event
    // At or before every pending event and alarm, and min(headAt_, alarmAt_, tickAt_) whenever
    // the clock is between runs of events: an access asks it alone whether anything is due.
    Nanos dueAt_ = kNever;
    std::uint64_t seq_ = 0;
    std::uint64_t eventsRun_ = 0;
    bool inEvent_ = false;
    Queue queue_;  // events that may change registers
    Queue quiet_;  // quiet events
    std::vector<Slot> slots_;  // looked at on every access: kept small and contiguous
    // The functions, by slot; a deque keeps a running event's function in place while it
    // schedules others (each slot points to its own).
    std::deque<std::function<void()>> fns_;
    std::vector<std::uint32_t> freeSlots_;
    static constexpr std::uint32_t kNoSlot = 0xFFFFFFFFu;
    std::uint32_t running_ = kNoSlot;  // slot of the event being run
    bool runningReleased_ = false;     // done or cancelled while it ran: freed once it returns
    bool inQuiet_ = false;             // a quiet event is running
    std::vector<Alarm*> alarms_;
    Nanos alarmAt_ = kNever;  // the earliest alarm's time
    Alarm* firstAlarm_ = nullptr;  // the alarm due first (ties: set first), nullptr if none
    std::uint64_t stale_ = 0;  // cancelled events whose entries are still queued
    // The ticker: the repeating event of the shortest period (the world's physics step) kept
    // out of the queues, its next run's time and key in these fields, so that running it while
    // it is due before everything else takes neither a pass over a heap nor a choice between
    // them. It is a slot like any other (cancel, the running event's bookkeeping), and its
    // key comes from the same sequence, so it runs where it would in a queue.
    Nanos tickAt_ = kNever;
    std::uint64_t tickSeq_ = 0;
    Nanos tickPeriod_ = 0;
    std::function<void()>* tickFn_ = nullptr;
    std::uint32_t tickSlot_ = kNoSlot;
    bool tickQuiet_ = false;
};

}  // namespace sim
