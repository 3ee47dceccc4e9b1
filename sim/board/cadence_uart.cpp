// Cadence UART model: register semantics, FIFOs, and characters timed on the virtual clock. A
// character the transmitter sends ends at a clock alarm where its peer must hear of it at that
// instant, otherwise when the device is next looked at (see completeCharacter); characters from
// the peer are taken in at their ends as the device is next looked at. Status polls skip straight
// to the next change.
#include "sim/board/cadence_uart.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace sim {

namespace {

// Register offsets.
constexpr std::uint32_t kCr = 0x00, kMr = 0x04, kIer = 0x08, kIdr = 0x0C, kImr = 0x10, kIsr = 0x14,
                        kBaudgen = 0x18, kRxtout = 0x1C, kRxwm = 0x20, kModemcr = 0x24,
                        kModemsr = 0x28, kSr = 0x2C, kFifo = 0x30, kBauddiv = 0x34, kFlowdel = 0x38,
                        kTxwm = 0x44;

// Control register.
constexpr std::uint32_t kCrRxrst = 0x01, kCrTxrst = 0x02, kCrRxen = 0x04, kCrRxdis = 0x08,
                        kCrTxen = 0x10, kCrTxdis = 0x20;
// Bits that read back as written; the two resets and the timeout restart clear themselves.
constexpr std::uint32_t kCrStored = 0x1BC;

// Channel status register (live levels).
constexpr std::uint32_t kSrRtrig = 0x0001, kSrRempty = 0x0002, kSrRful = 0x0004, kSrTempty = 0x0008,
                        kSrTful = 0x0010, kSrRactive = 0x0400, kSrTactive = 0x0800,
                        kSrFdelt = 0x1000, kSrTtrig = 0x2000, kSrTnful = 0x4000;
// The bits the transmit FIFO's level shows (txLevelBits_).
constexpr std::uint32_t kSrTxLevel = kSrTempty | kSrTful | kSrTtrig | kSrTnful;

// Interrupt status bits (sticky).
constexpr std::uint32_t kIxrRovr = 0x0020, kIxrFrame = 0x0040, kIxrPare = 0x0080,
                        kIxrTtrig = 0x0400, kIxrTnful = 0x0800, kIxrTovr = 0x1000, kIxrAll = 0x1FFF;

constexpr std::uint64_t kNsPerSec = 1000000000ull;

int parityBit(std::uint8_t data, const UartFrame& f) {
    const unsigned ones = std::popcount(static_cast<unsigned>(data & ((1u << f.dataBits) - 1)));
    switch (f.parity) {
        case UartFrame::Parity::Even:
            return static_cast<int>(ones & 1u);
        case UartFrame::Parity::Odd:
            return static_cast<int>((ones & 1u) ^ 1u);
        case UartFrame::Parity::Space:
            return 0;
        case UartFrame::Parity::Mark:
            return 1;
        case UartFrame::Parity::None:
            break;
    }
    return 1;
}

}  // namespace

UartFrame UartFrame::fromModeRegister(std::uint32_t mr) {
    UartFrame f;
    const std::uint32_t chrl = (mr >> 1) & 3u;
    f.dataBits = chrl == 3 ? 6 : chrl == 2 ? 7 : 8;
    const std::uint32_t par = (mr >> 3) & 7u;
    f.parity = par >= 4 ? Parity::None : static_cast<Parity>(par);
    const std::uint32_t stop = (mr >> 6) & 3u;
    f.stopHalfBits = stop == 1 ? 3 : stop == 2 ? 4 : 2;  // 11 is reserved: taken as 1 stop bit
    return f;
}

