// The simulated AXI/APB bus: decodes an address to the device model mapped there, charges the
// fixed access time, and lets polling loops skip ahead without changing what the firmware sees
// (docs/simulator.md, "Clock skipping").
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/board/clock.h"
#include "sim/board/device.h"
#include "sim/board/edge_rate.h"

namespace sim {

class Bus {
public:
    Bus(Clock& clock, Nanos accessCost)
        : clock_(clock), cost_(accessCost), byCost_(accessCost > 0 ? accessCost : 1) {}
    Bus(const Bus&) = delete;  // last_ and the block cache point into this bus's own map
    Bus& operator=(const Bus&) = delete;

    // A region may not take in the top byte address (kNoRead): std::invalid_argument.
    void map(std::uint32_t base, std::uint32_t size, Device& device, std::string name);

    std::uint32_t read(std::uint32_t addr) {
        ++reads_;
        if (addr == lastReadAddr_) {
            // A poll of an open run that readPolling has found lean (see lean_): a counter's
            // with no event due, or a status register's, with the run's device and offset. A
            // poll is in the region of the access before: no device is entered. The most
            // frequent kind first.
            if (lean_ == Lean::Plain) {
                // Nothing can skip (Device::neverSkips): with no event due the poll is a plain
                // read; with one, statusPoll runs it as for any status register. Its time and
                // value are not kept: no jump is worked out from such a run, and closeRun learns
                // from counter runs only.
                if (!clock_.advanceIfIdle(cost_)) return statusPoll();
                return runDevice_->read(runOff_);
            }
            if (lean_ == Lean::NoJump) {
                if (clock_.advanceIfIdle(cost_)) return noJumpPoll();
            } else if (lean_ == Lean::None) {
                // (before the rarer lean kinds: the first poll of every run)
            } else if (lean_ == Lean::Counter) {
                if (clock_.advanceIfIdle(cost_)) return leanPoll();
            } else {
                return statusPoll();  // Lean::Status
            }
            return readRepeated(addr);
        }
        // The common case: the device of the access before, not a poll, no polling run or pass
        // to follow, no event due. Everything else is out of line, so that this path saves no
        // registers around a call but the device's own.
        const Region* r = last_;
        if (addr - r->base >= r->size) {
            BlockEntry& e = blocks_[blockSlot(addr)];
            if (e.block != addr >> kBlockShift) return readOther(addr);
            last_ = r = e.region;
            if (e.watchEntries) return readEnteredBlock(addr, r, e);
        }
        if (!watching_ && clock_.advanceIfIdle(cost_)) {
            lastSample_ = clock_.now();  // before the store below, which might alias it
            lastReadAddr_ = addr;
            return r->device->read(addr - r->base);  // a tail call: nothing kept of the value
        }
        return seq_ == SeqState::Off ? readPolling(addr, r) : readWatched(addr, r);
    }
    void write(std::uint32_t addr, std::uint32_t value) {
        ++writes_;
        // As a read's plain path: the region of the access before or of a cached block.
        if (!watching_) {
            const Region* r = last_;
            if (addr - r->base >= r->size) {
                const BlockEntry& e = blocks_[blockSlot(addr)];
                if (e.block != addr >> kBlockShift) return writeOther(addr, value);
                last_ = r = e.region;
            }
            if (clock_.advanceIfIdle(cost_)) {
                lastReadAddr_ = kNoRead;
                return r->device->write(addr - r->base, value);
            }
        }
        writeOther(addr, value);
    }

    void setClockSkipping(bool on) {
        skipping_ = on;
        lean_ = Lean::None;  // whether the open run may jump is decided again
    }
    // Off: every poll takes readPolling's whole way, and a counter run's first poll starts the
    // pass finder at once (the reference the lean ways are tested against). On by default.
    void setLeanPolls(bool on) {
        leanPolls_ = on;
        lean_ = Lean::None;
    }
    bool clockSkipping() const { return skipping_; }
    // An unmapped access is reported through onUnmapped and reads 0; when fatal, it ends the run.
    void setUnmappedFatal(bool fatal) { unmappedFatal_ = fatal; }
    std::function<void(std::uint32_t addr, bool isWrite)> onUnmapped;

    Nanos accessCost() const { return cost_; }
    std::uint64_t reads() const { return reads_; }
    std::uint64_t writes() const { return writes_; }
    std::uint64_t unmappedAccesses() const { return unmapped_; }
    // Name of the device mapped at addr, empty if none.
    std::string deviceAt(std::uint32_t addr) const;

