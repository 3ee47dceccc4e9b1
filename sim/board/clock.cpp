// Event queue of the virtual clock.
#include "sim/board/clock.h"

#include <cassert>
#include <utility>

namespace sim {

void Clock::dropCancelled() {
    while (!queue_.empty() && !pending_.count(queue_.top().id)) queue_.pop();
}

Nanos Clock::nextEventTime() {
    dropCancelled();
    return queue_.empty() ? kNever : queue_.top().at;
}

void Clock::advanceTo(Nanos t) {
    // An event must not move time itself: events run at their own instant.
    assert(!inEvent_ && "an event advanced the clock");
    for (;;) {
        dropCancelled();
        if (queue_.empty() || queue_.top().at > t) break;
        Entry e = queue_.top();
        queue_.pop();
        auto it = pending_.find(e.id);
        if (e.at > now_) now_ = e.at;
        std::function<void()> fn;
        if (it->second.period > 0) {
            fn = it->second.fn;  // keep it for the next repetition
            queue_.push({e.at + it->second.period, seq_++, e.id});
        } else {
            fn = std::move(it->second.fn);
            pending_.erase(it);
        }
        ++eventsRun_;
        inEvent_ = true;
        struct Reset {
            bool& flag;
            ~Reset() { flag = false; }
        } reset{inEvent_};
        fn();
    }
    if (t > now_) now_ = t;
}

Clock::EventId Clock::schedule(Nanos at, std::function<void()> fn) {
    EventId id = nextId_++;
    pending_.emplace(id, Pending{std::move(fn), 0});
    queue_.push({at, seq_++, id});
    return id;
}

Clock::EventId Clock::every(Nanos first, Nanos period, std::function<void()> fn) {
    assert(period > 0);
    EventId id = nextId_++;
    pending_.emplace(id, Pending{std::move(fn), period});
    queue_.push({first, seq_++, id});
    return id;
}

void Clock::cancel(EventId id) { pending_.erase(id); }

}  // namespace sim