UartSample sampleCharacter(std::uint8_t sent, const UartFrame& sentFrame, const UartFrame& rxFrame,
                           double rxBitOverTxBit) {
    const std::uint8_t rxMask = static_cast<std::uint8_t>((1u << rxFrame.dataBits) - 1);
    // Within 3 % every sample point falls in its own bit cell (see sampleAt below), so the common
    // case needs no arithmetic.
    if (sentFrame == rxFrame && std::fabs(rxBitOverTxBit - 1.0) <= 0.03) {
        return {static_cast<std::uint8_t>(sent & rxMask), false, false};
    }
    // Line level at u sender bit times after the start edge: start bit, data LSB first, parity,
    // then stop bits and idle line, both high.
    auto level = [&](double u) -> int {
        if (u < 1.0) return 0;
        const int k = static_cast<int>(u);
        if (k <= sentFrame.dataBits) return (sent >> (k - 1)) & 1;
        if (sentFrame.parity != UartFrame::Parity::None && k == sentFrame.dataBits + 1)
            return parityBit(sent, sentFrame);
        return 1;
    };
    // The receiver sees the start edge up to one 16x sample late and then samples the middle of
    // each of its own bit cells.
    constexpr double kEdgeDelay = 1.0 / 16;
    auto sampleAt = [&](int cell) { return level((cell + 0.5 + kEdgeDelay) * rxBitOverTxBit); };

    unsigned byte = 0;
    for (int i = 0; i < rxFrame.dataBits; ++i) byte |= static_cast<unsigned>(sampleAt(1 + i)) << i;
    int cell = 1 + rxFrame.dataBits;
    bool parityError = false;
    if (rxFrame.parity != UartFrame::Parity::None) {
        parityError = sampleAt(cell++) != parityBit(static_cast<std::uint8_t>(byte), rxFrame);
    }
    const bool framingError = sampleAt(cell) == 0;
    return {static_cast<std::uint8_t>(byte), framingError, parityError};
}

CadenceUart::CadenceUart(Clock& clock, std::string name, std::uint32_t refClockHz)
    : clock_(clock), name_(std::move(name)), refClockHz_(refClockHz) {
    fillLevelBits();
    clock_.addAlarm(shiftAlarm_);
}

CadenceUart::~CadenceUart() {
    clock_.removeAlarm(shiftAlarm_);
}

bool CadenceUart::txEnabled() const {
    return (cr_ & kCrTxen) && !(cr_ & kCrTxdis);
}
bool CadenceUart::rxEnabled() const {
    return (cr_ & kCrRxen) && !(cr_ & kCrRxdis);
}

void CadenceUart::cacheRate() const {
    rate_.baud = computeBaudRate();
    rate_.characterTime = computeCharacterTime();
    rate_.frame = UartFrame::fromModeRegister(mr_);
    rate_.valid = true;
}

double CadenceUart::computeBaudRate() const {
    if (baudgen_ == 0) return 0.0;
    const double selClk = (mr_ & 1u) ? refClockHz_ / 8.0 : static_cast<double>(refClockHz_);
    return selClk / (static_cast<double>(baudgen_) * (bauddiv_ + 1));
}

Nanos CadenceUart::computeCharacterTime() const {
    if (baudgen_ == 0) return 0;
    const std::uint64_t halfBits =
        static_cast<std::uint64_t>(UartFrame::fromModeRegister(mr_).totalHalfBits());
    const std::uint64_t clkDiv = (mr_ & 1u) ? 8 : 1;
    // At most 24 * 65535 * 256 * 8 * 1e9, well inside 64 bits.
    const std::uint64_t num = halfBits * baudgen_ * (bauddiv_ + 1) * clkDiv * kNsPerSec;
    const std::uint64_t den = 2ull * refClockHz_;
    return static_cast<Nanos>((num + den / 2) / den);
}

void CadenceUart::fillLevelBits() {
    for (std::size_t n = 0; n <= kFifoDepth; ++n) {
        std::uint32_t rx = 0, tx = 0;
        if (rxwm_ != 0 && n >= rxwm_) rx |= kSrRtrig;
        if (n == 0) rx |= kSrRempty;
        if (n == kFifoDepth) rx |= kSrRful;
        if (flowdel_ != 0 && n >= flowdel_) rx |= kSrFdelt;
        if (n == 0) tx |= kSrTempty;
        if (n == kFifoDepth) tx |= kSrTful;
        if (txwm_ != 0 && n >= txwm_) tx |= kSrTtrig;
        if (n == kFifoDepth - 1) tx |= kSrTnful;
        rxLevelBits_[n] = rx;
        txLevelBits_[n] = tx;
    }
    for (std::size_t n = 0; n <= kFifoDepth; ++n) {
        int below = static_cast<int>(n) - 1;
        while (below >= 0 && txLevelBits_[static_cast<std::size_t>(below)] == txLevelBits_[n]) --below;
        txBitsChangeBelow_[n] = below;
    }
}

