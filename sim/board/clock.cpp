// Event queue of the virtual clock.
#include "sim/board/clock.h"

#include <cassert>
#include <utility>
#include <vector>

namespace sim {

void Clock::release(std::uint32_t slot) {
    Slot& s = slots_[slot];
    s.live = false;
    s.fn = nullptr;
    ++s.generation;
    freeSlots_.push_back(slot);
}

void Clock::addAlarm(Alarm& alarm) {
    alarms_.push_back(&alarm);
}

void Clock::removeAlarm(Alarm& alarm) {
    std::erase(alarms_, &alarm);
    refreshAlarmAt();
}

void Clock::refreshAlarmAt() {
    alarmAt_ = kNever;
    for (const Alarm* a : alarms_)
        if (a->at_ < alarmAt_) alarmAt_ = a->at_;
}

Clock::Alarm* Clock::firstAlarm() const {
    Alarm* first = nullptr;
    for (Alarm* a : alarms_) {
        if (a->at_ == kNever) continue;
        if (!first || a->at_ < first->at_ || (a->at_ == first->at_ && a->seq_ < first->seq_))
            first = a;
    }
    return first;
}

void Clock::runEventsUpTo(Nanos t) {
    // An event must not move time itself: events run at their own instant.
    assert(!inEvent_ && "an event advanced the clock");
    for (;;) {
        dropStale();
        const bool queued = !queue_.empty() && queue_.top().at <= t;
        if (alarmAt_ <= t) {
            // An alarm rings first when it is due before the queue's next event, or at the same
            // instant but set before that event was scheduled.
            Alarm* a = firstAlarm();
            if (a && a->at_ <= t &&
                (!queued || a->at_ < queue_.top().at ||
                 (a->at_ == queue_.top().at && a->seq_ < queue_.top().seq))) {
                if (a->at_ > now_) now_ = a->at_;
                a->at_ = kNever;
                refreshAlarmAt();
                ++eventsRun_;
                inEvent_ = true;
                struct Reset {
                    bool& flag;
                    ~Reset() { flag = false; }
                } reset{inEvent_};
                a->ring();
                continue;
            }
        }
        if (!queued) break;
        const Entry e = queue_.top();
        queue_.pop();
        if (e.at > now_) now_ = e.at;
        Slot& slot = slots_[e.slot];
        std::function<void()> fn;
        if (slot.period > 0) {
            fn = slot.fn;  // kept for the next repetition
            queue_.push({e.at + slot.period, seq_++, e.slot, e.generation});
        } else {
            fn = std::move(slot.fn);
            release(e.slot);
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
    return add(at, 0, std::move(fn));
}

Clock::EventId Clock::every(Nanos first, Nanos period, std::function<void()> fn) {
    assert(period > 0);
    return add(first, period, std::move(fn));
}

Clock::EventId Clock::add(Nanos first, Nanos period, std::function<void()> fn) {
    std::uint32_t slot;
    if (!freeSlots_.empty()) {
        slot = freeSlots_.back();
        freeSlots_.pop_back();
    } else {
        slot = static_cast<std::uint32_t>(slots_.size());
        slots_.emplace_back();
    }
    Slot& s = slots_[slot];
    s.fn = std::move(fn);
    s.period = period;
    s.live = true;
    queue_.push({first, seq_++, slot, s.generation});
    return (static_cast<EventId>(s.generation) << 32) | slot;
}

void Clock::cancel(EventId id) {
    const auto slot = static_cast<std::uint32_t>(id & 0xFFFFFFFFu);
    const auto generation = static_cast<std::uint32_t>(id >> 32);
    if (slot < slots_.size() && slots_[slot].live && slots_[slot].generation == generation) {
        release(slot);
    }
}

}  // namespace sim