    // What clock skipping did: jumps over polls of a counter, jumps to a device's next change, and
    // waits that ended on the very read a counter jump landed on. Such a wait may have ended later
    // than without skipping (its threshold moved below what the bus had learned); a run where
    // nothing is wrong has none.
    struct SkipStats {
        std::uint64_t counterJumps = 0;
        std::uint64_t changeJumps = 0;
        std::uint64_t pollsSkipped = 0;  // reads a run without skipping would have made
        std::uint64_t overshoots = 0;
    };
    const SkipStats& skipStats() const { return stats_; }

private:
    struct Region {
        std::uint32_t base;
        std::uint32_t size;
        Device* device;
        std::string name;
    };
    // What the bus has learned about the waits on one counter register.
    struct CounterSite {
        std::uint32_t addr = 0;
        Device::Counting direction = Device::Counting::No;
        bool stayKnown = false;
        std::uint32_t stay = 0;  // highest value (in counting order) that did not end a wait
        bool exitKnown = false;
        std::uint32_t exit = 0;  // lowest value that did
        std::uint32_t firstLow = 0;  // lowest first value of the waits these were learned from
        bool firstExitKnown = false;
        std::uint64_t firstExitIndex = 0;  // poll of the first wait that ended it
        std::uint64_t stride = 0;  // a multiple of the reads per pass: gcd of the exits' distances
        std::uint64_t pass = 12;   // what a jump must be a multiple of (passReads), kept with stride
        std::uint64_t passReads() const { return pass; }
        void setStride(std::uint64_t s);
    };

    // The region of the access before if addr is in it, else that of addr's block if cached;
    // nullptr otherwise. The firmware goes back and forth between a few devices (the I2C
    // controller and the global timer in a transfer's wait): a small cache of 256-byte blocks
    // keeps the scan of the map off that path.
    const Region* cached(std::uint32_t addr) {
        if (addr - last_->base < last_->size) return last_;
        const BlockEntry& e = blocks_[blockSlot(addr)];
        if (e.block == addr >> kBlockShift) return last_ = e.region;
        return nullptr;
    }
    const Region* find(std::uint32_t addr) {
        const Region* r = cached(addr);
        return r ? r : findSlow(addr);
    }
    static constexpr unsigned kBlockShift = 8;
    static constexpr std::uint32_t kNoBlock = ~std::uint32_t{0};
    static constexpr unsigned kBlockSlotBits = 7;
    static std::size_t blockSlot(std::uint32_t addr) {  // Fibonacci hashing of the block
        return static_cast<std::uint32_t>((addr >> kBlockShift) * 0x9E3779B1u) >>
               (32 - kBlockSlotBits);
    }
    const Region* findSlow(std::uint32_t addr);
    // The rest of read and write, after their counts: a read of an address in no cached block.
    std::uint32_t readOther(std::uint32_t addr);
    // A poll that takes no lean way (see lean_). A poll is in the region of the read before,
    // which findSlow left in last_, unless that read was unmapped.
    std::uint32_t readRepeated(std::uint32_t addr);
    void writeOther(std::uint32_t addr, std::uint32_t value);
    // A read that is a poll, follows one, or is unmapped: the rule for one address.
    std::uint32_t readPolling(std::uint32_t addr, const Region* r);
    // Its poll. `known`: the register's direction where the caller has asked the device
    // already (a run that opens here), kAskDevice where not.
    static constexpr auto kAskDevice = static_cast<Device::Counting>(-1);
    [[gnu::noinline]] std::uint32_t readPoll(std::uint32_t addr, const Region* r,
                                             Device::Counting known = kAskDevice);
    // readPolling's branch for a poll of a register that changes only at an event of its own,
    // in a run that has begun (see lean_).
    std::uint32_t statusPoll();
    // Its jump, for a register stable past the poll's instant: where the poll lands.
    [[gnu::noinline]] Nanos statusPollJump(Nanos stable, Nanos now);
    // A read while a pass over several addresses is being found or followed.
    std::uint32_t readWatched(std::uint32_t addr, const Region* r);
    // A read that enters a device at the address that entered it at most kSeqMax reads before.
    std::uint32_t readEntered(std::uint32_t addr, const Region* r);
    struct BlockEntry;
    // The rest of a read that enters, through the block cache, a device that watches its
    // entries (Device::statusPasses). Out of line, so that the common path keeps no count.
    std::uint32_t readEnteredBlock(std::uint32_t addr, const Region* r, BlockEntry& e);
    // A poll's jump, in whole poll periods: how many slots from `plain` to the first at or after
    // `t` (t > plain). The host's period is the access cost, divided without a divide instruction.
    std::uint64_t slotsUpTo(Nanos t, Nanos plain, Nanos period) const {
        const auto span = static_cast<std::uint64_t>(t - plain + period - 1);
        return period == cost_ ? byCost_.divide(span)
                               : span / static_cast<std::uint64_t>(period);
    }
    // A counter jump of n slots meets the next events that may change a register: where it ends.
    // Each event on the way that leaves the count's course alone (Device::countEpoch) runs at its
    // instant and the jump goes on; at one that does not, or may not, the jump stops at the first
    // slot at or after it. `endless`: nothing limits the jump but events. `counted`: the polls
    // it has added to the skipped ones.
    std::uint64_t passEvents(const Device& device, std::uint64_t n, std::uint64_t pass, Nanos plain,
                             Nanos period, Nanos event, bool endless, std::uint64_t& counted);
    // The firmware left a polling run (another access came): learn from how it ended.
    void closeRun();
    void setRunOpen(bool open) {
        runOpen_ = open;
        watching_ = runOpen_ || seq_ != SeqState::Off;
        lean_ = Lean::None;
    }
    // The counter branch of readPolling for a poll that makes no jump and runs no event: the
    // clock has already moved by the access cost. Out of line, so that read keeps nothing across
    // a call on any of its ways and saves no register.
    [[gnu::noinline]] std::uint32_t leanPoll() {
        const Nanos now = clock_.now();
        runPeriod_ = now - lastSample_;
        lastSample_ = now;
        const std::uint32_t value = runDevice_->read(runOff_);
        noteRunKey(value);
        landed_ = false;
        return value;  // closeRun takes the run's last value from lastKey_
    }
    // The same for a run that can make no jump whatever it reads (see Lean::NoJump): only what
    // closeRun learns from is kept. No poll of the run needs its instants or period, and no jump
    // landed on its latest read.
    [[gnu::noinline]] std::uint32_t noJumpPoll() {
        const std::uint32_t value = runDevice_->read(runOff_);
        noteRunKey(value);
        return value;
    }
    // What both lean polls keep of a value they read: its key in the run's slot, and whether the
    // run still only climbs.
    [[gnu::always_inline]] void noteRunKey(std::uint32_t value) {
        const std::uint32_t k = value ^ runFlip_;
        const std::uint64_t slot = ++runSlot_;
        if (k < lastKey_) runMonotone_ = false;
        recent_[slot & (recent_.size() - 1)] = {slot, k};
        lastKey_ = k;
    }