std::uint32_t CadenceUart::computeStatus() const {
    std::uint32_t sr = rxLevelBits_[rx_.size()] | txLevelBits_[tx_.size()];
    if (shifting_) sr |= kSrTactive;
    if (rxEnabled() && !lineEmpty()) sr |= kSrRactive;
    return sr;
}

inline void CadenceUart::latchRising(std::uint32_t before) {
    const std::uint32_t rising = status_ & ~before;
    std::uint32_t set = rising & 0x1Fu;  // RTRIG, REMPTY, RFUL, TEMPTY, TFUL share their positions
    if (rising & kSrTtrig) set |= kIxrTtrig;
    if (rising & kSrTnful) set |= kIxrTnful;
    isr_ |= set;
}

inline void CadenceUart::latchEdges(std::uint32_t before) {
    // A level that has just become true latches its interrupt status bit.
    status_ = computeStatus();
    statusKnown_ = true;
    latchRising(before);
}

void CadenceUart::writeControl(std::uint32_t value) {
    if (value & kCrRxrst) rx_.clear();
    if (value & kCrTxrst) {
        // The reset also stops the shift register: the character on its way never completes.
        tx_.clear();
        shifting_ = false;  // the plan after the write clears its alarm
        noteDue();
    }
    cr_ = value & kCrStored;
}

inline std::uint32_t CadenceUart::noteRead(std::uint32_t offset, std::uint32_t value) {
    const bool same = pollAnnounced_ && offset == lastReadOffset_ && value == lastReadValue_;
    sameReads_ = same ? sameReads_ + 1 : 0;
    pollAnnounced_ = false;
    lastReadOffset_ = offset;
    lastReadValue_ = value;
    return value;
}

// Out of line (not in the header), so that the bus's calls stay plain calls through the device.
std::uint32_t CadenceUart::read(std::uint32_t offset) {
    // Most reads: the status or a byte of a FIFO that holds one, with nothing due and the status
    // as last latched (what readRegister would take it as), counted as a poll as readAny does.
    if (quickDue_ > clock_.now() && statusKnown_) {
        std::uint32_t value;
        if (offset == kSr) {
            value = status_;
        } else if (offset == kFifo && !rx_.empty()) {
            const std::uint32_t before = status_;
            value = rx_.pop();
            latchEdges(before);
        } else {
            return readAny(offset);
        }
        return noteRead(offset, value);
    }
    return readAny(offset);
}

std::uint32_t CadenceUart::readAny(std::uint32_t offset) {
    settleDue();
    return noteRead(offset, readRegister(offset));
}

std::uint32_t CadenceUart::readRegister(std::uint32_t offset) {
    switch (offset) {
        case kCr:
            return cr_;
        case kMr:
            return mr_;
        case kImr:
            return imr_;
        case kIsr:
            return isr_;
        case kBaudgen:
            return baudgen_;
        case kRxtout:
            return rxtout_;
        case kRxwm:
            return rxwm_;
        case kModemcr:
            return modemcr_;
        case kModemsr:
            return 0;  // no modem lines are wired
        case kSr:
            return status();
        case kFifo: {
            if (rx_.empty()) return 0;
            const std::uint32_t before = status();
            const std::uint8_t b = rx_.pop();
            latchEdges(before);
            return b;
        }
        case kBauddiv:
            return bauddiv_;
        case kFlowdel:
            return flowdel_;
        case kTxwm:
            return txwm_;
        default:
            return 0;  // IER, IDR (write-only) and unused offsets
    }
}

void CadenceUart::write(std::uint32_t offset, std::uint32_t value) {
    // Most writes: a byte for the FIFO behind a character on its way, with nothing due and the
    // status as last latched. Only the transmit level moves (TACTIVE stays, the transmitter is
    // busy), so the status changes in its level bits alone and the byte only joins the
    // characters on their way: what writeAny does in that case.
    if (offset != kFifo || !shifting_ || quickDue_ <= clock_.now() || !statusKnown_ ||
        writeObserver_) {
        writeAny(offset, value);
        return;
    }
    const std::uint32_t before = status_;
    if (tx_.full()) {
        isr_ |= kIxrTovr;
        ++stats_.lostTxOverflow;
    } else {
        tx_.push(static_cast<std::uint8_t>(value));
        status_ = (before & ~kSrTxLevel) | txLevelBits_[tx_.size()];
        latchRising(before);
    }
    extendPlan();
}

