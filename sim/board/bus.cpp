// Address decode, access timing and exact poll skipping of the simulated bus.
//
// Skipping never changes what the firmware sees. A run without skipping makes a polling loop's
// reads at fixed instants, its poll slots: the first read's instant plus a whole number of passes
// of the loop (on the host a pass is one access, as the firmware's own code takes no virtual time;
// on an emulated CPU it also carries the loop's instructions). A jump lands only on such a slot,
// never past the first slot at or after the next scheduled event (the event runs at its own
// instant either way, and what follows it is polled plainly), and never past the first slot at
// which the register could show anything the loop has not yet been seen to ignore.
#include "sim/board/bus.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>

namespace sim {

namespace {

// Values of a counter in the order it counts, so that "later" is always "larger".
std::uint32_t key(Device::Counting direction, std::uint32_t value) {
    return direction == Device::Counting::Down ? ~value : value;
}

}  // namespace

void Bus::map(std::uint32_t base, std::uint32_t size, Device& device, std::string name) {
    regions_.push_back({base, size, &device, std::move(name)});
    last_ = nullptr;
    blocks_.fill({});  // the regions may have moved
}

const Bus::Region* Bus::findSlow(std::uint32_t addr) {
    for (const Region& r : regions_) {
        if (addr - r.base >= r.size) continue;
        const std::uint32_t first = addr & ~((1u << kBlockShift) - 1);
        const std::uint64_t end = std::uint64_t{first} + (1u << kBlockShift);
        bool alone = first >= r.base && end <= std::uint64_t{r.base} + r.size;
        for (const Region& other : regions_) {
            if (&other != &r && other.base < end && first < std::uint64_t{other.base} + other.size)
                alone = false;  // overlapping maps: the scan's order decides, so no caching
        }
        if (alone) blocks_[blockSlot(addr)] = {addr >> kBlockShift, &r};
        return last_ = &r;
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

Bus::CounterSite& Bus::site(std::uint32_t addr, Device::Counting direction) {
    for (CounterSite& s : sites_) {
        if (s.addr != addr) continue;
        // Counting the other way (the firmware reprogrammed the timer): what was learned is void.
        if (s.direction != direction) s = CounterSite{addr, direction};
        return s;
    }
    sites_.push_back(CounterSite{addr, direction});
    return sites_.back();
}

std::uint64_t Bus::CounterSite::passReads() const {
    // A jump by a multiple of 12 reads keeps the phase of any pass of 1, 2, 3, 4, 6 or 12 reads of
    // the register; the distances between the waits' exits narrow that down to the pass itself.
    return std::gcd(stride, std::uint64_t{12});
}

void Bus::closeRun() {
    runOpen_ = false;
    CounterSite* s = runSite_;
    runSite_ = nullptr;
    if (!s) return;
    const std::uint64_t exitIndex = runIndex_;
    const std::uint32_t exitKey = key(s->direction, lastValue_);

    // The highest value this wait saw go by at its deciding read: one pass before the exit.
    const std::uint64_t pass = s->passReads();
    bool stayKnown = false;
    std::uint32_t stay = 0;
    if (exitIndex >= pass) {
        const Recent& r = recent_[(exitIndex - pass) & (recent_.size() - 1)];
        if (r.run == runSerial_ && r.index == exitIndex - pass) {
            stayKnown = true;
            stay = r.key;
        }
    }

    // The self-check. A wait that ended on the read a jump landed on may have ended later than
    // without skipping; so may one of a run that jumped and ended at a value where an earlier
    // wait went on (its threshold moved down).
    const bool overshoot = runJumped_ && (landed_ || (s->stayKnown && exitKey <= s->stay));
    landed_ = false;
    if (overshoot) {
        ++stats_.overshoots;
        // Start again from what is certain: this wait's own ending. Where its polls stand
        // against a run without skipping is not known, so neither is its place in the pass.
        *s = CounterSite{s->addr, s->direction};
        s->exitKnown = true;
        s->exit = exitKey;
        return;
    }
    // A count that went back within the wait (it wrapped, or something restarted it) says
    // nothing about where the wait ends.
    if (!runMonotone_) return;

    // The loop's pass, in reads: every wait ends on the same read of the pass, so the distances
    // between the polls that ended the waits are multiples of it.
    if (!s->firstExitKnown) {
        s->firstExitKnown = true;
        s->firstExitIndex = exitIndex;
    } else {
        const std::uint64_t d = exitIndex > s->firstExitIndex ? exitIndex - s->firstExitIndex
                                                              : s->firstExitIndex - exitIndex;
        s->stride = std::gcd(s->stride, d);
    }
    if (s->stayKnown && exitKey <= s->stay) {
        // The wait ended where an earlier one went on (and made no jump): the threshold moved
        // down. Keep only what this wait showed.
        s->stayKnown = stayKnown;
        s->stay = stay;
        s->exitKnown = true;
        s->exit = exitKey;
        s->firstLow = runFirstKey_;
        return;
    }
    s->firstLow = s->stayKnown ? std::min(s->firstLow, runFirstKey_) : runFirstKey_;
    if (stayKnown && (!s->stayKnown || stay > s->stay)) {
        s->stayKnown = true;
        s->stay = stay;
    }
    if (s->exitKnown && s->stayKnown && s->exit <= s->stay) s->exitKnown = false;  // moved up
    if (!s->exitKnown || exitKey < s->exit) {
        s->exitKnown = true;
        s->exit = exitKey;
    }
}

std::uint32_t Bus::readSlow(std::uint32_t addr, const Region* r) {
    const bool polling = addr == lastReadAddr_;
    if (!polling && runOpen_) closeRun();
    lastReadAddr_ = addr;
    if (!r) {
        clock_.advance(cost_);
        lastSample_ = clock_.now();
        reportUnmapped(addr, false);
        return lastValue_ = 0;
    }
    const std::uint32_t off = addr - r->base;
    Device& device = *r->device;
    if (!polling) {
        clock_.advance(cost_);
        lastSample_ = clock_.now();
        return lastValue_ = device.read(off);
    }

    // A poll: the same address again with nothing between. The previous read did not end the
    // loop.
    const Nanos now = clock_.now();
    const Nanos plain = now + cost_;  // this read's instant without skipping
    const Nanos period = plain - lastSample_;
    if (!runOpen_) {
        runOpen_ = true;
        runIndex_ = 0;
        runPeriod_ = period;
        runPeriodSteady_ = false;
        const Device::Counting direction = device.counting(off);
        runSite_ = direction != Device::Counting::No ? &site(addr, direction) : nullptr;
        runJumped_ = false;
        runMonotone_ = true;
        if (runSite_) {
            ++runSerial_;  // what the earlier runs left in recent_ no longer counts
            runFirstKey_ = key(runSite_->direction, lastValue_);
            remember(0, runFirstKey_);
        }
    } else {
        runPeriodSteady_ = period == runPeriod_;
        runPeriod_ = period;
    }
    landed_ = false;

    if (!runSite_) {
        // A register that changes only at an event of its own: the first slot at or after the
        // instant it could change, or after the next event that may change a register.
        Nanos target = plain;
        if (skipping_ && period > 0) {
            const Nanos until =
                std::min(device.stableUntil(off, now), clock_.nextRegisterEventTime());
            if (until != kNever && until > plain) {
                const std::uint64_t k = slotsUpTo(until, plain, period);
                target = plain + static_cast<Nanos>(k) * period;
                ++stats_.changeJumps;
                stats_.pollsSkipped += k;
            }
        }
        clock_.advanceTo(target);
        lastSample_ = clock_.now();
        return lastValue_ = device.read(off);
    }

    std::uint64_t k = 0;  // polls skipped
    if (skipping_ && period > 0) {
        const CounterSite& s = *runSite_;
        // Only a wait that starts where those learned from started, and whose count has only
        // moved on: a count lower than theirs may be another wait altogether.
        if (runPeriodSteady_ && runMonotone_ && s.stayKnown && runFirstKey_ >= s.firstLow) {
            const Nanos event = clock_.nextRegisterEventTime();
            // Every slot before `beyond` shows a value the loop has been seen to go on at.
            const std::uint32_t limit = s.direction == Device::Counting::Down ? ~s.stay : s.stay;
            const Nanos beyond = device.countPasses(off, now, limit);
            if (beyond > plain && !(beyond == kNever && event == kNever)) {
                // The last slot before `beyond`, and not past the first at or after the event.
                std::uint64_t n = slotsUpTo(beyond, plain, period) - 1;
                if (event != kNever) n = std::min(n, event <= plain ? 0 : slotsUpTo(event, plain, period));
                n -= n % s.passReads();  // the same read of the loop's pass
                if (n > 0) {
                    k = n;
                    runJumped_ = true;
                    ++stats_.counterJumps;
                    stats_.pollsSkipped += k;
                }
            }
        }
    }
    clock_.advanceTo(plain + static_cast<Nanos>(k) * period);
    lastSample_ = clock_.now();
    const std::uint32_t value = device.read(off);
    runIndex_ += 1 + k;
    const std::uint32_t vk = key(runSite_->direction, value);
    if (vk < lastKey_) runMonotone_ = false;
    remember(runIndex_, vk);
    landed_ = k > 0;
    return lastValue_ = value;
}

void Bus::remember(std::uint64_t index, std::uint32_t k) {
    recent_[index & (recent_.size() - 1)] = {runSerial_, index, k};
    lastKey_ = k;
}

void Bus::write(std::uint32_t addr, std::uint32_t value) {
    ++writes_;
    if (runOpen_) closeRun();
    lastReadAddr_ = kNoRead;
    clock_.advance(cost_);
    const Region* r = find(addr);
    if (!r) {
        reportUnmapped(addr, true);
        return;
    }
    r->device->write(addr - r->base, value);
}

}  // namespace sim
