// Global timer model. The count is derived from the virtual clock on every access, so nothing
// ticks between accesses and a long run costs no more than a short one.
#include "sim/board/global_timer.h"

#include <algorithm>

namespace sim {

GlobalTimer::GlobalTimer(Clock& clock, std::uint64_t hz)
    : clock_(clock), rate_(hz) {}

void GlobalTimer::rebase() {
    base_ = count();
    baseEdge_ = rate_.edgesUpTo(clock_.now());
}

void GlobalTimer::updateEvent() {
    if (!(control_ & kComparatorEnable)) return;
    const std::uint64_t now = count();
    if (now < comparator_) return;
    event_ = true;
    if ((control_ & kAutoIncrementEnable) && autoIncrement_ != 0) {
        // Every firing moves the comparator on by one step; step past the present count at once.
        comparator_ += ((now - comparator_) / autoIncrement_ + 1) * autoIncrement_;
    }
}

std::uint32_t GlobalTimer::read(std::uint32_t offset) {
    // The halves of the count, read several times an iteration: ahead of the rest, and with
    // nothing to save around a call.
    const auto ns = static_cast<std::uint64_t>(clock_.now());
    if ((offset & ~kCounterHigh) == kCounterLow && ns - 1 < lineReach_) {
        const std::uint64_t c = rate_.edgesWithinReach(ns) + lineOffset_;
        // The low half at offset 0, the high half at 4: a shift by 8 x offset.
        static_assert(kCounterLow == 0 && kCounterHigh == 4);
        return static_cast<std::uint32_t>(c >> (8 * offset));
    }
    return readOther(offset);
}

std::uint32_t GlobalTimer::readOther(std::uint32_t offset) {
    if ((offset & ~kCounterHigh) == kCounterLow) {
        const std::uint64_t c = count();
        return static_cast<std::uint32_t>(offset == kCounterLow ? c : c >> 32);
    }
    switch (offset) {
        case kControl:
            return control_;
        case kInterruptStatus:
            updateEvent();
            return event_ ? 1u : 0u;
        case kComparatorLow:
            updateEvent();
            return static_cast<std::uint32_t>(comparator_);
        case kComparatorHigh:
            updateEvent();
            return static_cast<std::uint32_t>(comparator_ >> 32);
        case kAutoIncrement:
            return autoIncrement_;
        default:
            return 0;
    }
}

void GlobalTimer::write(std::uint32_t offset, std::uint32_t value) {
    ++writes_;
    switch (offset) {
        case kCounterLow:
            // The counter takes writes only while it is stopped.
            if (!enabled()) base_ = (base_ & 0xFFFFFFFF00000000ull) | value;
            break;
        case kCounterHigh:
            if (!enabled())
                base_ = (base_ & 0xFFFFFFFFull) | (static_cast<std::uint64_t>(value) << 32);
            break;
        case kControl:
            updateEvent();
            rebase();
            control_ = value & 0xFF0F;
            prescale_ = prescale();
            byPrescale_ = FixedDivisor(prescale_);
            break;
        case kInterruptStatus:
            updateEvent();
            if (value & 1u) event_ = false;
            break;
        case kComparatorLow:
            comparator_ = (comparator_ & 0xFFFFFFFF00000000ull) | value;
            break;
        case kComparatorHigh:
            comparator_ = (comparator_ & 0xFFFFFFFFull) | (static_cast<std::uint64_t>(value) << 32);
            break;
        case kAutoIncrement:
            autoIncrement_ = value;
            break;
        default:
            break;
    }
    linear_ = enabled() && prescale_ == 1;
    lineOffset_ = base_ - baseEdge_;
    lineReach_ = linear_ ? rate_.reach() : 0;
}

Nanos GlobalTimer::timeOfCount(std::uint64_t count) const {
    if (count <= base_) return clock_.now();
    return rate_.timeOfEdge(baseEdge_ + (count - base_) * prescale());
}

Nanos GlobalTimer::stableUntil(std::uint32_t offset, Nanos now) {
    switch (offset) {
        case kCounterLow:
        case kCounterHigh:
            // A running count is a counter poll (countPasses), not a wait for a change.
            return enabled() ? now : kNever;
        case kInterruptStatus:
        case kComparatorLow:
        case kComparatorHigh:
            // These change by themselves only when the count reaches the comparator.
            if (!enabled() || !(control_ & kComparatorEnable)) return kNever;
            updateEvent();
            if (event_ && !((control_ & kAutoIncrementEnable) && autoIncrement_ != 0))
                return kNever;  // the flag is up and the comparator stays
            return std::max(now, timeOfCount(comparator_));
        default:
            return kNever;  // changes only through writes
    }
}

Device::Counting GlobalTimer::counting(std::uint32_t offset) const {
    return enabled() && (offset == kCounterLow || offset == kCounterHigh) ? Counting::Up
                                                                          : Counting::No;
}

Nanos GlobalTimer::countPasses(std::uint32_t offset, Nanos now, std::uint32_t limit) {
    if (!enabled()) return now;
    const std::uint64_t c = count();
    const std::uint64_t high = c >> 32;
    std::uint64_t target;
    if (offset == kCounterLow) {
        // The low half runs one way until it wraps into the next high half.
        if ((c & 0xFFFFFFFFull) > limit) return now;
        target = (high << 32) + std::uint64_t{limit} + 1;
    } else if (offset == kCounterHigh) {
        if (high > limit) return now;
        if (limit == 0xFFFFFFFFu) return kNever;
        target = (std::uint64_t{limit} + 1) << 32;
    } else {
        return now;
    }
    return std::max(now, timeOfCount(target));
}

}  // namespace sim
