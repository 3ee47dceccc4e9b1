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
#include <stdexcept>

namespace sim {

namespace {

// Values of a counter in the order it counts, so that "later" is always "larger".
std::uint32_t key(Device::Counting direction, std::uint32_t value) {
    return direction == Device::Counting::Down ? ~value : value;
}

}  // namespace

void Bus::map(std::uint32_t base, std::uint32_t size, Device& device, std::string name) {
    if (size > kNoRead - base) {
        throw std::invalid_argument("bus: " + name +
                                    " would take in address 0xffffffff, which the bus keeps unmapped");
    }
    regions_.push_back({base, size, &device, std::move(name)});
    last_ = &nowhere_;
    lean_ = Lean::None;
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
        if (alone) {
            BlockEntry& e = blocks_[blockSlot(addr)];
            e = BlockEntry{};
            e.block = addr >> kBlockShift;
            e.region = &r;
            e.watchEntries = r.device->statusPasses();
        }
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

void Bus::CounterSite::setStride(std::uint64_t s) {
    // A jump by a multiple of 12 reads keeps the phase of any pass of 1, 2, 3, 4, 6 or 12 reads of
    // the register; the distances between the waits' exits narrow that down to the pass itself.
    stride = s;
    pass = std::gcd(stride, std::uint64_t{12});
}

std::uint64_t Bus::SeqSite::passStep() const {
    // As for one register: 12 passes keep the phase of a loop whose round is 1, 2, 3, 4, 6 or 12
    // of them; the waits' exits narrow it down.
    return std::gcd(stride, std::uint64_t{12});
}

void Bus::closeRun() {
    setRunOpen(false);
    CounterSite* s = runSite_;
    runSite_ = nullptr;
    if (!s) return;
    const std::uint64_t exitIndex = runIndex();
    const std::uint32_t exitKey = lastKey_;  // the run's last read (the lean poll keeps no value)

    // The highest value this wait saw go by at its deciding read: one pass before the exit.
    const std::uint64_t pass = s->passReads();
    bool stayKnown = false;
    std::uint32_t stay = 0;
    if (exitIndex >= pass) {
        const Recent& r = recent_[(runSlot_ - pass) & (recent_.size() - 1)];
        if (r.slot == runSlot_ - pass) {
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
        const std::uint64_t g = std::gcd(s->stride, d);
        if (g != s->stride) s->setStride(g);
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
    if (seq_ == SeqState::Pending) {
        // Another access than a poll of the counter whose run's first poll began a pass: the
        // pass finder starts from that poll, whose address, value and instant are still the
        // latest read's.
        seqStart();
        seqObserve(lastReadAddr_, seqPendingRegion_);
    }
    if (seq_ == SeqState::Run) {
        if (addr == seqSite_->addrs[seqP_]) return seqRead(addr);
        seqClose(true);  // the firmware left the pass
        return readPolling(addr, r);
    }
    if (seq_ == SeqState::Armed) {
        // The read after a status read that began a pass (readEntered): the pass is found from
        // here, so that it begins with what follows the status, and a jump lands where the
        // loop reads the time before it looks at the status again.
        const std::size_t n = seqArmN_;
        seqStart();
        seqN_ = n;
        seqPreset_ = true;
        seqUntil_.fill(0);
    }
    leanOnceAlone_ = false;
    const std::uint32_t value = readPolling(addr, r);
    if (seq_ == SeqState::Detect) {
        if (r) {
            seqObserve(addr, r);
        } else {
            seqOff();
        }
        // The pass finder let the run go (one address polled alone): its polls to come may
        // take the lean way readPoll found for it.
        if (leanOnceAlone_ && seq_ == SeqState::Off && runOpen_) lean_ = Lean::Counter;
    }
    return value;
}

std::uint32_t Bus::readEntered(std::uint32_t addr, const Region* r) {
    BlockEntry& e = blocks_[blockSlot(addr)];
    const std::uint64_t n = reads_ - e.enteredRead;
    e.enteredAt = addr;
    e.enteredRead = reads_;
    const std::uint32_t value = readPolling(addr, r);
    if (!skipping_) return value;
    // The next read begins a pass of n reads if the n after it read what the n before did.
    seqArmN_ = static_cast<std::size_t>(n);
    seq_ = SeqState::Armed;
    setRunOpen(runOpen_);
    return value;
}

std::uint32_t Bus::readPolling(std::uint32_t addr, const Region* r) {
    if (addr == lastReadAddr_ && r) return readPoll(addr, r);
    if (runOpen_) {
        if (runSite_) {
            closeRun();
        } else {
            setRunOpen(false);  // a status run: nothing to learn
        }
    }
    lastReadAddr_ = addr;
    clock_.advance(cost_);
    lastSample_ = clock_.now();
    if (!r) {
        reportUnmapped(addr, false);
        return lastValue_ = 0;
    }
    return lastValue_ = r->device->read(addr - r->base);
}

std::uint32_t Bus::readPoll(std::uint32_t addr, const Region* r, Device::Counting known) {
    // A poll: the same address again with nothing between. A counter's run begins at its first
    // poll: the read before, made on the plain path, keeps no value for it.
    lastReadAddr_ = addr;
    const std::uint32_t off = addr - r->base;
    Device& device = *r->device;
    const Nanos now = clock_.now();
    const Nanos plain = now + cost_;  // this read's instant without skipping
    const Nanos period = plain - lastSample_;
    bool startPass = false;
    if (!runOpen_) {
        setRunOpen(true);
        runPeriod_ = period;
        runPeriodSteady_ = false;
        const Device::Counting direction = known != kAskDevice ? known : device.counting(off);
        runSite_ = direction != Device::Counting::No ? &site(addr, direction) : nullptr;
        // A counter read again right after itself may also be where one pass of a longer
        // sequence ends and the next begins.
        startPass = runSite_ && skipping_ && seq_ == SeqState::Off;
        runJumped_ = false;
        runMonotone_ = true;
        if (runSite_) {
            runFlip_ = key(runSite_->direction, 0);
            runBase_ = runSlot_ + 1;  // this read, which makes no jump, is the run's slot 0
            lastKey_ = 0;             // and its key the run's first
        }
    } else {
        runPeriodSteady_ = period == runPeriod_;
        runPeriod_ = period;
    }
    landed_ = false;
    runDevice_ = &device;
    runOff_ = off;

    if (!runSite_) {
        const std::uint32_t value = statusPoll();
        // The run's polls to come take the same way straight from read.
        if (leanPolls_ && runOpen_ && seq_ == SeqState::Off)
            lean_ = device.neverSkips(off) ? Lean::Plain : Lean::Status;
        return value;
    }

    std::uint64_t k = 0;  // polls skipped
    // No later poll of the run can jump while no event runs (see below); kUntracked: not known.
    std::uint64_t settledEpoch = Device::kUntracked;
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
                const std::uint64_t whole = n;
                std::uint64_t counted = 0;
                n = passEvents(device, n, pass, plain, period, event, beyond == kNever, counted);
                if (n > 0) {
                    k = n;
                    runJumped_ = true;
                    ++stats_.counterJumps;
                    stats_.pollsSkipped += k - counted;
                }
                // Landed as far as `beyond` allows, not cut short by an event: fewer than a
                // pass of slots are left before it, and no later jump can be a whole pass. Only
                // at the shortest period, so that later polls come no closer together.
                if (n == whole && beyond != kNever && period == cost_)
                    settledEpoch = device.countEpoch();
            } else if (beyond <= plain) {
                settledEpoch = device.countEpoch();  // the count is already past the stay
            }
        }
    }
    clock_.advanceTo(plain + static_cast<Nanos>(k) * period);
    lastSample_ = clock_.now();
    const std::uint32_t value = device.read(off);
    runSlot_ += 1 + k;
    const std::uint32_t vk = key(runSite_->direction, value);
    if (vk < lastKey_) runMonotone_ = false;
    if (runSlot_ == runBase_) runFirstKey_ = vk;
    remember(runSlot_, vk);
    landed_ = k > 0;
    lastValue_ = value;
    if (startPass) {
        if (leanPolls_) {
            // The pass finder starts from this read, but only once the next access is known
            // not to poll the counter again, at which it would let the run go at once
            // (readWatched, readRepeated).
            seq_ = SeqState::Pending;
            seqPendingRegion_ = r;
        } else {
            seqStart();
            seqObserve(addr, r);
        }
    }
    // Nothing the run will see can let it jump: a site learns only when a run closes, and the
    // count, once back, stays so for the run. Or nothing can while no event runs (the lean poll
    // takes only such polls): the count keeps the course the jump was worked out on, if nothing
    // moved it on the way to this read (its device counts that, Device::countEpoch). Past the
    // stay it stays past (or goes back, which ends the jumping), and before it fewer than a
    // pass of slots are left.
    // A run that nothing learned lets jump can never jump, with skipping on or off: its polls
    // keep less (Lean::NoJump).
    const CounterSite* s = runSite_;
    if (!leanPolls_ || !runOpen_ || !s) return value;
    const bool mayJump = runMonotone_ && s->stayKnown && runFirstKey_ >= s->firstLow;
    if (!(skipping_ && mayJump) ||
        (settledEpoch != Device::kUntracked && device.countEpoch() == settledEpoch)) {
        if (seq_ == SeqState::Off) {
            lean_ = !mayJump && !landed_ ? Lean::NoJump : Lean::Counter;
        } else {
            leanOnceAlone_ = true;  // for readWatched, once the pass finder is done
        }
    }
    return value;
}

std::uint32_t Bus::statusPoll() {
    // A register that changes only at an event of its own: the first slot at or after the
    // instant it could change, or after the next event that may change a register. Most polls
    // find it changing; the jump is worked out apart, so that this path keeps little across
    // the device's calls.
    const Nanos now = clock_.now();
    Nanos target = now + cost_;  // this read's instant without skipping
    if (skipping_ && target - lastSample_ > 0) {
        const Nanos stable = runDevice_->stableUntil(runOff_, now);
        if (stable > target) target = statusPollJump(stable, now);
    }
    clock_.advanceTo(target);
    lastSample_ = clock_.now();
    return lastValue_ = runDevice_->read(runOff_);
}

Nanos Bus::statusPollJump(Nanos stable, Nanos now) {
    const Nanos plain = now + cost_;
    const Nanos period = plain - lastSample_;
    const Nanos until = std::min(stable, clock_.nextRegisterEventTime());
    if (until == kNever || until <= plain) return plain;
    const std::uint64_t k = slotsUpTo(until, plain, period);
    ++stats_.changeJumps;
    stats_.pollsSkipped += k;
    return plain + static_cast<Nanos>(k) * period;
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

void Bus::remember(std::uint64_t slot, std::uint32_t k) {
    recent_[slot & (recent_.size() - 1)] = {slot, k};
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
    seqFresh_ = !seqBroken();
    seqPreset_ = false;
    setRunOpen(runOpen_);
}

void Bus::seqObserve(std::uint32_t addr, const Region* r) {
    const std::size_t i = seqLen_;
    seqAddr_[i] = addr;
    seqValue_[i] = lastValue_;
    seqAt_[i] = lastSample_;
    seqRegion_[i] = r;
    seqLen_ = i + 1;
    if (seqPreset_) {
        // A status read of the pass being found is asked, as in a found one, until when it shows
        // what it did: the first found pass may then jump already.
        const std::uint32_t off = addr - r->base;
        if (r->device->counting(off) == Device::Counting::No)
            seqUntil_[i % seqN_] = std::min(r->device->stableUntil(off, lastSample_),
                                            clock_.nextRegisterEventTime());
    }
    if (i == 0) return;
    if (seqPreset_) {
        if (i < seqN_) return;
    } else if (i == 1) {
        if (addr == seqAddr_[0]) seqOff();  // one address polled alone: the single poll's rule
        return;
    } else if (seqN_ == 0) {
        // The pass ends with the address it begins with, and the next begins at once.
        if (i >= 3 && addr == seqAddr_[0] && seqAddr_[i - 1] == seqAddr_[0]) {
            seqN_ = i;
        } else if (i >= kSeqMax) {
            seqOff();
        }
        return;
    }
    if (addr != seqAddr_[i - seqN_]) {
        // Where a pass was announced (readEntered) and the loop then left it after a counter
        // read before it was found (the time read retried after a carry), the wait may go on in
        // a run found later, whose first pass is not the wait's.
        if (seqPreset_) {
            const Region* prev = seqRegion_[i - 1];
            if (prev->device->counting(seqAddr_[i - 1] - prev->base) != Device::Counting::No)
                setSeqBroken(true);
        }
        seqOff();
        return;
    }
    if (seqLen_ < 2 * seqN_) return;

    // Two whole passes: every read must be a counter, but in a pass found by readEntered, where
    // the rest may be status registers (a register that changes only at an event of its own).
    const std::size_t n = seqN_;
    std::uint32_t statusMask = 0;
    for (std::size_t p = 0; p < n; ++p) {
        const Region* reg = seqRegion_[p];
        const std::uint32_t off = seqAddr_[p] - reg->base;
        const Device::Counting direction = reg->device->counting(off);
        if (direction == Device::Counting::No) {
            if (!seqPreset_) {
                seqOff();
                return;
            }
            statusMask |= 1u << p;
        }
        seqPos_[p] = {reg, off, direction};
    }
    // A pass found by readEntered must end on its one status read: then a landing pass reads
    // the time before the status can end the wait, so that a bound that moved down shows.
    if (seqPreset_ && statusMask != 1u << (n - 1)) {
        seqOff();
        return;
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
        site.statusMask = statusMask;
        seqSites_.push_back(site);
        seqSite_ = &seqSites_.back();
    }
    if (seqSite_->statusMask != statusMask) {  // a register stopped or started counting
        *seqSite_ = SeqSite{seqSite_->addrs, n};
        seqSite_->statusMask = statusMask;
    }
    if (runOpen_) closeRun();
    seqMonotone_ = true;
    seqValPass_.fill(~std::uint64_t{0});
    for (std::size_t p = 0; p < n; ++p) {
        // A status read's value is no count: its key is 0, so that only the counters' movement
        // is measured and compared.
        const bool status = (statusMask >> p) & 1u;
        const std::uint32_t k0 = status ? 0 : key(seqPos_[p].direction, seqValue_[p]);
        const std::uint32_t k1 = status ? 0 : key(seqPos_[p].direction, seqValue_[n + p]);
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
    if (statusMask != 0) {
        // Only a pass whose reads follow each other with no time between (the host, whose
        // firmware code takes none) is skipped: it then lasts n accesses, every pass alike.
        bool backToBack = true;
        for (std::size_t k = 1; k < 2 * n; ++k) backToBack = backToBack && seqAt_[k] - seqAt_[k - 1] == cost_;
        seqCycle_ = 1;
        seqCycleTime_ = static_cast<Nanos>(n) * cost_;
        seqRegular_ = backToBack;
        // The chain goes on if the last run of a status pass ended on a status read, nothing was
        // written since, and every counter of this pass has only moved on since the chain began.
        bool chained = chainOpen_ && chainWrites_ == writes_;
        for (std::size_t p = 0; chained && p < n; ++p) {
            if ((statusMask >> p) & 1u) continue;
            std::size_t c = 0;
            while (c < chainN_ && chainAddrs_[c] != seqAddr_[p]) ++c;
            chained = c < chainN_ && seqFirst_[p] >= chainKeys_[c];
            if (chained) seqChainFirst_[p] = chainKeys_[c];
        }
        if (!chained) {
            chainN_ = 0;
            for (std::size_t p = 0; p < n; ++p) {
                seqChainFirst_[p] = seqFirst_[p];
                if ((statusMask >> p) & 1u) continue;
                chainAddrs_[chainN_] = seqAddr_[p];
                chainKeys_[chainN_++] = seqFirst_[p];
            }
        }
    }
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
        if (site.statusMask != 0) {
            target = statusJump(now, plain);
        } else if (skipping_ && seqCycle_ != 0 && seqRegular_ && seqMonotone_ && seqFresh_ &&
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
    std::uint32_t k = 0;
    if (pos.direction != Device::Counting::No) {
        k = key(pos.direction, value);
    } else if (skipping_ && seqRegular_ && seqMonotone_ && seqFresh_ && seqSite_->stayKnown) {
        // Asked at the read's own instant, as of a poll: until when a read shows what this one
        // did. An event that may change a register ends it too (one that runs before the next
        // pass begins leaves no room to jump).
        seqUntil_[p] = std::min(pos.region->device->stableUntil(pos.off, lastSample_),
                                clock_.nextRegisterEventTime());
    }
    if (k < seqLast_[p]) seqMonotone_ = false;
    seqLast_[p] = k;
    const std::size_t slot = seqPass_ & (kSeqValues - 1);
    if (p == 0) seqValPass_[slot] = seqPass_;
    seqVals_[slot][p] = k;
    if (++seqP_ == seqN_) seqP_ = 0;
    lastReadAddr_ = addr;
    return lastValue_ = value;
}

// ---- A pass with status reads ----
//
// The firmware's wait for a byte reads a status register and the time (high, low, high) on every
// pass, and ends when the status shows data or the time runs out. Each skipped pass must show,
// at its status reads, what the last one showed (stableUntil, asked at that read), and at its
// counter reads no more movement than passes of earlier waits went on at; the landing pass, read
// plainly, too. Movement is measured from two origins: the wait's first pass (a gap bound) and
// the first pass of the chain of waits it belongs to (a bound on the whole packet: a later wait
// of the same chain has less of it left).

Nanos Bus::statusJump(Nanos now, Nanos plain) {
    const SeqSite& site = *seqSite_;
    if (!(skipping_ && seqRegular_ && seqMonotone_ && seqFresh_ && site.stayKnown &&
          site.chainStayKnown))
        return plain;
    const Nanos period = seqCycleTime_;
    // How many passes from this one have read i before `bound`.
    const auto before = [&](Nanos bound, std::size_t i) -> std::uint64_t {
        if (bound == kNever) return ~std::uint64_t{0};
        const Nanos first = plain + static_cast<Nanos>(i) * cost_;
        if (bound <= first) return 0;
        return static_cast<std::uint64_t>((bound - first - 1) / period) + 1;
    };
    const Nanos event = clock_.nextRegisterEventTime();
    std::uint64_t m = ~std::uint64_t{0};
    for (std::size_t i = 0; i < seqN_ && m > 0; ++i) {
        const SeqPos& q = seqPos_[i];
        if ((site.statusMask >> i) & 1u) {
            m = std::min(m, before(seqUntil_[i], i));  // the event is in seqUntil_ already
            continue;
        }
        m = std::min(m, before(event, i));
        if (site.stay[i] > ~seqFirst_[i] || site.chainStay[i] > ~seqChainFirst_[i])
            return plain;  // the count would wrap first
        const std::uint32_t limitKey =
            std::min(seqFirst_[i] + site.stay[i], seqChainFirst_[i] + site.chainStay[i]);
        const std::uint32_t limit = q.direction == Device::Counting::Down ? ~limitKey : limitKey;
        const std::uint64_t inside = before(q.region->device->countPasses(q.off, now, limit), i);
        if (inside == 0) return plain;
        m = std::min(m, inside - 1);  // the landing pass inside too
    }
    if (m == ~std::uint64_t{0}) return plain;  // nothing would ever end the wait
    m -= m % site.passStep();
    if (m == 0) return plain;
    const Nanos jump = static_cast<Nanos>(m) * period;
    seqPass_ += m;
    for (Nanos& t : seqT_) t += jump;
    seqValPass_.fill(~std::uint64_t{0});
    seqJumped_ = true;
    seqLanded_ = seqPass_;
    ++stats_.counterJumps;
    stats_.pollsSkipped += m * seqN_;
    return plain + jump;
}

void Bus::statusClose(bool broken) {
    SeqSite& s = *seqSite_;
    const std::size_t n = seqN_;
    const std::uint64_t last = seqPass_;
    const std::size_t lastPos = (seqP_ + n - 1) % n;  // the read the loop left the pass after
    // Left for another read right after a status read: the status ended the wait.
    const bool statusExit = broken && ((s.statusMask >> lastPos) & 1u) != 0;

    // The self-check: a wait that ended on a counter in the pass a jump landed on (or whose
    // passes left their cycle right after it) may have ended later than without skipping. A
    // threshold moved down in either origin ends the wait there, since the landing pass shows
    // more movement than every pass skipped.
    if (seqJumped_ && !statusExit && (last == seqLanded_ || seqSuspect_)) {
        ++stats_.overshoots;
        const std::uint32_t mask = s.statusMask;
        s = SeqSite{s.addrs, n};  // start again from nothing learned
        s.statusMask = mask;
        chainOpen_ = false;
        setSeqBroken(broken);
        seqOff();
        return;
    }
    if (seqFresh_ && seqMonotone_ && seqRegular_) {
        // What went on: each counter's latest read before the one the loop left after (in the
        // pass before the last, where that read was the last pass's or the wait ended on a
        // counter), taken passStep - 1 passes earlier so that it lies where the loop decides.
        const std::uint64_t back = s.passStep() - 1;
        bool known = true;
        SeqKeys went{}, chainWent{}, moved{}, chainMoved{};
        for (std::size_t i = 0; i < n; ++i) {
            if ((s.statusMask >> i) & 1u) continue;
            const std::uint64_t latest = statusExit && i < lastPos ? last : last - 1;
            const std::uint64_t q = latest - back;
            const std::size_t slot = q & (kSeqValues - 1);
            if (latest < back || seqValPass_[slot] != q) {
                known = false;
                break;
            }
            went[i] = seqVals_[slot][i] - seqFirst_[i];
            chainWent[i] = seqVals_[slot][i] - seqChainFirst_[i];
            moved[i] = seqLast_[i] - seqFirst_[i];
            chainMoved[i] = seqLast_[i] - seqChainFirst_[i];
        }
        if (statusExit) {
            if (!s.firstExitKnown) {
                s.firstExitKnown = true;
                s.firstExit = last;
            } else {
                s.stride = std::gcd(s.stride, last > s.firstExit ? last - s.firstExit
                                                                  : s.firstExit - last);
            }
        }
        // A wait that ended on a counter where earlier waits went on: the threshold moved down.
        // Keep only what this wait showed.
        const bool down = !statusExit && s.stayKnown && allAtMost(moved, s.stay, n);
        const bool chainDown = !statusExit && s.chainStayKnown && allAtMost(chainMoved, s.chainStay, n);
        if (down) s.stayKnown = false;
        if (chainDown) s.chainStayKnown = false;
        if (known) {
            for (std::size_t i = 0; i < n; ++i) {
                s.stay[i] = s.stayKnown ? std::max(s.stay[i], went[i]) : went[i];
                s.chainStay[i] = s.chainStayKnown ? std::max(s.chainStay[i], chainWent[i])
                                                  : chainWent[i];
            }
            s.stayKnown = s.chainStayKnown = true;
        }
    }
    chainOpen_ = statusExit;
    chainWrites_ = writes_;
    setSeqBroken(broken && !statusExit);
    seqOff();
}

void Bus::seqClose(bool broken) {
    if (seqSite_->statusMask != 0) {
        statusClose(broken);
        return;
    }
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
    setSeqBroken(broken);
    seqOff();
}

std::uint32_t Bus::readEnteredBlock(std::uint32_t addr, const Region* r, BlockEntry& e) {
    // Back in the device at the address it was entered at a few reads before: perhaps a pass
    // over its status and the time, for the pass finder.
    if (addr == e.enteredAt && reads_ - e.enteredRead <= kSeqMax && !watching_)
        return readEntered(addr, r);
    e.enteredAt = addr;
    e.enteredRead = reads_;
    if (!watching_ && clock_.advanceIfIdle(cost_)) {
        lastSample_ = clock_.now();
        lastReadAddr_ = addr;
        return r->device->read(addr - r->base);
    }
    return seq_ == SeqState::Off ? readPolling(addr, r) : readWatched(addr, r);
}

std::uint32_t Bus::readRepeated(std::uint32_t addr) {
    const Region* r = find(addr);  // nullptr: unmapped, which readPolling reports
    // The counter polled again right after its run's first poll: a pass found from that poll
    // would be the one address polled alone, which the pass finder lets go at once.
    if (seq_ == SeqState::Pending) seq_ = SeqState::Off;
    if (seq_ != SeqState::Off) return readWatched(addr, r);
    if (!r) return readPolling(addr, r);
    Device& device = *r->device;
    const std::uint32_t off = addr - r->base;
    if (runOpen_ || !leanPolls_) return readPoll(addr, r);
    const Device::Counting direction = device.counting(off);
    if (direction != Device::Counting::No) return readPoll(addr, r, direction);
    // The first poll of a register that is no counter, with no pass: the run readPoll would
    // open, without what only a counter's run uses. The two status polls of each byte the
    // uplink receives are most of these. (runSite_ is null while no run is open.)
    runOpen_ = true;
    watching_ = true;
    runDevice_ = &device;
    runOff_ = off;
    lean_ = device.neverSkips(off) ? Lean::Plain : Lean::Status;  // statusPoll leaves it alone
    return statusPoll();
}

std::uint32_t Bus::readOther(std::uint32_t addr) {
    const Region* r = findSlow(addr);  // nullptr: unmapped, which readPolling reports
    return seq_ == SeqState::Off ? readPolling(addr, r) : readWatched(addr, r);
}

void Bus::writeOther(std::uint32_t addr, std::uint32_t value) {
    if (runOpen_) closeRun();
    if (seq_ == SeqState::Run) {
        seqClose(false);
    } else if (seq_ != SeqState::Off) {
        seqOff();
    }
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