    // A pass over several addresses (the 64-bit time read: high, low, high, again and again).
    // Found where a read repeats the read before it: a pass that begins with the address it ends
    // with. Every address of the pass must be a counter.
    static constexpr std::size_t kSeqMax = 4;        // reads a pass, at most
    static constexpr std::size_t kSeqTimes = 32;     // pass start times kept (a power of 2)
    static constexpr std::size_t kSeqValues = 16;    // passes whose values are kept (a power of 2)
    static constexpr std::uint64_t kSeqStep = 12;    // a jump is a multiple of 12 cycles of passes
    static constexpr int kSeqAgree = 3;              // waits that must agree before a jump
    using SeqKeys = std::array<std::uint32_t, kSeqMax>;
    // What the bus has learned about the waits of one pass, measured from each wait's first
    // pass (a sleep: the firmware waits a number of counts from where it started).
    struct SeqSite {
        std::array<std::uint32_t, kSeqMax> addrs{};
        std::size_t n = 0;
        bool stayKnown = false;
        SeqKeys stay{};  // how far each read had moved at a pass that went on (12 before an exit)
        bool exitKnown = false;
        SeqKeys exit{};  // how far each read had moved at the pass that ended the latest wait
        int agreed = 0;  // consecutive waits whose ends agree with each other
        // A pass with status registers (statusMask: their positions) learns its own way
        // (statusJump, statusClose): stay holds the most movement seen to go on, from the wait's
        // first pass; chainStay the same from the first pass of the chain of waits it ended.
        std::uint32_t statusMask = 0;
        bool chainStayKnown = false;
        SeqKeys chainStay{};
        bool firstExitKnown = false;
        std::uint64_t firstExit = 0;  // the pass a wait first ended at on a status read
        std::uint64_t stride = 0;     // gcd of the distances of those exits
        std::uint64_t passStep() const;  // what a status pass's jump must be a multiple of
    };
    // Armed: a status read began a pass, which the next read starts (readEntered). Pending: a
    // counter's run began at a poll, from which the pass is found if the next access is not
    // another poll of it (readPoll; seqPendingRegion_: that poll's region).
    enum class SeqState { Off, Armed, Pending, Detect, Run };
    struct SeqPos {
        const Region* region = nullptr;
        std::uint32_t off = 0;
        Device::Counting direction = Device::Counting::No;
    };
    void seqStart();
    void seqObserve(std::uint32_t addr, const Region* r);  // a read while the pass is being found
    std::uint32_t seqRead(std::uint32_t addr);             // a read of a found pass
    void seqClose(bool broken);                            // the pass run ended
    Nanos statusJump(Nanos now, Nanos plain);  // where a pass with a status read may go
    void statusClose(bool broken);
    void seqOff() {
        seq_ = SeqState::Off;
        setRunOpen(runOpen_);
    }
    Nanos seqTime(std::size_t age) const { return seqT_[(seqTHead_ - age) & (kSeqTimes - 1)]; }
    static bool allAtMost(const SeqKeys& a, const SeqKeys& b, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            if (a[i] > b[i]) return false;
        return true;
    }
    CounterSite& site(std::uint32_t addr, Device::Counting direction);
    void remember(std::uint64_t slot, std::uint32_t key);
    void reportUnmapped(std::uint32_t addr, bool isWrite);