void CadenceUart::writeAny(std::uint32_t offset, std::uint32_t value) {
    if (writeObserver_) writeObserver_(offset, value);
    // What arrived or ended before the write met the old settings.
    settleDue();
    const std::uint32_t before = status();
    switch (offset) {
        case kCr:
            writeControl(value);
            break;
        case kMr:
            mr_ = value & 0x3FFu;
            rate_.valid = false;
            break;
        case kIer:
            imr_ |= value & kIxrAll;
            break;
        case kIdr:
            imr_ &= ~value;
            break;
        case kIsr:
            isr_ &= ~value;
            break;
        case kBaudgen:
            baudgen_ = value & 0xFFFFu;
            rate_.valid = false;
            break;
        case kRxtout:
            rxtout_ = value & 0xFFu;
            break;
        case kRxwm:
            rxwm_ = value & 0x3Fu;
            fillLevelBits();
            break;
        case kModemcr:
            modemcr_ = value & 0x23u;
            break;
        case kFifo:
            if (tx_.full()) {
                isr_ |= kIxrTovr;
                ++stats_.lostTxOverflow;
            } else {
                tx_.push(static_cast<std::uint8_t>(value));
            }
            break;
        case kBauddiv:
            bauddiv_ = value & 0xFFu;
            rate_.valid = false;
            break;
        case kFlowdel:
            flowdel_ = value & 0x3Fu;
            fillLevelBits();
            break;
        case kTxwm:
            txwm_ = value & 0x3Fu;
            fillLevelBits();
            break;
        default:
            break;  // read-only registers and unused offsets ignore writes
    }
    // Enabling, clocking or feeding an idle transmitter starts it at once.
    startTransmitter(clock_.now());
    latchEdges(before);
    // A byte for the FIFO only joins the characters on their way; anything else may change
    // their times or whether they go at all.
    if (offset == kFifo) {
        extendPlan();
    } else {
        planDelivery();
    }
}

inline void CadenceUart::startTransmitter(Nanos start) {
    if (shifting_ || tx_.empty() || !txEnabled()) return;
    const Nanos charTime = characterTime();
    if (charTime == 0) return;  // baud generator stopped
    shiftByte_ = tx_.pop();
    shifting_ = true;
    shiftEnd_ = start + charTime;
    noteDue();
    shiftBaud_ = baudRate();
    shiftFrame_ = rate_.frame;
}

// A character's end changes the transmit bits and the counts, and the peer hears of it. The
// registers are read only through read() and the counts through stats(), which complete what is
// due first; so a character needs an alarm of its own only where its peer must hear of it at its
// instant: all of them unless the peer promises quiet bytes (UartLinePeer::quietBytes). A
// character completed late meets the transmitter as it stood at its end, as every write that
// could change that (enable, reset, rate, frame) completes what ended before it first; the next
// one starts at its end, not at the instant it is completed.
void CadenceUart::completeCharacter(bool onTime) {
    // Disabling the transmitter does not cut a character short; only TXRST does.
    const Nanos end = shiftEnd_;
    const std::uint32_t before = status();
    shifting_ = false;
    const std::uint8_t sent = shiftByte_;
    const double txBaud = shiftBaud_;
    const UartFrame frame = shiftFrame_;
    startTransmitter(end);
    if (!shifting_) noteDue();
    latchEdges(before);
    ++stats_.sentToPeer;
    const bool quiet = quietAhead_ > 0;
    if (quiet) --quietAhead_;
    // At its instant the next character's end is set before the peer hears of this one, as the
    // shift register reloads at once: an event the peer schedules at that end runs after it.
    if (onTime && shifting_) clock_.setAlarm(shiftAlarm_, shiftEnd_);
    if (!peer_ || peerBaud_ == 0) return;
    const UartSample seen = sampleCharacter(sent, frame, UartFrame{}, txBaud / peerBaud_);
    if (seen.byte != sent || seen.framingError) ++stats_.garbledToPeer;
    std::uint8_t onLine = seen.byte;
    if (lineFault_ && !lineFault_->toPeer(onLine, end)) return;
    if (quiet) {
        lateBytes_.push_back(onLine);
        lateAt_.push_back(end);
        return;
    }
    handOverLate();
    peer_->onByteFromDevice(onLine, end);
}

