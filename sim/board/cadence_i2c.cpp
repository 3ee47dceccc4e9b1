// Cadence I2C controller model: master transfers worked out lazily, event by event, whenever a
// register is touched, so every bus condition happens at its own virtual time.
#include "sim/board/cadence_i2c.h"

#include <algorithm>

namespace sim {

namespace {
constexpr std::uint32_t kCrWritable = 0xFF7F & ~CadenceI2c::kCrClrFifo;  // bit 7 reserved
constexpr std::int64_t kStartBits = 1;  // START or repeated START
constexpr std::int64_t kByteBits = ByteTimes::kBitsPerByte;
constexpr std::int64_t kStopBits = 1;
constexpr std::size_t kDataIrqLevel = CadenceI2c::kFifoDepth - 2;
}  // namespace

CadenceI2c::CadenceI2c(Clock& clock, std::uint32_t inputClockHz)
    : clock_(clock), inputClockHz_(inputClockHz), byInputClock_(inputClockHz) {}

std::uint32_t CadenceI2c::divisorProduct() const {
    const std::uint32_t divA = (cr_ >> 14) & 0x3;
    const std::uint32_t divB = (cr_ >> 8) & 0x3F;
    return (divA + 1) * (divB + 1);
}

double CadenceI2c::sclHz() const {
    return static_cast<double>(inputClockHz_) / (22.0 * divisorProduct());
}

void CadenceI2c::anchor(Nanos t) {
    anchor_ = t;
    bitsFromAnchor_ = 0;
    anchorProduct_ = divisorProduct();
}

Nanos CadenceI2c::timeAfterBits(std::int64_t bits) const {
    return ByteTimes::instant(anchor_, bits, clocksPerBit(), byInputClock_);
}

void CadenceI2c::schedule(std::int64_t bits) {
    bitsFromAnchor_ += bits;
    nextAt_ = timeAfterBits(bitsFromAnchor_);
}

inline void CadenceI2c::continueRead() {
    if (transSize_ == 0) {
        endOfData();
    } else if (rx_.size() >= kFifoDepth && (cr_ & kCrHold)) {
        // Receive FIFO full: SCL is held until software makes room.
        phase_ = Phase::Held;
        isr_ |= kIxrComp;
    } else {
        phase_ = Phase::Data;
        schedule(kByteBits);
    }
}

inline void CadenceI2c::nextDataOrEnd() {
    if (reading_) {
        continueRead();
        return;
    }
    if (!tx_.empty()) {
        shift_ = tx_.pop();
        phase_ = Phase::Data;
        schedule(kByteBits);
    } else {
        endOfData();
    }
}

inline void CadenceI2c::step() {
    const Nanos t = nextAt_;
    switch (phase_) {
    case Phase::Stuck:
        // The held-low SCL outlasted TIME_OUT: the controller gives the transfer up.
        isr_ |= kIxrTo;
        release(false);
        return;
    case Phase::Address: {
        if (fault_ == Fault::ArbitrationLost) {
            if (!faultLasts_) fault_ = Fault::None;
            isr_ |= kIxrArbLost;
            release(false);
            return;
        }
        const bool sevenBit = (cr_ & kCrNea) != 0;
        target_ = (sevenBit && addr_ <= 0x7F) ? targets_[addr_] : nullptr;
        bool ack = false;
        if (target_) {
            target_->atBusTime(t);
            ack = target_->start(reading_);
        }
        current().acked = ack;
        if (!ack) {
            nack();
            return;
        }
        nextDataOrEnd();
        return;
    }
    case Phase::Data:
        // A byte written (a read's bytes go through receiveDue()).
        target_->atBusTime(t);
        current().bytes.push_back(shift_);
        if (!target_->writeByte(shift_)) {
            nack();
            return;
        }
        nextDataOrEnd();
        return;
    case Phase::Stop:
        if (target_) {
            target_->atBusTime(t);
            target_->stop();
        }
        if (!nacked_) isr_ |= kIxrComp;
        release(true);
        return;
    case Phase::Idle:
    case Phase::Held:
        return;
    }
}

void CadenceI2c::processDue(Nanos now) {
    while ((phase_ == Phase::Address || phase_ == Phase::Data || phase_ == Phase::Stop ||
            phase_ == Phase::Stuck) &&
           nextAt_ <= now) {
        if (phase_ == Phase::Data && reading_) receiveDue(now);
        else step();
    }
}

// The received bytes due by `now`, each at its own bus time, and what follows the last of them:
// a read's bytes come in runs (its driver looks again only after the STOP), which the target
// reads in one call. A run ends where continueRead() would not go straight on to the next byte:
// at the last byte expected, or at the byte that fills the FIFO under HOLD. Byte by byte, each
// counts TRANS_SIZE down (not below 0), goes to the FIFO or, with it full, raises the overflow,
// and raises DATA where it leaves the FIFO at the DATA level or above with bytes still to come;
// a run does the same for all of its bytes at once.
void CadenceI2c::receiveDue(Nanos now) {
    I2cTarget& target = *target_;
    std::vector<std::uint8_t>& record = current().bytes;
    do {
        std::size_t most = kFifoDepth;
        if (transSize_ < most) most = transSize_ > 0 ? transSize_ : 1;
        const std::size_t held = rx_.size();
        if (cr_ & kCrHold) {
            const std::size_t room = held < kFifoDepth ? kFifoDepth - held : 1;
            if (room < most) most = room;
        }
        // Mostly the whole run is due (the driver looks after the STOP): one instant tells.
        std::size_t n = most;
        Nanos last = most == 1 ? nextAt_ : timeAfterBits(bitsFromAnchor_ + static_cast<std::int64_t>(most - 1) * kByteBits);
        if (last > now) {
            n = 1;
            last = nextAt_;
            for (; n < most; ++n) {
                const Nanos t = timeAfterBits(bitsFromAnchor_ + static_cast<std::int64_t>(n) * kByteBits);
                if (t > now) break;
                last = t;
            }
        }
        std::array<std::uint8_t, kFifoDepth> bytes;
        target.readBytes(ByteTimes(anchor_, bitsFromAnchor_, clocksPerBit(), byInputClock_, n),
                         {bytes.data(), n});
        record.insert(record.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        const std::size_t room = kFifoDepth - held;
        const std::size_t taken = n < room ? n : room;
        rx_.pushRun(bytes.data(), taken);
        if (n > room) {
            isr_ |= kIxrRxOvf;
            rxOverflow_ = true;
        }
        // The first byte that leaves the FIFO at the DATA level; TRANS_SIZE after it.
        const std::size_t toLevel = held < kDataIrqLevel ? kDataIrqLevel - held : 1;
        if (toLevel <= n && transSize_ > toLevel) isr_ |= kIxrData;
        transSize_ = transSize_ > n ? transSize_ - static_cast<std::uint32_t>(n) : 0;
        // Where the last of them left the transfer; each before it went on to the next.
        bitsFromAnchor_ += static_cast<std::int64_t>(n - 1) * kByteBits;
        nextAt_ = last;
        continueRead();
    } while (phase_ == Phase::Data && nextAt_ <= now);
}


void CadenceI2c::endOfData() {
    if (cr_ & kCrHold) {
        phase_ = Phase::Held;
        isr_ |= kIxrComp;
        current().end = nextAt_;
        return;
    }
    beginStop();
}

// The addressed device did not acknowledge: flag it and end the transfer with a STOP.
void CadenceI2c::nack() {
    nacked_ = true;
    isr_ |= kIxrNack;
    beginStop();
}

void CadenceI2c::beginStop() {
    phase_ = Phase::Stop;
    schedule(kStopBits);
}

void CadenceI2c::release(bool stopped) {
    current().end = nextAt_;
    current().stopped = stopped;
    phase_ = Phase::Idle;
    target_ = nullptr;
    nextAt_ = kNever;
}

void CadenceI2c::resumeHeld(Nanos now) {
    if (reading_ && transSize_ > 0) {
        if (rx_.size() < kFifoDepth) {
            anchor(now);
            phase_ = Phase::Data;
            schedule(kByteBits);
        }
        return;
    }
    if (!reading_ && !tx_.empty()) {
        anchor(now);
        current().end = kNever;
        nextDataOrEnd();
        return;
    }
    if (!(cr_ & kCrHold)) {
        anchor(now);
        current().end = kNever;
        beginStop();
    }
}

void CadenceI2c::makeRoom() {
    std::swap_ranges(history_.end() - kHistory, history_.end(), history_.begin());
    live_ = kHistory;
}

inline CadenceI2c::Transfer& CadenceI2c::newRecord() {
    if (live_ == kRoom) makeRoom();
    // What a transfer under way shows until its events set it; startTransfer() sets the rest.
    // The byte buffer keeps its room.
    Transfer& record = history_[live_++];
    current_ = &record;
    record.acked = false;
    record.bytes.clear();
    record.end = kNever;
    record.stopped = false;
    return record;
}

void CadenceI2c::startTransfer(Nanos now) {
    const bool repeated = phase_ == Phase::Held;
    reading_ = (cr_ & kCrRw) != 0;
    nacked_ = false;
    target_ = nullptr;
    // A repeated START keeps the bus active throughout; a first START makes it active late.
    const std::uint32_t product = divisorProduct();
    if (product != delayProduct_) {
        delayProduct_ = product;
        delayNs_ = startDelayBits_ == 0 ? 0
                                        : static_cast<Nanos>(startDelayBits_ * 22.0 * product *
                                                             1e9 / static_cast<double>(inputClockHz_));
    }
    const Nanos delay = delayNs_;
    busActiveAt_ = repeated ? now : now + delay;
    anchor(now + delay);
    ++transfers_;
    Transfer& record = newRecord();
    record.addr = static_cast<std::uint8_t>(addr_ & 0x7F);
    record.read = reading_;
    record.repeatedStart = repeated;
    record.start = now;
    if (fault_ == Fault::SclStuckLow) {
        if (!faultLasts_) fault_ = Fault::None;
        phase_ = Phase::Stuck;
        schedule(static_cast<std::int64_t>(timeOut_) + 1);
        return;
    }
    phase_ = Phase::Address;
    schedule(kStartBits + kByteBits);
}

std::uint32_t CadenceI2c::statusRegister(Nanos now) const {
    std::uint32_t sr = 0;
    if ((phase_ != Phase::Idle && now >= busActiveAt_) || busHeld_) sr |= kSrBa;
    if (rxOverflow_) sr |= kSrRxOvf;
    if (!tx_.empty() || (phase_ == Phase::Data && !reading_)) sr |= kSrTxDv;
    if (!rx_.empty()) sr |= kSrRxDv;
    return sr;
}

// A polling driver's reads are of ISR and, after the STOP, of DATA, mostly with no bus event due:
// those come first, and the rest (the events, the other registers) lies in calls of their own,
// so that the common read saves no registers.
std::uint32_t CadenceI2c::read(std::uint32_t offset) {
    const Nanos now = clock_.now();
    if (nextAt_ <= now) return readAfterEvents(offset, now);
    return readAt(offset, now);
}

std::uint32_t CadenceI2c::readAfterEvents(std::uint32_t offset, Nanos now) {
    processDue(now);
    return readAt(offset, now);
}

inline std::uint32_t CadenceI2c::readAt(std::uint32_t offset, Nanos now) {
    if (offset == kIsr) return isr_;
    if (offset == kData && !rx_.empty() && phase_ != Phase::Held) return rx_.pop();
    return readOther(offset, now);
}

// The registers a transfer reads besides ISR and DATA one compare each, ahead of the rest: a
// jump table's one indirect branch would go another way nearly every read.
std::uint32_t CadenceI2c::readOther(std::uint32_t offset, Nanos now) {
    if (offset == kCr) return cr_;
    if (offset == kSr) return statusRegister(now);
    // Master receive: bytes still expected; master transmit: bytes waiting in the FIFO.
    if (offset == kTransSize)
        return receiveMode() ? transSize_ : static_cast<std::uint32_t>(tx_.size());
    switch (offset) {
    case kAddr:
        return addr_;
    case kData: {
        if (rx_.empty()) {
            isr_ |= kIxrRxUnf;
            return 0;
        }
        const std::uint8_t byte = rx_.pop();
        resumeIfPossible(now);
        return byte;
    }
    case kIsr:
        return isr_;
    case kSlvPause:
        return slvPause_;
    case kTimeOut:
        return timeOut_;
    case kImr:
        return imr_;
    default:
        return 0;  // IER and IDR read as zero
    }
}

// As read(): the common write (no bus event due) saves no registers; whatever it calls, it calls
// last.
void CadenceI2c::write(std::uint32_t offset, std::uint32_t value) {
    ++registerWrites_;
    const Nanos now = clock_.now();
    if (nextAt_ <= now) return writeAfterEvents(offset, value, now);
    writeAt(offset, value, now);
}

void CadenceI2c::writeAfterEvents(std::uint32_t offset, std::uint32_t value, Nanos now) {
    processDue(now);
    writeAt(offset, value, now);
}

inline void CadenceI2c::writeAt(std::uint32_t offset, std::uint32_t value, Nanos now) {
    switch (offset) {
    case kCr:
        cr_ = value & kCrWritable;
        if (value & kCrClrFifo) {
            tx_.clear();
            rx_.clear();
            rxOverflow_ = false;
            if (!((cr_ & kCrMs) && (cr_ & kCrRw))) transSize_ = 0;
        }
        resumeIfPossible(now);
        return;
    case kAddr:
        addr_ = value & 0x3FF;
        if ((cr_ & kCrMs) && (phase_ == Phase::Idle || phase_ == Phase::Held)) startTransfer(now);
        return;
    case kData:
        if (tx_.size() >= kFifoDepth) {
            isr_ |= kIxrTxOvf;
            return;
        }
        tx_.push(static_cast<std::uint8_t>(value));
        resumeIfPossible(now);
        return;
    case kIsr:
        isr_ &= ~(value & kIxrAll);
        return;
    case kTransSize:
        transSize_ = value & 0xFF;
        resumeIfPossible(now);
        return;
    case kSlvPause:
        slvPause_ = value & 0xF;
        return;
    case kTimeOut:
        timeOut_ = value & 0xFF;
        return;
    case kIer:
        imr_ &= ~(value & kIxrAll);
        return;
    case kIdr:
        imr_ |= value & kIxrAll;
        return;
    default:
        return;
    }
}

// Asked before every poll, of DATA too: as read(), the common answer saves no registers.
Nanos CadenceI2c::stableUntil(std::uint32_t offset, Nanos now) {
    if (nextAt_ <= now) return stableAfterEvents(offset, now);
    return stableAt(offset, now);
}

Nanos CadenceI2c::stableAfterEvents(std::uint32_t offset, Nanos now) {
    processDue(now);
    return stableAt(offset, now);
}

inline Nanos CadenceI2c::stableAt(std::uint32_t offset, Nanos now) const {
    // Only the status registers move by themselves, and only while a transfer does. A stuck bus is
    // not skipped over: its timeout may lie beyond a poller's own deadline, and the poller must see
    // that deadline pass as it would without skipping.
    if ((offset != kIsr && offset != kSr && offset != kTransSize) || !moving()) return now;
    return statusStableUntil(offset, now);
}

Nanos CadenceI2c::statusStableUntil(std::uint32_t offset, Nanos now) const {
    if (offset == kSr && now < busActiveAt_) return busActiveAt_;
    if (offset == kIsr) {
        const Nanos quiet = isrQuietUntil();
        if (quiet != kNever) return quiet;
    }
    return nextAt_;
}

// Without HOLD, ISR changes during a transfer at a refusal (NACK), a lost arbitration, a byte
// that fills the receive FIFO to the DATA level with more to come (or beyond it), and the STOP
// (COMP). Where none of the first can happen, a poll of ISR lands once, after the STOP; the
// address and the bytes on the way are stepped at their own instants when the controller is next
// touched. Before the address that takes the target's promise of its acknowledges; a write
// already under way is followed byte by byte.
Nanos CadenceI2c::isrQuietUntil() const {
    if (cr_ & kCrHold) return kNever;
    std::int64_t bytes = 0;  // after the event under way, before the STOP
    if (phase_ == Phase::Address) {
        if (fault_ == Fault::ArbitrationLost) return kNever;
        const bool sevenBit = (cr_ & kCrNea) != 0;
        const I2cTarget* target = (sevenBit && addr_ <= 0x7F) ? targets_[addr_] : nullptr;
        if (!target || (reading_ && rx_.size() + transSize_ > kDataIrqLevel)) return kNever;
        bytes = reading_ ? transSize_ : static_cast<std::int64_t>(tx_.size());
        const Nanos stop = timeAfterBits(bitsFromAnchor_ + bytes * kByteBits + kStopBits);
        const std::size_t acks = reading_ ? 1 : 1 + tx_.size();
        return target->promisedAcks(reading_, nextAt_, stop) < acks ? kNever : stop;
    } else if (phase_ == Phase::Data && reading_) {
        if (transSize_ < 1 || rx_.size() + transSize_ > kDataIrqLevel) return kNever;
        bytes = transSize_ - 1;
    } else {
        return kNever;
    }
    return timeAfterBits(bitsFromAnchor_ + bytes * kByteBits + kStopBits);
}

}  // namespace sim
