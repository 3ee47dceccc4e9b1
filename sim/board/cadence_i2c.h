// Model of the Cadence I2C controller of the Zynq-7000 processing system (I2C0) in master mode,
// polled, with the devices on its bus: registers, FIFOs, and transfers that take their bit times.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "sim/board/byte_fifo.h"
#include "sim/board/clock.h"
#include "sim/board/device.h"
#include "sim/board/edge_rate.h"

namespace sim {

// The bus times of a run of bytes read: byte i's instant is worked out only when asked, so that a
// target that needs none of them (a burst from registers latched at the address) pays for none.
// Each is the instant the controller's own stepping gives that byte.
class ByteTimes {
public:
    // Byte i of `n` at anchor + (firstBits + 9 i) bits of `clocksPerBit` input clocks each.
    ByteTimes(Nanos anchor, std::int64_t firstBits, std::int64_t clocksPerBit,
              const FixedDivisor& byInputClock, std::size_t n)
        : anchor_(anchor),
          firstBits_(firstBits),
          clocksPerBit_(clocksPerBit),
          byInputClock_(&byInputClock),
          n_(n) {}
    std::size_t size() const { return n_; }
    Nanos operator[](std::size_t i) const {
        return instant(anchor_, firstBits_ + static_cast<std::int64_t>(i) * kBitsPerByte,
                       clocksPerBit_, *byInputClock_);
    }

