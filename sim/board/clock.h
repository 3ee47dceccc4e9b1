// Virtual time of one simulated flight: a nanosecond clock and the queue of timed events that the
// world, the peers and the device models put on it.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <queue>
#include <string>
#include <unordered_map>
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

    Nanos now() const { return now_; }

    // Moves time forward, running every event that falls due on the way, in time order (ties in
    // the order they were scheduled). Events may schedule further events.
    void advance(Nanos delta) { advanceTo(now_ + delta); }
    void advanceTo(Nanos t);

    // Time of the earliest pending event, kNever if none.
    Nanos nextEventTime();

    // An event at `at` (runs at the next advance if `at` is not in the future).
    EventId schedule(Nanos at, std::function<void()> fn);
    // A repeating event: first at `first`, then every `period`.
    EventId every(Nanos first, Nanos period, std::function<void()> fn);
    void cancel(EventId id);

    std::uint64_t eventsRun() const { return eventsRun_; }

private:
    struct Entry {
        Nanos at;
        std::uint64_t seq;
        EventId id;
        bool operator>(const Entry& o) const { return at != o.at ? at > o.at : seq > o.seq; }
    };
    struct Pending {
        std::function<void()> fn;
        Nanos period = 0;
    };

    void dropCancelled();

    Nanos now_ = 0;
    std::uint64_t seq_ = 0;
    EventId nextId_ = 1;
    std::uint64_t eventsRun_ = 0;
    bool inEvent_ = false;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue_;
    std::unordered_map<EventId, Pending> pending_;
};

}  // namespace sim