void CadenceUart::handOverLate() {
    if (lateBytes_.empty()) return;
    // Cleared first: the peer may look at the line again while it takes them.
    bytesInHand_.swap(lateBytes_);
    atInHand_.swap(lateAt_);
    if (peer_) peer_->onQuietBytesFromDevice(bytesInHand_, atInHand_);
    bytesInHand_.clear();
    atInHand_.clear();
}

// Only a character the plan took as quiet is ever due before its alarm rang. The one that waits
// for the alarm is completed here only when settling at its very instant; the alarm then finds
// nothing due and plans again.
void CadenceUart::completeLate() {
    const Nanos now = clock_.now();
    if (shortcuts_) completeQuiet(now + 1);
    while (shifting_ && shiftEnd_ <= now) completeCharacter(false);
    handOverLate();
}

void CadenceUart::ringAlarm() {
    const Nanos now = clock_.now();
    if (shortcuts_) completeQuiet(now);
    while (shifting_ && shiftEnd_ <= now) completeCharacter(shiftEnd_ == now);
    handOverLate();
    planDelivery();
}

// completeCharacter(false), all at once, for the characters on their way that end before
// `before` and that the promise covers, while the line is clean and the peer reads each as sent:
// they only start one another, move the transmit level down, count and are put aside for the
// peer. The first is the one shifting, read at its own rate and frame; the next ones start here at
// the programmed ones, each at the end of the one before (wayEnd).
void CadenceUart::completeQuiet(Nanos before) {
    if (!shifting_ || shiftEnd_ >= before || quietAhead_ == 0 || !peer_ || peerBaud_ == 0 ||
        lineFault_)
        return;
    // The test sampleCharacter's fast path makes, for the peer's 8N1 at its rate.
    const auto readAsSent = [this](double baud, const UartFrame& frame) {
        return frame == UartFrame{} && std::fabs(baud / peerBaud_ - 1.0) <= 0.03;
    };
    if (!readAsSent(shiftBaud_, shiftFrame_)) return;
    std::size_t last = std::min(onTheWay(), quietAhead_);  // how many at most
    if (last > 1 && !readAsSent(baudRate(), rate_.frame)) last = 1;
    const Nanos charTime = characterTime();
    std::size_t n = 1;
    while (n < last && shiftEnd_ + static_cast<Nanos>(n) * charTime < before) ++n;

    // The status as each end leaves it differs only in the transmit level's bits and TACTIVE,
    // which latches nothing: the edges of the level going down, latched once.
    const std::uint32_t statusBefore = status();
    std::uint32_t rising = 0;
    std::size_t level = tx_.size();
    const std::size_t at = lateBytes_.size();
    lateBytes_.resize(at + n);
    lateAt_.resize(at + n);
    lateBytes_[at] = shiftByte_;
    lateAt_[at] = shiftEnd_;
    for (std::size_t k = 1; k < n; ++k) {
        lateBytes_[at + k] = tx_.pop();
        lateAt_[at + k] = shiftEnd_ + static_cast<Nanos>(k) * charTime;
        rising |= txLevelBits_[level - 1] & ~txLevelBits_[level];
        --level;
    }
    const Nanos end = shiftEnd_ + static_cast<Nanos>(n - 1) * charTime;  // the last one's
    stats_.sentToPeer += n;
    quietAhead_ -= n;
    shiftEnd_ = end;
    shifting_ = false;
    startTransmitter(end);  // the one after them, if any (the level moves down once more)
    if (!shifting_) noteDue();
    latchEdges(statusBefore);
    // latchEdges saw the first level and the last: the ones in between rose and may have fallen.
    std::uint32_t set = rising & 0x1Fu;
    if (rising & kSrTtrig) set |= kIxrTtrig;
    if (rising & kSrTnful) set |= kIxrTnful;
    isr_ |= set;
}

