// Event queue of the virtual clock.
#include "sim/board/clock.h"

#include <algorithm>
#include <cassert>
#include <utility>
#include <vector>

namespace sim {

void Clock::Queue::push(const Entry& e) {
    std::size_t hole = v_.size();
    v_.emplace_back();
    while (hole > 0) {
        const std::size_t parent = (hole - 1) / 2;
        if (!e.before(v_[parent])) break;
        v_[hole] = v_[parent];
        hole = parent;
    }
    v_[hole] = e;
}

void Clock::Queue::pop() {
    const Entry last = v_.back();
    v_.pop_back();
    if (!v_.empty()) siftDown(0, last);
}

// Puts e where the hole is, or lower: the hole moves down past every child due before e.
void Clock::Queue::siftDown(std::size_t hole, const Entry& e) {
    const std::size_t n = v_.size();
    for (;;) {
        std::size_t child = 2 * hole + 1;
        if (child >= n) break;
        if (child + 1 < n && v_[child + 1].before(v_[child])) ++child;
        if (!v_[child].before(e)) break;
        v_[hole] = v_[child];
        hole = child;
    }
    v_[hole] = e;
}

void Clock::release(std::uint32_t slot) {
    Slot& s = slots_[slot];
    s.live = false;
    ++s.generation;
    if (slot == running_) {
        // The event is running (it finished, or a repeating one cancelled itself): its function
        // is freed once it returns.
        runningReleased_ = true;
        return;
    }
    *s.fn = nullptr;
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
    firstAlarm_ = nullptr;
    for (Alarm* a : alarms_) {
        if (a->at_ == kNever) continue;
        if (!firstAlarm_ || a->at_ < alarmAt_ || (a->at_ == alarmAt_ && a->seq_ < firstAlarm_->seq_)) {
            alarmAt_ = a->at_;
            firstAlarm_ = a;
        }
    }
    dueAt_ = std::min({headAt_, alarmAt_, tickAt_});
}

// Whatever an event or alarm does, once it returns (or throws) the clock is out of it again, and
// the slot of an event that is done is free.
struct Clock::EventScope {
    Clock& clock;
    ~EventScope() {
#ifndef NDEBUG
        clock.inEvent_ = false;
        clock.inQuiet_ = false;
#endif
        if (clock.runningReleased_) {
            clock.runningReleased_ = false;
            *clock.slots_[clock.running_].fn = nullptr;
            clock.freeSlots_.push_back(clock.running_);
        }
        clock.running_ = kNoSlot;
    }
};

void Clock::tick() {
    const Nanos at = tickAt_;
    if (at > now_) now_ = at;
    // The next run takes its key first, as a queued repeating event's does.
    tickAt_ = at + tickPeriod_;
    tickSeq_ = seq_++;
    ++eventsRun_;
#ifndef NDEBUG
    inEvent_ = true;
    inQuiet_ = tickQuiet_;
#endif
    running_ = tickSlot_;
    runningReleased_ = false;
    const EventScope scope{*this};
    (*tickFn_)();
}

void Clock::runEventsUpTo(Nanos t) {
    // An event must not move time itself: events run at their own instant.
    assert(!inEvent_ && "an event advanced the clock");
    for (;;) {
        if (tickAt_ <= t) {
            // headAt_ and alarmAt_ are at or before everything else: the ticker is first.
            if (tickAt_ < headAt_ && tickAt_ < alarmAt_) {
                tick();
                continue;
            }
        } else if (headAt_ > t && alarmAt_ > t) {
            break;  // nothing due by t
        }
        dropStale(queue_);
        dropStale(quiet_);
        // The earliest of the heads and the ticker, ties in scheduling order as in one queue.
        Queue* q = queue_.empty() || (!quiet_.empty() && quiet_.top().before(queue_.top()))
                       ? &quiet_
                       : &queue_;
        const Entry* head = q->empty() ? nullptr : &q->top();
        // headAt_ stayed a lower bound on the way (what ran was due, what events scheduled
        // lowered it): now it is exact again.
        headAt_ = head ? head->at : kNever;
        const bool tickFirst =
            tickAt_ < headAt_ || (tickAt_ == headAt_ && tickAt_ != kNever && tickSeq_ < head->seq);
        const Nanos at = tickFirst ? tickAt_ : headAt_;
        const std::uint64_t seq = tickFirst ? tickSeq_ : (head ? head->seq : 0);
        const bool queued = at <= t;
        if (alarmAt_ <= t) {
            // An alarm rings first when it is due before the next event, or at the same
            // instant but set before that event was scheduled.
            Alarm* a = firstAlarm_;
            if (a && a->at_ <= t && (!queued || a->at_ < at || (a->at_ == at && a->seq_ < seq))) {
                if (a->at_ > now_) now_ = a->at_;
                a->at_ = kNever;
                refreshAlarmAt();
                ++eventsRun_;
#ifndef NDEBUG
                inEvent_ = true;
#endif
                const EventScope scope{*this};
                a->ring();
                continue;
            }
        }
        if (!queued) break;
        if (tickFirst) {
            tick();
            continue;
        }
        const Entry e = *head;
        if (e.at > now_) now_ = e.at;
        Slot& slot = slots_[e.slot];
        std::function<void()>& fn = *slot.fn;
        ++eventsRun_;
#ifndef NDEBUG
        // What the assertions on the way check (an event that advances the clock, a quiet one
        // that schedules a loud one or sets an alarm).
        inEvent_ = true;
        inQuiet_ = slot.quiet;
#endif
        running_ = e.slot;
        runningReleased_ = false;
        const EventScope scope{*this};
        if (slot.period > 0) {
            // The next repetition is queued first, as it always was, so that what the event
            // schedules comes after it in ties.
            q->replaceTop({e.at + slot.period, seq_++, e.slot, e.generation});
        } else {
            q->pop();
            release(e.slot);  // done: cancelling it from inside changes nothing
        }
        // In place: the deque keeps the function where it is while it schedules others.
        fn();
    }
    dueAt_ = std::min({headAt_, alarmAt_, tickAt_});
    if (t > now_) now_ = t;
}

Clock::EventId Clock::schedule(Nanos at, std::function<void()> fn, Reach reach) {
    return add(at, 0, std::move(fn), reach);
}

Clock::EventId Clock::every(Nanos first, Nanos period, std::function<void()> fn, Reach reach) {
    assert(period > 0);
    return add(first, period, std::move(fn), reach);
}

Clock::EventId Clock::add(Nanos first, Nanos period, std::function<void()>&& fn, Reach reach) {
    // A poll may already have jumped past a quiet event's instant: what it schedules must not
    // change registers either.
    assert(!(inQuiet_ && reach == Reach::Registers) && "a quiet event scheduled a loud one");
    std::uint32_t slot;
    if (!freeSlots_.empty()) {
        slot = freeSlots_.back();
        freeSlots_.pop_back();
    } else {
        slot = static_cast<std::uint32_t>(slots_.size());
        slots_.emplace_back().fn = &fns_.emplace_back();
    }
    Slot& s = slots_[slot];
    *s.fn = std::move(fn);
    s.period = period;
    s.live = true;
    s.quiet = reach == Reach::Quiet;
    if (period > 0 && (tickSlot_ == kNoSlot || period < tickPeriod_)) {
        // The shortest period is the one run most often: it takes the ticker's place, and the
        // one there goes to its queue with the key it has.
        if (tickSlot_ != kNoSlot)
            push({tickAt_, tickSeq_, tickSlot_, slots_[tickSlot_].generation}, tickQuiet_);
        makeTicker(slot, first, seq_++);
    } else {
        push({first, seq_++, slot, s.generation}, s.quiet);
    }
    return (static_cast<EventId>(s.generation) << 32) | slot;
}

void Clock::makeTicker(std::uint32_t slot, Nanos at, std::uint64_t seq) {
    const Slot& s = slots_[slot];
    tickSlot_ = slot;
    tickAt_ = at;
    tickSeq_ = seq;
    tickPeriod_ = s.period;
    tickFn_ = s.fn;
    tickQuiet_ = s.quiet;
    if (at < dueAt_) dueAt_ = at;
}

void Clock::cancel(EventId id) {
    const auto slot = static_cast<std::uint32_t>(id & 0xFFFFFFFFu);
    const auto generation = static_cast<std::uint32_t>(id >> 32);
    if (slot < slots_.size() && slots_[slot].live && slots_[slot].generation == generation) {
        if (slot == tickSlot_) {
            tickSlot_ = kNoSlot;
            tickAt_ = kNever;
        } else {
            ++stale_;  // its entry stays queued until it comes to the top
        }
        release(slot);
    }
}

}  // namespace sim