    Clock& clock_;
    Nanos cost_;
    bool skipping_ = true;
    bool unmappedFatal_ = false;
    std::vector<Region> regions_;
    // The region of the latest access that found one; before any, nowhere_, which holds no
    // address, so that the common path needs no test for none.
    Region nowhere_{0, 0, nullptr, {}};
    const Region* last_ = &nowhere_;
    // Blocks wholly inside one region, by blockSlot.
    struct BlockEntry {
        std::uint32_t block = kNoBlock;  // addr >> kBlockShift; kNoBlock (no such block): empty
        // For a device that asks for it (Device::statusPasses): the address the latest read
        // that entered the block from another read, and which read that was (reads_).
        std::uint32_t enteredAt = 0;
        std::uint64_t enteredRead = 0;
        const Region* region = nullptr;
        bool watchEntries = false;
    };
    std::array<BlockEntry, std::size_t{1} << kBlockSlotBits> blocks_{};
    // The address of the latest access if it was a read; kNoRead after a write: the top byte
    // address, which map() leaves unmapped, so that a read of it after a write, taken for a poll,
    // is the unmapped read it would be anyway (readRepeated finds no region). One 32-bit compare
    // tells a poll.
    static constexpr std::uint32_t kNoRead = ~std::uint32_t{0};
    std::uint32_t lastReadAddr_ = kNoRead;
    std::uint32_t lastValue_ = 0;
    Nanos lastSample_ = 0;  // when the latest read took its value
    FixedDivisor byCost_;

    // The polling run in progress: reads of one address with no other access between them.
    bool runOpen_ = false;
    // Poll slots of counter runs, counted on over all runs, so that no two reads share one: the
    // latest read's, and the run's first read's (its slot 0).
    std::uint64_t runSlot_ = 0;
    std::uint64_t runBase_ = 0;
    std::uint64_t runIndex() const { return runSlot_ - runBase_; }
    Nanos runPeriod_ = 0;         // time between the latest two reads
    bool runPeriodSteady_ = false;
    CounterSite* runSite_ = nullptr;  // set while the run polls a counter
    bool landed_ = false;  // the latest read is where a counter jump landed
    bool runJumped_ = false;
    bool runMonotone_ = true;  // the count has only moved on during this run
    std::uint32_t runFirstKey_ = 0;
    std::uint32_t lastKey_ = 0;  // the latest read's value in counting order
    // The latest reads of counter runs by poll slot: the slot modulo 16 picks the entry, which
    // holds the latest read with that remainder. A pass is at most 12 reads, so the read one pass
    // before the exit is still there if it was made, and found with no search; an entry of an
    // earlier run holds a slot before the run's first.
    struct Recent {
        std::uint64_t slot = 0;
        std::uint32_t key = 0;
    };
    std::array<Recent, 16> recent_{};

