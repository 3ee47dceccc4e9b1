// AXI timer model. Counts are derived from the virtual clock when a register is accessed; the
// roll-over (and its interrupt flag) is worked out arithmetically for however many edges passed.
#include "sim/board/axi_timer.h"

#include <algorithm>

namespace sim {

namespace {
constexpr std::uint64_t kMax = 0xFFFFFFFFull;
}  // namespace

AxiTimer::AxiTimer(Clock& clock, std::uint32_t hz)
    : clock_(clock), rate_(hz), standingLast_(rate_.lastWithinReachBefore(~std::uint64_t{0})) {
    // Stopped at 0 from power-up: no roll-over ahead.
    for (Line& l : lines_) l.last = standingLast_;
}

void AxiTimer::refreshLine(int timer) {
    Counter& c = timers_[timer];
    Line& l = lines_[timer];
    if (!isCounting(c)) {
        // Stopped, held or loading: the count stands (under the load bit it is the load value).
        c.until = ~std::uint64_t{0};
        l = {standingLast_, c.count, 0};
        return;
    }
    const auto edge = static_cast<std::uint32_t>(c.edge);
    if (c.tcsr & kUdt) {
        c.until = c.edge + std::uint64_t{c.count} + 1;
        l = {rate_.lastWithinReachBefore(c.until), c.count + edge, ~0u};
    } else {
        c.until = c.edge + (kMax - c.count + 1);
        l = {rate_.lastWithinReachBefore(c.until), c.count - edge, 1};
    }
}

inline void AxiTimer::sync(Counter& c) {
    if (!isCounting(c)) return;
    const std::uint64_t edge = rate_.edgesUpTo(clock_.now());
    const std::uint64_t n = edge - c.edge;
    c.edge = edge;
    const bool down = (c.tcsr & kUdt) != 0;
    // Edges until the one that carries the count past its terminal value (all ones up, 0 down).
    const std::uint64_t toRollOver = down ? std::uint64_t{c.count} + 1 : kMax - c.count + 1;
    if (n < toRollOver) {
        c.count = static_cast<std::uint32_t>(down ? c.count - n : c.count + n);
        return;
    }
    rollOver(c, n - toRollOver);
}

void AxiTimer::rollOver(Counter& c, std::uint64_t rest) {
    const bool down = (c.tcsr & kUdt) != 0;
    c.interrupt = true;
    if (!(c.tcsr & kArht)) {
        c.count = down ? 0u : static_cast<std::uint32_t>(kMax);
        c.held = true;
    } else {
        // Auto-reload: the roll-over edge loads TLR, then the count runs on from there.
        const std::uint64_t cycle = down ? std::uint64_t{c.tlr} + 1 : kMax - c.tlr + 1;
        const std::uint64_t step = rest % cycle;
        c.count = static_cast<std::uint32_t>(down ? c.tlr - step : c.tlr + step);
    }
    // A new line (a held counter's stands).
    refreshLine(static_cast<int>(&c - timers_.data()));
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
    // The control register, read three times a loop by the driver: on the line neither the flag
    // nor a hold changes by itself, so it is what the counter holds.
    if ((offset & ~kTimerStride) == kTcsr) {
        const std::uint32_t index = offset / kTimerStride;
        const auto ns = static_cast<std::uint64_t>(clock_.now());
        if (ns - 1 < lines_[index].last) {
            const Counter& c = timers_[index];
            return c.tcsr | (c.interrupt ? kTint : 0u);
        }
    }
    return readOther(offset);
}

std::uint32_t AxiTimer::readCountOff(int timer, Nanos now) {
    Counter& c = timers_[timer];
    const std::uint64_t edge = rate_.edgesUpTo(now);
    // Beyond the one-multiply reach (or at instant 0), still on the line.
    if (edge < c.until) {
        const Line& l = lines_[timer];
        return l.origin + l.step * static_cast<std::uint32_t>(edge);
    }
    sync(c);
    refreshLine(timer);
    return c.count;
}

std::uint32_t AxiTimer::readOther(std::uint32_t offset) {
    const std::uint32_t index = offset / kTimerStride;
    if (index > 1) return 0;
    switch (offset % kTimerStride) {
        case kTcsr: {
            // The flag and a hold change by themselves only at a roll-over, which an instant on
            // the line is short of.
            const auto ns = static_cast<std::uint64_t>(clock_.now());
            Counter& c = timers_[index];
            if (!(ns - 1 < lines_[index].last)) {
                sync(c);
                refreshLine(static_cast<int>(index));
            }
            return c.tcsr | (c.interrupt ? kTint : 0u);
        }
        case kTlr:
            return timers_[index].tlr;
        default:
            return 0;  // the count is read above
    }
}

inline void AxiTimer::setTcsr(Counter& c, int timer, std::uint32_t value) {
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
}

inline void AxiTimer::apply(Counter& c, int timer, std::uint32_t reg, std::uint32_t value) {
    if (reg == kTcsr) {
        setTcsr(c, timer, value);
    } else if (reg == kTlr) {
        c.tlr = value;
        if (c.tcsr & kLoad) c.count = value;
    }  // the count register is read only
}

void AxiTimer::write(std::uint32_t offset, std::uint32_t value) {
    ++writes_;
    const std::uint32_t index = offset / kTimerStride;
    if (index > 1) return;
    const std::uint32_t reg = offset % kTimerStride;
    Counter& c = timers_[index];
    if (isCounting(c) || (reg == kTcsr && (value & kEnall))) {
        writeMoving(static_cast<int>(index), reg, value);
        return;
    }
    // A counter that stands has nothing to bring up to now, and its line stands with it.
    apply(c, static_cast<int>(index), reg, value);
    if (isCounting(c)) {
        start(static_cast<int>(index));
        return;
    }
    lines_[index].origin = c.count;
}

void AxiTimer::start(int timer) {
    // It counts from this instant's edge on.
    timers_[timer].edge = rate_.edgesUpTo(clock_.now());
    refreshLine(timer);
}

void AxiTimer::writeMoving(int timer, std::uint32_t reg, std::uint32_t value) {
    if (reg == kTcsr && (value & kEnall)) {
        writeEnall(timer, value);
        return;
    }
    // Counting: brought up to now first.
    Counter& c = timers_[timer];
    sync(c);
    apply(c, timer, reg, value);
    refreshLine(timer);
}

void AxiTimer::writeEnall(int timer, std::uint32_t value) {
    // ENALL starts the other counter too: both are brought up to now first.
    std::array<bool, 2> was{};
    for (int i = 0; i < 2; ++i) {
        was[i] = isCounting(timers_[i]);
        sync(timers_[i]);
    }
    apply(timers_[timer], timer, kTcsr, value);
    for (Counter& other : timers_) {
        if (!(other.tcsr & kEnt)) other.held = false;
        other.tcsr |= kEnt | kEnall;
    }
    for (int i = 0; i < 2; ++i) {
        if (!was[i] && isCounting(timers_[i])) timers_[i].edge = rate_.edgesUpTo(clock_.now());
        refreshLine(i);
    }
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
    if ((offset & ~kTimerStride) != kTcr) return Counting::No;
    // The line's step is the counter's course: it is worked out again wherever the counter
    // starts or stops counting (a write, the hold at a roll-over).
    const std::uint32_t step = lines_[offset / kTimerStride].step;
    return step == 0 ? Counting::No : step == 1 ? Counting::Up : Counting::Down;
}

Nanos AxiTimer::countPasses(std::uint32_t offset, Nanos now, std::uint32_t limit) {
    const std::uint32_t index = offset / kTimerStride;
    if (index > 1) return now;
    Counter& c = timers_[index];
    // The count now: the line's, or the synced count off it. A line that does not step is a
    // counter that does not count.
    const Line& l = lines_[index];
    const auto ns = static_cast<std::uint64_t>(clock_.now());
    std::uint32_t count;
    std::uint64_t edge;
    if (ns - 1 < l.last) {
        if (l.step == 0) return now;
        edge = rate_.edgesWithinReach(ns);
        count = l.origin + l.step * static_cast<std::uint32_t>(edge);
    } else {
        sync(c);
        refreshLine(static_cast<int>(index));
        if (!isCounting(c)) return now;
        count = c.count;
        edge = c.edge;
    }
    const bool down = (c.tcsr & kUdt) != 0;
    // Edges from now until the roll-over, and until the count first lies beyond the limit.
    std::uint64_t edges = down ? std::uint64_t{count} + 1 : kMax - count + 1;
    if (down && limit > 0) {
        if (count < limit) return now;
        edges = std::min<std::uint64_t>(edges, std::uint64_t{count} - limit + 1);
    } else if (!down && limit < kMax) {
        if (count > limit) return now;
        edges = std::min<std::uint64_t>(edges, std::uint64_t{limit} + 1 - count);
    }
    return std::max(now, rate_.timeOfEdge(edge + edges));
}

}  // namespace sim