// Which characters on their way the peer may hear of late: those its promise covers, from the
// next one on. The first it does not cover ends at the alarm.
void CadenceUart::planDelivery() {
    quietAhead_ = 0;
    held_ = false;
    if (!peer_ || peerBaud_ == 0) {
        quiet_ = {~std::size_t{0}, kNever, 0, kNever};  // nothing hears of any
    } else if (lineFault_) {
        quiet_ = {};  // the fault sees each character at its instant
    } else {
        quiet_ = peer_->quietBytes();
    }
    extendPlan();
}

// Takes the characters on their way that the plan has not yet looked at into it, as far as the
// promise covers them; the first it does not cover holds the alarm. An alarm already set for that
// character's end stays as it is (set at the character's start, as without a plan).
void CadenceUart::extendPlan() {
    if (held_) return;
    const std::size_t way = onTheWay();
    while (quietAhead_ < way) {
        const Nanos end = wayEnd(quietAhead_);
        if (quiet_.bytes == 0 || end >= quiet_.until || end - quiet_.lastAt > quiet_.gap) {
            held_ = true;
            if (shiftAlarm_.at() != end) clock_.setAlarm(shiftAlarm_, end);
            return;
        }
        --quiet_.bytes;
        quiet_.lastAt = end;
        ++quietAhead_;
    }
    if (shiftAlarm_.at() != kNever) clock_.clearAlarm(shiftAlarm_);
}

void CadenceUart::queueToDevice(std::span<const std::uint8_t> bytes, bool faulty) {
    if (peerBaud_ == 0 || bytes.empty()) return;
    const Nanos now = clock_.now();
    if (lineFreeAt_ < now) {
        lineFreeAt_ = now;
        lineFrac_ = 0;
    }
    if (lineBaud_ != peerBaud_) {
        lineBaud_ = peerBaud_;
        lineFrac_ = 0;
    }
    // 10 bit times per character, kept exact across a burst: whole ns plus a remainder below one
    // ns (lineFrac_ < lineBaud_), which carries at most one ns a character.
    const std::uint64_t charNum = 10 * kNsPerSec;
    const auto whole = static_cast<Nanos>(charNum / lineBaud_);
    const std::uint64_t rest = charNum % lineBaud_;
    const std::uint32_t baud = lineBaud_;
    const auto nextEnd = [whole, rest, baud](Nanos& at, std::uint64_t& frac) {
        frac += rest;
        at += whole;
        if (frac >= baud) {
            frac -= baud;
            ++at;
        }
    };
    if (faulty && lineFault_) {
        for (std::uint8_t b : bytes) {
            nextEnd(lineFreeAt_, lineFrac_);
            // A character lost on the way still took its time on the line.
            std::uint8_t onLine = b;
            if (!lineFault_->toDevice(onLine, lineFreeAt_)) continue;
            line_.push_back({lineFreeAt_, baud, onLine});
        }
    } else {
        // With no fault to ask, the burst goes on the line in one pass, the line's state kept
        // in locals.
        std::uint64_t frac = lineFrac_;
        Nanos at = lineFreeAt_;
        const std::size_t first = line_.size();
        line_.resize(first + bytes.size());
        InboundChar* out = line_.data() + first;
        for (std::uint8_t b : bytes) {
            nextEnd(at, frac);
            *out++ = {at, baud, b};
        }
        lineFrac_ = frac;
        lineFreeAt_ = at;
    }
    statusKnown_ = false;  // the receiver may be active now
    noteDue();
}

