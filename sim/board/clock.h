// Virtual time of one simulated flight: a nanosecond clock and the queue of timed events that the
// world, the peers and the device models put on it.
#pragma once

#include <cassert>
#include <cstdint>
#include <functional>
#include <limits>
#include <queue>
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
        const Nanos before = alarm.at_;
        alarm.at_ = at;
        alarm.seq_ = seq_++;
        if (at <= alarmAt_) {
            alarmAt_ = at;
        } else if (before == alarmAt_) {
            refreshAlarmAt();
        }
    }
    void clearAlarm(Alarm& alarm) {
        alarm.at_ = kNever;
        refreshAlarmAt();
    }

    Nanos now() const { return now_; }

    // Moves time forward, running every event that falls due on the way, in time order (ties in
    // the order they were scheduled). Events may schedule further events.
    void advance(Nanos delta) { advanceTo(now_ + delta); }
    void advanceTo(Nanos t) {
        // An event must not move time itself: events run at their own instant.
        assert(!inEvent_ && "an event advanced the clock");
        // The common case of a register access: nothing falls due on the way.
        dropStale();
        if ((queue_.empty() || queue_.top().at > t) && alarmAt_ > t) {
            if (t > now_) now_ = t;
            return;
        }
        runEventsUpTo(t);
    }

    // Time of the earliest pending event or alarm, kNever if none.
    Nanos nextEventTime() {
        dropStale();
        const Nanos queued = queue_.empty() ? kNever : queue_.top().at;
        return queued < alarmAt_ ? queued : alarmAt_;
    }

    // An event at `at` (runs at the next advance if `at` is not in the future).
    EventId schedule(Nanos at, std::function<void()> fn);
    // A repeating event: first at `first`, then every `period`.
    EventId every(Nanos first, Nanos period, std::function<void()> fn);
    void cancel(EventId id);

    std::uint64_t eventsRun() const { return eventsRun_; }

private:
    // An event lives in a slot; its id carries the slot and the slot's generation, so a cancelled
    // or finished event is recognised by a generation mismatch with no lookup.
    struct Slot {
        std::function<void()> fn;
        Nanos period = 0;
        std::uint32_t generation = 0;
        bool live = false;
    };
    struct Entry {
        Nanos at;
        std::uint64_t seq;
        std::uint32_t slot;
        std::uint32_t generation;
        bool operator>(const Entry& o) const { return at != o.at ? at > o.at : seq > o.seq; }
    };

    bool current(const Entry& e) const {
        const Slot& s = slots_[e.slot];
        return s.live && s.generation == e.generation;
    }
    EventId add(Nanos first, Nanos period, std::function<void()> fn);
    void dropStale() {
        while (!queue_.empty() && !current(queue_.top())) queue_.pop();
    }
    void runEventsUpTo(Nanos t);
    void release(std::uint32_t slot);
    void refreshAlarmAt();
    // The alarm due first (ties: set first), nullptr if none is set.
    Alarm* firstAlarm() const;

    Nanos now_ = 0;
    std::uint64_t seq_ = 0;
    std::uint64_t eventsRun_ = 0;
    bool inEvent_ = false;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue_;
    std::vector<Slot> slots_;
    std::vector<std::uint32_t> freeSlots_;
    std::vector<Alarm*> alarms_;
    Nanos alarmAt_ = kNever;  // the earliest alarm's time
};

}  // namespace sim
