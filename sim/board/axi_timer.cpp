// AXI timer model. Counts are derived from the virtual clock when a register is accessed; the
// roll-over (and its interrupt flag) is worked out arithmetically for however many edges passed.
#include "sim/board/axi_timer.h"

#include <algorithm>

namespace sim {

namespace {
constexpr std::uint64_t kMax = 0xFFFFFFFFull;
}  // namespace

AxiTimer::AxiTimer(Clock& clock, std::uint32_t hz)
    : clock_(clock), rate_(hz) {
    // Stopped at 0 from power-up: no roll-over ahead.
    for (Line& l : lines_) l.last = rate_.lastWithinReachBefore(timers_[0].until);
}

void AxiTimer::refreshLine(int timer) {
    Counter& c = timers_[timer];
    const auto edge = static_cast<std::uint32_t>(c.edge);
    if (c.tcsr & kLoad) {
        c.origin = c.tlr;  // every sync loads it
        c.step = 0;
        c.until = ~std::uint64_t{0};
    } else if (!isCounting(c)) {
        c.origin = c.count;
        c.step = 0;
        c.until = ~std::uint64_t{0};
    } else if (c.tcsr & kUdt) {
        c.origin = c.count + edge;
        c.step = ~0u;
        c.until = c.edge + std::uint64_t{c.count} + 1;
    } else {
        c.origin = c.count - edge;
        c.step = 1;
        c.until = c.edge + (kMax - c.count + 1);
    }
    lines_[timer] = {rate_.lastWithinReachBefore(c.until), c.origin, c.step};
}

void AxiTimer::sync(Counter& c) {
    const std::uint64_t edge = rate_.edgesUpTo(clock_.now());
    const std::uint64_t n = edge - c.edge;
    c.edge = edge;
    if (c.tcsr & kLoad) {
        c.count = c.tlr;
        return;
    }
    if (!isCounting(c) || n == 0) return;
    const bool down = (c.tcsr & kUdt) != 0;
    // Edges until the one that carries the count past its terminal value (all ones up, 0 down).
    const std::uint64_t toRollOver = down ? std::uint64_t{c.count} + 1 : kMax - c.count + 1;
    if (n < toRollOver) {
        c.count = static_cast<std::uint32_t>(down ? c.count - n : c.count + n);
        return;
    }
    c.interrupt = true;
    if (!(c.tcsr & kArht)) {
        c.count = down ? 0u : static_cast<std::uint32_t>(kMax);
        c.held = true;
        return;
    }
    // Auto-reload: the roll-over edge loads TLR, then the count runs on from there.
    const std::uint64_t rest = n - toRollOver;
    const std::uint64_t cycle = down ? std::uint64_t{c.tlr} + 1 : kMax - c.tlr + 1;
    const std::uint64_t step = rest % cycle;
    c.count = static_cast<std::uint32_t>(down ? c.tlr - step : c.tlr + step);
}

std::uint32_t AxiTimer::value(int timer) {
    Counter& c = timers_.at(timer);
    sync(c);
    return c.count;
}

std::uint32_t AxiTimer::read(std::uint32_t offset) {
    // The count, the register a busy wait polls: on its line, with no sync, short of a
    // roll-over, and with nothing to save around a call.
    if ((offset & ~kTimerStride) == kTcr) {
        const Line& l = lines_[offset / kTimerStride];
        ++countReads_;
        const Nanos now = clock_.now();
        const auto ns = static_cast<std::uint64_t>(now);
        if (ns - 1 < l.last)
            return l.origin + l.step * static_cast<std::uint32_t>(rate_.edgesWithinReach(ns));
        return readCountOff(static_cast<int>(offset / kTimerStride), now);
    }
    return readOther(offset);
}

std::uint32_t AxiTimer::readCountOff(int timer, Nanos now) {
    Counter& c = timers_[timer];
    const std::uint64_t edge = rate_.edgesUpTo(now);
    // Beyond the one-multiply reach (or at instant 0), still on the line.
    if (edge < c.until) return c.origin + c.step * static_cast<std::uint32_t>(edge);
    sync(c);
    refreshLine(timer);
    return c.count;
}

std::uint32_t AxiTimer::readOther(std::uint32_t offset) {
    const std::uint32_t index = offset / kTimerStride;
    if (index > 1) return 0;
    Counter& c = timers_[index];
    sync(c);
    switch (offset % kTimerStride) {
        case kTcsr:
            return c.tcsr | (c.interrupt ? kTint : 0u);
        case kTlr:
            return c.tlr;
        default:
            return 0;  // the count is read above
    }
}

void AxiTimer::writeTcsr(int timer, std::uint32_t value) {
    // write() has synced this counter; ENALL moves the other one too.
    if (value & kEnall) {
        for (Counter& other : timers_) sync(other);
    }
    Counter& c = timers_[timer];
    if (value & kTint) c.interrupt = false;
    std::uint32_t bits = value & 0x6FFu;  // bits 0-7, 9, 10
    if (timer == 0) bits |= value & kCasc;
    const bool wasEnabled = (c.tcsr & kEnt) != 0;
    c.tcsr = bits;
    if (c.tcsr & kLoad) {
        c.count = c.tlr;
        c.held = false;
    }
    if (!wasEnabled && (c.tcsr & kEnt)) c.held = false;  // a restart counts on from the count
    if (value & kEnall) {
        for (Counter& other : timers_) {
            if (!(other.tcsr & kEnt)) other.held = false;
            other.tcsr |= kEnt | kEnall;
        }
    }
}

void AxiTimer::write(std::uint32_t offset, std::uint32_t value) {
    ++writes_;
    const std::uint32_t index = offset / kTimerStride;
    if (index > 1) return;
    Counter& c = timers_[index];
    sync(c);
    switch (offset % kTimerStride) {
        case kTcsr:
            writeTcsr(static_cast<int>(index), value);
            break;
        case kTlr:
            c.tlr = value;
            if (c.tcsr & kLoad) c.count = value;
            break;
        default:
            break;  // the count register is read only
    }
    // The write may have changed either counter's course (ENALL starts both): the next read of
    // a count works its line out again.
    for (Counter& t : timers_) t.until = 0;
    for (Line& l : lines_) l.last = 0;
}

Nanos AxiTimer::rollOverAt(Counter& c) {
    sync(c);
    const bool down = (c.tcsr & kUdt) != 0;
    const std::uint64_t toRollOver = down ? std::uint64_t{c.count} + 1 : kMax - c.count + 1;
    return rate_.timeOfEdge(c.edge + toRollOver);
}

Nanos AxiTimer::stableUntil(std::uint32_t offset, Nanos now) {
    const std::uint32_t index = offset / kTimerStride;
    if (index > 1) return kNever;
    Counter& c = timers_[index];
    sync(c);
    switch (offset % kTimerStride) {
        case kTcsr:
            // The status changes by itself only when the roll-over raises the interrupt flag.
            if (!isCounting(c) || c.interrupt) return kNever;
            return rollOverAt(c);
        case kTcr:
            // A running count is a counter poll (countPasses), not a wait for a change.
            return isCounting(c) ? now : kNever;
        default:
            return kNever;
    }
}

Device::Counting AxiTimer::counting(std::uint32_t offset) const {
    const std::uint32_t index = offset / kTimerStride;
    if (index > 1 || offset % kTimerStride != kTcr || !isCounting(timers_[index])) {
        return Counting::No;
    }
    return (timers_[index].tcsr & kUdt) ? Counting::Down : Counting::Up;
}

Nanos AxiTimer::countPasses(std::uint32_t offset, Nanos now, std::uint32_t limit) {
    const std::uint32_t index = offset / kTimerStride;
    if (index > 1) return now;
    Counter& c = timers_[index];
    sync(c);
    if (!isCounting(c)) return now;
    const bool down = (c.tcsr & kUdt) != 0;
    // Edges from now until the roll-over, and until the count first lies beyond the limit.
    std::uint64_t edges = down ? std::uint64_t{c.count} + 1 : kMax - c.count + 1;
    if (down && limit > 0) {
        if (c.count < limit) return now;
        edges = std::min<std::uint64_t>(edges, std::uint64_t{c.count} - limit + 1);
    } else if (!down && limit < kMax) {
        if (c.count > limit) return now;
        edges = std::min<std::uint64_t>(edges, std::uint64_t{limit} + 1 - c.count);
    }
    return std::max(now, rate_.timeOfEdge(c.edge + edges));
}

}  // namespace sim
