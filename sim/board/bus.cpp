// Address decode, access timing and poll skipping of the simulated bus.
#include "sim/board/bus.h"

#include <algorithm>
#include <cstdio>

namespace sim {

void Bus::map(std::uint32_t base, std::uint32_t size, Device& device, std::string name) {
    regions_.push_back({base, size, &device, std::move(name)});
    last_ = nullptr;
}

const Bus::Region* Bus::find(std::uint32_t addr) {
    if (last_ && addr - last_->base < last_->size) return last_;
    for (const Region& r : regions_) {
        if (addr - r.base < r.size) return last_ = &r;
    }
    return nullptr;
}

std::string Bus::deviceAt(std::uint32_t addr) const {
    for (const Region& r : regions_)
        if (addr - r.base < r.size) return r.name;
    return {};
}

void Bus::reportUnmapped(std::uint32_t addr, bool isWrite) {
    ++unmapped_;
    if (onUnmapped) {
        onUnmapped(addr, isWrite);
    } else {
        std::fprintf(stderr, "bus: %s of unmapped address 0x%08x\n", isWrite ? "write" : "read",
                     static_cast<unsigned>(addr));
    }
    if (unmappedFatal_) {
        char text[64];
        std::snprintf(text, sizeof text, "unmapped address 0x%08x", static_cast<unsigned>(addr));
        throw StopRun{text};
    }
}

std::uint32_t Bus::read(std::uint32_t addr) {
    ++reads_;
    const Region* r = find(addr);
    const bool polling = lastWasRead_ && addr == lastReadAddr_;
    lastReadAddr_ = addr;
    lastWasRead_ = true;
    if (!r) {
        clock_.advance(cost_);
        reportUnmapped(addr, false);
        return 0;
    }
    const std::uint32_t off = addr - r->base;
    if (skipping_ && polling) {
        const Nanos now = clock_.now();
        const Nanos until = std::min(r->device->stableUntil(off, now), clock_.nextEventTime());
        // Nothing ahead to stop at (no change, no event): a plain access, not a jump to the end
        // of time.
        if (until != kNever && until > now + cost_) {
            clock_.advanceTo(until);
            return r->device->read(off);
        }
    }
    clock_.advance(cost_);
    return r->device->read(off);
}

void Bus::write(std::uint32_t addr, std::uint32_t value) {
    ++writes_;
    lastWasRead_ = false;
    clock_.advance(cost_);
    const Region* r = find(addr);
    if (!r) {
        reportUnmapped(addr, true);
        return;
    }
    r->device->write(addr - r->base, value);
}

}  // namespace sim