// A character that has arrived changes nothing outside this device: only what its registers show
// and its counts. So instead of an event at each character's end (which would also cut every
// poll's jump on the board, whatever the poll waits for), the characters due are taken in, in
// order, whenever the device is read or written. At each of these instants an event per
// character would have taken in every character due by then. What decides how a character is
// taken (the receiver's enable, its rate and frame) changes only by a write, which takes in what
// came before it first. The transmitter's alarm touches only the transmit bits, whose edges latch
// the same whichever of the two comes first. The bus still lands a status poll on the first poll
// at or after the next character's end (stableUntil).
void CadenceUart::deliverInbound() {
    const Nanos now = clock_.now();
    // The characters due are taken in together: between two of them nothing reads the
    // registers, and the receiver's enable, rate and frame stay as they are. The levels only
    // rise (REMPTY only falls), and RACTIVE, the one bit that may fall, latches nothing: the edges
    // latched once over the whole run are those each character would have latched.
    const std::uint32_t before = status();
    const std::size_t end = line_.size();
    std::size_t i = lineHead_;
    const double rxBaud = baudRate();
    if (!rxEnabled() || rxBaud == 0.0) {
        while (i != end && line_[i].end <= now) ++i;
        stats_.lostRxDisabled += i - lineHead_;
    } else {
        const UartFrame rxFrame = rate_.frame;
        // A rate at which the receiver takes every byte as sent (its own frame, a close rate:
        // see sampleCharacter); a line keeps its rate for long runs.
        std::uint32_t cleanBaud = 0;
        for (; i != end && line_[i].end <= now; ++i) {
            const InboundChar c = line_[i];
            std::uint8_t byte = c.byte;
            if (c.baud != cleanBaud) {
                const double ratio = c.baud / rxBaud;
                if (rxFrame == UartFrame{} && std::fabs(ratio - 1.0) <= 0.03) cleanBaud = c.baud;
                const UartSample s = sampleCharacter(c.byte, UartFrame{}, rxFrame, ratio);
                if (s.framingError) isr_ |= kIxrFrame;
                if (s.parityError) isr_ |= kIxrPare;
                if (s.byte != c.byte || s.framingError || s.parityError) ++stats_.garbledReceived;
                byte = s.byte;
            }
            if (rx_.full()) {
                isr_ |= kIxrRovr;
                ++stats_.lostRxOverflow;
            } else {
                rx_.push(byte);
                ++stats_.received;
            }
        }
    }
    if (i == end) {
        line_.clear();
        lineHead_ = 0;
    } else {
        lineHead_ = i;
        // A line that never runs dry still gives back what it has taken in, now and then.
        if (lineHead_ >= 4096 && 2 * lineHead_ >= line_.size()) {
            line_.erase(line_.begin(), line_.begin() + static_cast<std::ptrdiff_t>(lineHead_));
            lineHead_ = 0;
        }
    }
    noteDue();
    latchEdges(before);
}

Nanos CadenceUart::nextCharacterEvent() const {
    Nanos next = shifting_ ? shiftEnd_ : kNever;
    if (!lineEmpty()) next = std::min(next, line_[lineHead_].end);
    return next;
}

Nanos CadenceUart::txStatusChange() {
    if (!shifting_) return kNever;  // an idle transmitter changes only by a write
    if (!txEnabled() || characterTime() == 0) return shiftEnd_;  // the last one: TACTIVE clears
    // After the j-th end from now (the first is j = 0) level - 1 - j bytes wait while j < level,
    // with the transmitter still active; after the level-th, it is idle.
    const std::size_t level = tx_.size();
    const int below = txBitsChangeBelow_[level];
    return wayEnd(below >= 0 ? level - 1 - static_cast<std::size_t>(below) : level);
}

Nanos CadenceUart::stableUntil(std::uint32_t offset, Nanos now) {
    // The bus calls any repeated read a poll, but a driver often reads the status twice in a row
    // without waiting (has-data, then receive). Skipping there would add time that a run without
    // skipping never sees, so only a read that has already come back unchanged twice counts as a
    // wait for a change. The two plain reads cost 100 ns, well inside the 1 us budget.
    pollAnnounced_ = true;
    // Characters due but not yet taken in need no catching up here: the next one's end is then
    // not after `now`, which is what this returns for them anyway.
    if (offset != lastReadOffset_ || sameReads_ < 1) return now;
    switch (offset) {
        case kSr:
            if (status() != lastReadValue_) return now;
            // A full FIFO behind a stopped transmitter never drains by itself. Polls then keep
            // their plain cost, so a driver's bounded wait for room lasts as long as it would
            // without skipping instead of jumping from event to event.
            if (tx_.full() && !shifting_) return now;
            return std::min(txStatusChange(), lineEmpty() ? kNever : line_[lineHead_].end);
        case kIsr:
            return isr_ != lastReadValue_ ? now : nextCharacterEvent();
        case kFifo:
            return rx_.empty() ? nextCharacterEvent() : now;  // a read pops
        default:
            return kNever;  // the rest changes only when written
    }
}

}  // namespace sim