    bool watching_ = false;  // a run or a pass is open: no read takes the fast path
    // Counter: the open run polls a counter, no pass is being found or followed, and the run
    // can make no jump for the rest of it: its polls may take leanPoll. Status: the open run
    // polls a register that is no counter, with no pass: its polls take statusPoll. Plain: the
    // same, for a register whose polls can never skip (Device::neverSkips): its polls are plain
    // reads. NoJump: as Counter, for a run that can make no jump at all, with skipping on or off
    // (nothing learned lets it, or its count went back), and whose latest read is no landing:
    // its polls take noJumpPoll, which keeps neither their instants nor their period (only a
    // jump would use them; a poll with an event due, or after skipping is switched, goes the
    // whole way, where the run still cannot jump). Cleared with every change of the run or pass
    // state; set only at the end of readPolling's poll branches.
    enum class Lean : std::uint8_t { None, Counter, Status, Plain, NoJump };
    Lean lean_ = Lean::None;
    bool leanOnceAlone_ = false;  // readPoll found Counter for the read readWatched is making
    bool leanPolls_ = true;
    Device* runDevice_ = nullptr;  // the open run's register
    std::uint32_t runOff_ = 0;
    std::uint32_t runFlip_ = 0;  // what turns the run's values into keys: ~0 counting down

    SeqState seq_ = SeqState::Off;
    // While finding the pass: the reads since the one that repeated its predecessor.
    std::array<std::uint32_t, 2 * kSeqMax> seqAddr_{};
    std::array<std::uint32_t, 2 * kSeqMax> seqValue_{};
    std::array<Nanos, 2 * kSeqMax> seqAt_{};
    std::array<const Region*, 2 * kSeqMax> seqRegion_{};
    std::size_t seqLen_ = 0;
    const Region* seqPendingRegion_ = nullptr;
    // The pass run in progress.
    std::size_t seqN_ = 0;   // reads a pass
    std::size_t seqP_ = 0;   // position of the next read in the pass
    std::uint64_t seqPass_ = 0;  // index of the latest pass begun
    std::array<SeqPos, kSeqMax> seqPos_{};
    SeqSite* seqSite_ = nullptr;
    SeqKeys seqFirst_{};  // the keys of the run's first pass
    SeqKeys seqLast_{};   // the keys read last at each position
    std::array<SeqKeys, kSeqValues> seqVals_{};       // by pass index modulo kSeqValues
    std::array<std::uint64_t, kSeqValues> seqValPass_{};  // which pass each entry holds
    std::array<Nanos, kSeqTimes> seqT_{};  // pass start times, by age from seqTHead_
    std::size_t seqTHead_ = 0;
    std::size_t seqTCount_ = 0;
    std::uint64_t seqCycle_ = 0;  // passes after which the pass times repeat; 0 while unknown
    Nanos seqCycleTime_ = 0;      // the time of seqCycle_ passes
    Nanos seqMaxPass_ = 0;        // the longest single pass seen
    bool seqMonotone_ = true;
    bool seqRegular_ = true;      // every pass kept to the cycle
    bool seqFresh_ = true;        // the run starts a wait (see seqStart)
    bool seqJumped_ = false;
    bool seqSuspect_ = false;     // the pass after a landing broke the cycle
    std::uint64_t seqLanded_ = 0;  // the pass a jump landed on
    // The last pass run ended on another read, with no write since: writes_ when it did so
    // (a write moves writes_ on, so no write needs to clear it); kNotBroken while it did not.
    static constexpr std::uint64_t kNotBroken = ~std::uint64_t{0};
    std::uint64_t seqBrokenAt_ = kNotBroken;
    bool seqBroken() const { return seqBrokenAt_ == writes_; }
    void setSeqBroken(bool broken) { seqBrokenAt_ = broken ? writes_ : kNotBroken; }
    bool seqPreset_ = false;  // the pass was found by readEntered: its length is known
    std::size_t seqArmN_ = 0;  // while Armed: that length
    // For a pass with status reads: until when each status read shows what it showed last
    // (and nothing that may change a register runs); 0 where unknown.
    std::array<Nanos, kSeqMax> seqUntil_{};
    SeqKeys seqChainFirst_{};  // the keys of the chain's first pass, by position
    // A chain of waits: runs of a status pass, each ended by a status read, with no write since
    // the chain began. Its counters' first keys, by address.
    bool chainOpen_ = false;
    std::uint64_t chainWrites_ = 0;  // writes_ when the chain's latest run ended
    std::size_t chainN_ = 0;
    std::array<std::uint32_t, kSeqMax> chainAddrs_{};
    SeqKeys chainKeys_{};
    std::vector<SeqSite> seqSites_;

    std::vector<CounterSite> sites_;
    SkipStats stats_;
    std::uint64_t reads_ = 0, writes_ = 0, unmapped_ = 0;
};

}  // namespace sim