    static constexpr std::int64_t kBitsPerByte = 9;  // 8 data bits and the acknowledge
    // `bits` SCL bits of `clocksPerBit` input clocks after `anchor`, in whole ns (rounded down).
    static Nanos instant(Nanos anchor, std::int64_t bits, std::int64_t clocksPerBit,
                         const FixedDivisor& byInputClock) {
        const std::int64_t clocks = bits * clocksPerBit;
        return anchor + static_cast<Nanos>(
                            byInputClock.divide(static_cast<std::uint64_t>(clocks) * 1'000'000'000));
    }

private:
    Nanos anchor_;
    std::int64_t firstBits_;
    std::int64_t clocksPerBit_;
    const FixedDivisor* byInputClock_;
    std::size_t n_;
};

// A device on the I2C bus, seen byte by byte.
class I2cTarget {
public:
    virtual ~I2cTarget() = default;
    // START (or repeated START) addressed to this device; false means no acknowledge.
    virtual bool start(bool read) = 0;
    // A byte written by the master; false means no acknowledge.
    virtual bool writeByte(std::uint8_t byte) = 0;
    virtual std::uint8_t readByte() = 0;
    // A run of bytes read (out.size() == times.size()), byte i at bus time times[i]: what
    // atBusTime() and readByte() in turn give for each, which is what this does (a target may do
    // the same in fewer calls; the controller gives the bus time again before anything else).
    virtual void readBytes(const ByteTimes& times, std::span<std::uint8_t> out) {
        for (std::size_t i = 0; i < out.size(); ++i) {
            atBusTime(times[i]);
            out[i] = readByte();
        }
    }
    virtual void stop() = 0;
    // The bus time of the condition or byte about to be delivered. The controller works lazily, so
    // this may lie behind the clock's now; time-dependent targets sample at this instant.
    virtual void atBusTime(Nanos t) { (void)t; }
    // What a poll of the controller's status may jump over: how many acknowledges of a transfer
    // whose address is on the bus at `t` the device promises before it is asked (the address's
    // first, then those of the bytes written to it, in order, whatever they hold), where what it
    // does at them depends only on their bus times, not on when the controller works them out, as
    // late as `until` (the STOP's instant) or the first register access after it (nothing there
    // reads the physical input, say, or only what its source still answers as it would have at
    // its instant). The promise must hold whatever happens to the device before then other than
    // the transfer's own bytes; a change that comes at an instant of its own must leave the
    // answers for bus times before it as they were. A poll of ISR then lands once, after the
    // STOP. 0, the default, promises nothing: the address and each byte stay stops of their own.
    virtual std::size_t promisedAcks(bool read, Nanos t, Nanos until) const {
        (void)read;
        (void)t;
        (void)until;
        return 0;
    }
};

class CadenceI2c : public Device {
public:
    // Register offsets (16-bit registers, accessed as 32-bit words).
    static constexpr std::uint32_t kCr = 0x00, kSr = 0x04, kAddr = 0x08, kData = 0x0C,
                                   kIsr = 0x10, kTransSize = 0x14, kSlvPause = 0x18,
                                   kTimeOut = 0x1C, kImr = 0x20, kIer = 0x24, kIdr = 0x28;
    // CR bits
    static constexpr std::uint32_t kCrRw = 1u << 0, kCrMs = 1u << 1, kCrNea = 1u << 2,
                                   kCrAckEn = 1u << 3, kCrHold = 1u << 4, kCrSlvMon = 1u << 5,
                                   kCrClrFifo = 1u << 6;
    // SR bits
    static constexpr std::uint32_t kSrRxRw = 1u << 3, kSrRxDv = 1u << 5, kSrTxDv = 1u << 6,
                                   kSrRxOvf = 1u << 7, kSrBa = 1u << 8;
    // ISR / IMR / IER / IDR bits
    static constexpr std::uint32_t kIxrComp = 1u << 0, kIxrData = 1u << 1, kIxrNack = 1u << 2,
                                   kIxrTo = 1u << 3, kIxrSlvRdy = 1u << 4, kIxrRxOvf = 1u << 5,
                                   kIxrTxOvf = 1u << 6, kIxrRxUnf = 1u << 7,
                                   kIxrArbLost = 1u << 9, kIxrAll = 0x2FF;
    static constexpr std::size_t kFifoDepth = 16;

    CadenceI2c(Clock& clock, std::uint32_t inputClockHz = 108333336);

    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value) override;
    // For ISR, SR and TRANS_SIZE during a transfer: the time of the transfer's next bus event, or
    // for ISR the STOP's where nothing on the way can change it.
    Nanos stableUntil(std::uint32_t offset, Nanos now) override;
    // The registers stableUntil never holds still (see stableAt): a read catches up by itself.
    bool neverSkips(std::uint32_t offset) const override {
        return offset != kIsr && offset != kSr && offset != kTransSize;
    }

    // The target answers at 7-bit address `addr` (0x00-0x7F; std::out_of_range beyond); it may
    // decline (not acknowledge) on its own.
    void attach(std::uint8_t addr, I2cTarget& target) { targets_.at(addr) = &target; }

    // Faults the next transfer started meets, for tests of the driver's error paths.
    enum class Fault {
        None,
        ArbitrationLost,  // another master wins during the address byte; the bus is released
        SclStuckLow,      // a device holds SCL low: no progress until the timeout fires
    };
    // With `everyTransfer` every transfer meets it until the next call (a fault that lasts).
    // What the bus has done up to now is done without it: a fault comes at its own instant, however
    // long ago the controller was last touched.
    void injectFault(Fault fault, bool everyTransfer = false) {
        process(clock_.now());
        fault_ = fault;
        faultLasts_ = everyTransfer;
    }
    // A device holds the bus for good (SDA stuck low): the status shows it busy from the start.
    void holdBus(bool held) { busHeld_ = held; }
    // The START condition comes this fraction of one SCL bit time (0 to 1, clamped) after the
    // ADDR write, and SR.BA with it: the chip's latency there is not documented, so drivers are
    // tested against the whole range. The rest of the transfer follows the START as before.
    void setStartDelay(double bits) {
        startDelayBits_ = bits < 0 ? 0 : (bits > 1 ? 1 : bits);
        delayProduct_ = 0;
    }

    // What happened on the bus, for tests and diagnostics (the latest kHistory transfers).
    struct Transfer {
        std::uint8_t addr = 0;               // 7-bit address
        bool read = false;
        bool acked = false;                  // address acknowledged
        bool repeatedStart = false;          // began while the bus was held
        std::vector<std::uint8_t> bytes;     // data bytes that crossed the bus
        Nanos start = 0;                     // ADDR written
        Nanos end = kNever;                  // STOP done, bus held or released
        bool stopped = false;                // ended with a STOP (not held)
    };
    static constexpr std::size_t kHistory = 64;
    // Records kept in place before the latest kHistory move to the front (see history_).
    static constexpr std::size_t kRoom = 8 * kHistory;
    // Oldest first. Brought up to the clock's now first, so a transfer that has ended shows as
    // ended. The records stay valid until the next transfer starts.
    std::span<const Transfer> recentTransfers() {
        process(clock_.now());
        const std::size_t n = live_ < kHistory ? live_ : kHistory;
        return {history_.data() + live_ - n, n};
    }
    std::uint64_t transferCount() const { return transfers_; }
    std::uint64_t registerWrites() const { return registerWrites_; }

    // SCL rate from the divisors currently in CR: f_in / (22 (DIV_A + 1) (DIV_B + 1)).
    double sclHz() const;

private:
    enum class Phase { Idle, Address, Data, Stop, Held, Stuck };

    // Every register access brings the bus up to now; between its events (most accesses of a
    // polling driver) that is one compare.
    void process(Nanos now) {
        if (nextAt_ <= now) processDue(now);
    }
    void processDue(Nanos now);
    bool moving() const {
        return phase_ == Phase::Address || phase_ == Phase::Data || phase_ == Phase::Stop;
    }
    [[gnu::noinline]] std::uint32_t readAfterEvents(std::uint32_t offset, Nanos now);
    [[gnu::noinline]] void writeAfterEvents(std::uint32_t offset, std::uint32_t value, Nanos now);
    void writeAt(std::uint32_t offset, std::uint32_t value, Nanos now);
    std::uint32_t readAt(std::uint32_t offset, Nanos now);
    [[gnu::noinline]] std::uint32_t readOther(std::uint32_t offset, Nanos now);
    [[gnu::noinline]] Nanos stableAfterEvents(std::uint32_t offset, Nanos now);
    Nanos stableAt(std::uint32_t offset, Nanos now) const;
    [[gnu::noinline]] Nanos statusStableUntil(std::uint32_t offset, Nanos now) const;
    Nanos isrQuietUntil() const;
    // One bus event; inlined into processDue's loop, so that a run of events saves registers once.
    [[gnu::always_inline]] inline void step();
    void receiveDue(Nanos now);
    [[gnu::always_inline]] inline void continueRead();
    [[gnu::always_inline]] inline void nextDataOrEnd();
    void endOfData();
    void nack();
    void beginStop();
    void release(bool stopped);
    // A held transfer goes on where software has made it possible (room, bytes, HOLD let go).
    void resumeIfPossible(Nanos now) {
        if (phase_ == Phase::Held) resumeHeld(now);
    }
    [[gnu::noinline]] void resumeHeld(Nanos now);
    void startTransfer(Nanos now);
    Nanos timeAfterBits(std::int64_t bits) const;  // the instant that many SCL bits after the anchor
    // One SCL period is 22 (DIV_A + 1)(DIV_B + 1) input clocks (as taken at the anchor); times
    // stay far below 2^63.
    std::int64_t clocksPerBit() const { return 22 * static_cast<std::int64_t>(anchorProduct_); }
    void schedule(std::int64_t bits);
    void anchor(Nanos t);
    std::uint32_t divisorProduct() const;
    std::uint32_t statusRegister(Nanos now) const;
    bool receiveMode() const { return phase_ != Phase::Idle ? reading_ : (cr_ & kCrRw) != 0; }
    Transfer& current() { return *current_; }  // only once a transfer has started
    [[gnu::always_inline]] inline Transfer& newRecord();
    [[gnu::noinline]] void makeRoom();

    Clock& clock_;
    std::uint32_t inputClockHz_;
    FixedDivisor byInputClock_;  // event times: whole input clocks to ns
    std::array<I2cTarget*, 0x80> targets_{};

    std::uint32_t cr_ = 0;
    std::uint32_t addr_ = 0;
    std::uint32_t isr_ = 0;
    std::uint32_t imr_ = kIxrAll;
    std::uint32_t transSize_ = 0;
    std::uint32_t slvPause_ = 0;
    std::uint32_t timeOut_ = 0x1F;
    bool rxOverflow_ = false;
    bool busHeld_ = false;
    double startDelayBits_ = 0;
    // The START's delay in ns as worked out for the divisors' product delayProduct_ (0: not
    // since the delay was set); a transfer with other divisors works it out again.
    std::uint32_t delayProduct_ = 0;
    Nanos delayNs_ = 0;
    Nanos busActiveAt_ = 0;  // the START of the transfer under way (BA is set from then)
    bool faultLasts_ = false;
    ByteFifo<kFifoDepth> tx_, rx_;

    Phase phase_ = Phase::Idle;
    bool reading_ = false;
    bool nacked_ = false;
    I2cTarget* target_ = nullptr;
    std::uint8_t shift_ = 0;
    Fault fault_ = Fault::None;
    // Event times are anchor + bits * period, computed exactly from the divisors taken at the
    // anchor (START or resumption after a hold).
    Nanos anchor_ = 0;
    std::int64_t bitsFromAnchor_ = 0;
    std::uint32_t anchorProduct_ = 1;
    Nanos nextAt_ = kNever;

    // Room for kRoom records, the first live_ of them in use, the latest last. When it is
    // full, the latest kHistory swap places with the first kHistory, and the rest is then
    // written over: a record is never copied or freed, and a byte buffer, once grown, serves
    // later transfers. The room makes that swap rare (once in kRoom - kHistory transfers).
    std::vector<Transfer> history_ = std::vector<Transfer>(kRoom);
    std::size_t live_ = 0;
    Transfer* current_ = nullptr;  // &history_[live_ - 1], kept so that events need no index
    std::uint64_t transfers_ = 0;
    std::uint64_t registerWrites_ = 0;
};

}  // namespace sim
