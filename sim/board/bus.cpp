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
    leanPoll_ = false;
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
    setRunOpen(false);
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

std::uint32_t Bus::readWatched(std::uint32_t addr, const Region* r) {
    if (seq_ == SeqState::Run) {
        if (addr == seqSite_->addrs[seqP_]) return seqRead(addr);
        seqClose(true);  // the firmware left the pass
        return readPolling(addr, r);
    }
    const std::uint32_t value = readPolling(addr, r);
    if (seq_ == SeqState::Detect) {
        if (r) {
            seqObserve(addr, r);
        } else {
            seqOff();
        }
    }
    return value;
}

std::uint32_t Bus::readPolling(std::uint32_t addr, const Region* r) {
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
    bool startPass = false;
    if (!runOpen_) {
        setRunOpen(true);
        runIndex_ = 0;
        runPeriod_ = period;
        runPeriodSteady_ = false;
        const Device::Counting direction = device.counting(off);
        runSite_ = direction != Device::Counting::No ? &site(addr, direction) : nullptr;
        // A counter read again right after itself may also be where one pass of a longer
        // sequence ends and the next begins.
        startPass = runSite_ && skipping_ && seq_ == SeqState::Off;
        runJumped_ = false;
        runMonotone_ = true;
        if (runSite_) {
            ++runSerial_;  // what the earlier runs left in recent_ no longer counts
            runFirstKey_ = key(runSite_->direction, lastValue_);
            remember(0, runFirstKey_);
            runDevice_ = &device;
            runOff_ = off;
            runFlip_ = key(runSite_->direction, 0);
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
                // The last slot before `beyond`, at the same read of the loop's pass.
                const std::uint64_t pass = s.passReads();
                std::uint64_t n = slotsUpTo(beyond, plain, period) - 1;
                n -= n % pass;
                std::uint64_t counted = 0;
                n = passEvents(device, n, pass, plain, period, event, beyond == kNever, counted);
                if (n > 0) {
                    k = n;
                    runJumped_ = true;
                    ++stats_.counterJumps;
                    stats_.pollsSkipped += k - counted;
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
    lastValue_ = value;
    if (startPass) {
        seqStart();
        seqObserve(addr, r);
    }
    // Nothing the run will see can let it jump: a site learns only when a run closes, and the
    // count, once back, stays so for the run.
    const CounterSite* s = runSite_;
    leanPoll_ = leanPolls_ && seq_ == SeqState::Off && runOpen_ && s &&
                !(skipping_ && runMonotone_ && s->stayKnown && runFirstKey_ >= s->firstLow);
    return value;
}

std::uint64_t Bus::passEvents(const Device& device, std::uint64_t n, std::uint64_t pass, Nanos plain,
                              Nanos period, Nanos event, bool endless, std::uint64_t& counted) {
    const std::uint64_t epoch = device.countEpoch();
    std::uint64_t passed = 0;  // the first slot at or after the latest event run
    while (event != kNever) {
        const std::uint64_t at = event <= plain ? 0 : slotsUpTo(event, plain, period);
        if (at >= n) return n;  // the jump ends before the event's slot, or on it
        // The event may change the count: the jump stops at the first slot at or after it. The
        // event runs first, and if the count's course is as before the jump goes on; so that
        // slot must keep the pass's phase, as the jump's end does.
        if (epoch == Device::kUntracked || at == 0 || at % pass != 0) return at - at % pass;
        // The polls before the event's slot are skipped whatever it does (and counted before it
        // runs, in case it ends the run).
        stats_.pollsSkipped += at - counted;
        counted = at;
        clock_.advanceTo(event);
        if (device.countEpoch() != epoch) return at;
        passed = at;
        event = clock_.nextRegisterEventTime();
    }
    // A count that never passes the limit, with nothing more to come: the jump ends where the
    // last event left it, not at the end of time.
    return endless ? passed : n;
}

void Bus::remember(std::uint64_t index, std::uint32_t k) {
    recent_[index & (recent_.size() - 1)] = {runSerial_, index, k};
    lastKey_ = k;
}

// ---- A pass over several addresses ----
//
// The firmware reads a fixed short sequence of counter registers again and again with nothing
// else between (the 64-bit time read of a sleep: high, low, high). On an emulated CPU each read
// also carries the loop's instructions, whose time is charged in whole ns, so the passes' times
// need not be equal; they repeat after a cycle of passes, which the bus measures. A jump skips
// whole multiples of 12 such cycles and lands on the first read of a pass: the instant a run
// without skipping would read it at, with the firmware at the same place in its loop.
//
// What ends such a wait is learned from the waits themselves, measured from each wait's first
// pass (a sleep waits a number of counts from where it started): the bus jumps only over passes
// that show, at every read, no more movement than a pass at which earlier waits went on, and
// only once kSeqAgree waits in a row have ended alike.

void Bus::seqStart() {
    seq_ = SeqState::Detect;
    seqLen_ = 0;
    seqN_ = 0;
    // A run that follows the break of another with no write between may be the same wait
    // going on (the time read retried after a carry), not one that starts here.
    seqFresh_ = !seqBroken_;
    setRunOpen(runOpen_);
}

void Bus::seqObserve(std::uint32_t addr, const Region* r) {
    const std::size_t i = seqLen_;
    seqAddr_[i] = addr;
    seqValue_[i] = lastValue_;
    seqAt_[i] = lastSample_;
    seqRegion_[i] = r;
    seqLen_ = i + 1;
    if (i == 0) return;
    if (i == 1) {
        if (addr == seqAddr_[0]) seqOff();  // one address polled alone: the single poll's rule
        return;
    }
    if (seqN_ == 0) {
        // The pass ends with the address it begins with, and the next begins at once.
        if (i >= 3 && addr == seqAddr_[0] && seqAddr_[i - 1] == seqAddr_[0]) {
            seqN_ = i;
        } else if (i >= kSeqMax) {
            seqOff();
        }
        return;
    }
    if (addr != seqAddr_[i - seqN_]) {
        seqOff();
        return;
    }
    if (seqLen_ < 2 * seqN_) return;

    // Two whole passes: every read must be a counter.
    const std::size_t n = seqN_;
    for (std::size_t p = 0; p < n; ++p) {
        const Region* reg = seqRegion_[p];
        const std::uint32_t off = seqAddr_[p] - reg->base;
        const Device::Counting direction = reg->device->counting(off);
        if (direction == Device::Counting::No) {
            seqOff();
            return;
        }
        seqPos_[p] = {reg, off, direction};
    }
    seqSite_ = nullptr;
    for (SeqSite& site : seqSites_) {
        if (site.n == n && std::equal(site.addrs.begin(), site.addrs.begin() + n, seqAddr_.begin()))
            seqSite_ = &site;
    }
    if (!seqSite_) {
        SeqSite site;
        site.n = n;
        std::copy(seqAddr_.begin(), seqAddr_.begin() + n, site.addrs.begin());
        seqSites_.push_back(site);
        seqSite_ = &seqSites_.back();
    }
    if (runOpen_) closeRun();
    seqMonotone_ = true;
    seqValPass_.fill(~std::uint64_t{0});
    for (std::size_t p = 0; p < n; ++p) {
        const std::uint32_t k0 = key(seqPos_[p].direction, seqValue_[p]);
        const std::uint32_t k1 = key(seqPos_[p].direction, seqValue_[n + p]);
        if (k1 < k0) seqMonotone_ = false;
        seqFirst_[p] = k0;
        seqLast_[p] = k1;
        seqVals_[0][p] = k0;
        seqVals_[1][p] = k1;
    }
    seqValPass_[0] = 0;
    seqValPass_[1] = 1;
    seqTHead_ = 1;
    seqT_[0] = seqAt_[0];
    seqT_[1] = seqAt_[n];
    seqTCount_ = 2;
    seqMaxPass_ = seqAt_[n] - seqAt_[0];
    seqCycle_ = 0;
    seqCycleTime_ = 0;
    seqRegular_ = true;
    seqJumped_ = false;
    seqSuspect_ = false;
    seqPass_ = 1;
    seqP_ = 0;
    seq_ = SeqState::Run;
    setRunOpen(runOpen_);
}

std::uint32_t Bus::seqRead(std::uint32_t addr) {
    const std::size_t p = seqP_;
    const SeqPos& pos = seqPos_[p];
    const Nanos now = clock_.now();
    const Nanos plain = now + cost_;
    Nanos target = plain;
    if (p == 0) {
        ++seqPass_;
        seqTHead_ = (seqTHead_ + 1) & (kSeqTimes - 1);
        seqT_[seqTHead_] = plain;
        if (seqTCount_ < kSeqTimes) ++seqTCount_;
        seqMaxPass_ = std::max(seqMaxPass_, plain - seqTime(1));
        if (seqCycle_ != 0) {
            if (plain - seqTime(seqCycle_) != seqCycleTime_) {
                // The passes no longer keep their cycle (the loop ended and another began):
                // nothing more is skipped or learned in this run.
                if (seqRegular_ && seqJumped_ && seqPass_ == seqLanded_ + 1) seqSuspect_ = true;
                seqRegular_ = false;
            }
        } else if (seqRegular_ && seqTCount_ == kSeqTimes) {
            // The shortest cycle after which every pass time of the history repeats.
            for (std::uint64_t q = 1; q <= kSeqTimes / 2 && seqCycle_ == 0; ++q) {
                const Nanos span = seqTime(0) - seqTime(q);
                bool repeats = span > 0;
                for (std::size_t a = 1; repeats && a + q < kSeqTimes; ++a)
                    repeats = seqTime(a) - seqTime(a + q) == span;
                if (repeats) {
                    seqCycle_ = q;
                    seqCycleTime_ = span;
                }
            }
            if (seqCycle_ == 0) seqRegular_ = false;
        }
        const SeqSite& site = *seqSite_;
        if (skipping_ && seqCycle_ != 0 && seqRegular_ && seqMonotone_ && seqFresh_ &&
            site.stayKnown && site.agreed >= kSeqAgree) {
            // The earliest instant at which any read of the pass could show more movement than
            // at a pass where the earlier waits went on.
            Nanos beyond = kNever;
            for (std::size_t i = 0; i < seqN_; ++i) {
                const SeqPos& q = seqPos_[i];
                if (site.stay[i] > ~seqFirst_[i]) {
                    beyond = now;  // the count would wrap first
                    break;
                }
                const std::uint32_t limitKey = seqFirst_[i] + site.stay[i];
                const std::uint32_t limit =
                    q.direction == Device::Counting::Down ? ~limitKey : limitKey;
                beyond = std::min(beyond, q.region->device->countPasses(q.off, now, limit));
            }
            const Nanos event = clock_.nextRegisterEventTime();
            const std::uint64_t passes = kSeqStep * seqCycle_;
            const Nanos span = static_cast<Nanos>(kSeqStep) * seqCycleTime_;
            if (!(beyond == kNever && event == kNever)) {
                // The landing pass, read plainly, must lie wholly before `beyond`; the skipped
                // reads all before the next event that may change a register.
                std::uint64_t m = ~std::uint64_t{0};
                if (beyond != kNever) {
                    const Nanos room = beyond - plain - seqMaxPass_;
                    m = room > 0 ? static_cast<std::uint64_t>(room / span) : 0;
                }
                if (event != kNever) {
                    m = std::min(m, event > plain ? static_cast<std::uint64_t>((event - plain) / span)
                                                  : std::uint64_t{0});
                }
                if (m > 0) {
                    const Nanos jump = static_cast<Nanos>(m) * span;
                    target = plain + jump;
                    seqPass_ += m * passes;
                    // The skipped passes kept the cycle: the history moves on with them.
                    for (Nanos& t : seqT_) t += jump;
                    seqValPass_.fill(~std::uint64_t{0});
                    seqJumped_ = true;
                    seqLanded_ = seqPass_;
                    ++stats_.counterJumps;
                    stats_.pollsSkipped += m * passes * seqN_;
                }
            }
        }
    }
    clock_.advanceTo(target);
    lastSample_ = clock_.now();
    const std::uint32_t value = pos.region->device->read(pos.off);
    const std::uint32_t k = key(pos.direction, value);
    if (k < seqLast_[p]) seqMonotone_ = false;
    seqLast_[p] = k;
    const std::size_t slot = seqPass_ & (kSeqValues - 1);
    if (p == 0) seqValPass_[slot] = seqPass_;
    seqVals_[slot][p] = k;
    if (++seqP_ == seqN_) seqP_ = 0;
    lastReadAddr_ = addr;
    return lastValue_ = value;
}

void Bus::seqClose(bool broken) {
    SeqSite& s = *seqSite_;
    const std::size_t n = seqN_;
    const std::uint64_t last = seqPass_;  // the pass the run ended in
    // How far each read had moved from the first pass when the wait ended: from the last pass,
    // and where the loop left it before its end (the pass was found at another of its reads),
    // from the pass before.
    const std::size_t lastSlot = last & (kSeqValues - 1);
    const std::size_t prevSlot = (last - 1) & (kSeqValues - 1);
    bool movedKnown = seqValPass_[lastSlot] == last && (seqP_ == 0 || seqValPass_[prevSlot] == last - 1);
    SeqKeys moved{};
    for (std::size_t i = 0; movedKnown && i < n; ++i) {
        const std::size_t slot = seqP_ == 0 || i < seqP_ ? lastSlot : prevSlot;
        moved[i] = seqVals_[slot][i] - seqFirst_[i];
    }

    // The self-check: a wait that ended in the pass a jump landed on, whose cycle broke right
    // after it, or that ended where earlier waits went on, may have ended later than without
    // skipping.
    const bool overshoot =
        seqJumped_ && (last == seqLanded_ || seqSuspect_ ||
                       (movedKnown && s.stayKnown && allAtMost(moved, s.stay, n)));
    if (overshoot) {
        ++stats_.overshoots;
        s.stayKnown = false;
        s.agreed = 0;
        s.exitKnown = false;
    } else if (movedKnown && seqFresh_ && seqMonotone_ && seqRegular_ && seqCycle_ != 0) {
        // The pass kSeqStep before the exit went on, whatever the loop's own pass is (up to 12
        // of these).
        const std::uint64_t before = last - kSeqStep;
        if (last >= kSeqStep && seqValPass_[before & (kSeqValues - 1)] == before) {
            SeqKeys stay{};
            for (std::size_t i = 0; i < n; ++i)
                stay[i] = seqVals_[before & (kSeqValues - 1)][i] - seqFirst_[i];
            // Two waits agree when neither ended where the other went on.
            const bool agrees = s.stayKnown && s.exitKnown && !allAtMost(moved, s.stay, n) &&
                                !allAtMost(s.exit, stay, n);
            s.agreed = agrees ? std::min(s.agreed + 1, kSeqAgree) : 1;
            s.stayKnown = true;
            s.stay = stay;
        } else if (s.stayKnown && allAtMost(moved, s.stay, n)) {
            s.agreed = 0;  // it ended where earlier waits went on
        }
        s.exitKnown = true;
        s.exit = moved;
    }
    seqBroken_ = broken;
    seqOff();
}

std::uint32_t Bus::readOther(std::uint32_t addr) {
    const Region* r = findSlow(addr);  // nullptr: unmapped, which readPolling reports
    return seq_ == SeqState::Off ? readPolling(addr, r) : readWatched(addr, r);
}

void Bus::writeOther(std::uint32_t addr, std::uint32_t value) {
    if (runOpen_) closeRun();
    if (seq_ == SeqState::Run) {
        seqClose(false);
    } else if (seq_ == SeqState::Detect) {
        seqOff();
    }
    seqBroken_ = false;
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
