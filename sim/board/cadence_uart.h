// Model of the Cadence UART of the Zynq-7000 processing system (UART0 and UART1): control, mode,
// baud generator and divider, channel status, 64-byte FIFOs, characters moving at the programmed
// rate, and the line side that a peer (ground station, console) attaches to.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sim/board/byte_fifo.h"
#include "sim/board/clock.h"
#include "sim/board/device.h"

namespace sim {

class CadenceUart;

// The far end of a serial line. It always speaks 8 data bits, no parity, 1 stop bit.
class UartLinePeer {
public:
    virtual ~UartLinePeer() = default;
    // The UART it has been attached to, nullptr when detached: a peer that promises quiet bytes
    // settles it there before it is looked at from outside.
    virtual void attachedTo(CadenceUart* uart) { (void)uart; }
    // A character has left the UART's transmitter completely (its stop bit is on the line).
    virtual void onByteFromDevice(std::uint8_t byte, Nanos at) = 0;

    // Bytes the peer would only store. The next `bytes` bytes it is handed, each arriving before
    // `until` and at most `gap` after the byte before it (the first: after `lastAt`), change
    // nothing that anything but the peer's later bytes could see, and the peer needs nothing of
    // them but their own times: the UART may then hand them over later than they arrive, in
    // order, each with its time. The promise holds until the peer is handed a byte beyond them
    // or the UART is told otherwise (CadenceUart::peerChanged); whoever looks at or changes the
    // peer from outside the UART settles the line first (CadenceUart::settle). The default
    // promises nothing: every byte is handed over at the instant it arrives.
    struct Quiet {
        std::size_t bytes = 0;
        Nanos until = 0;
        Nanos lastAt = 0;
        Nanos gap = kNever;
    };
    virtual Quiet quietBytes() { return {}; }
    // Bytes its promise covered, handed over late and together (`at`: one time each).
    virtual void onQuietBytesFromDevice(std::span<const std::uint8_t> bytes,
                                        std::span<const Nanos> at) {
        for (std::size_t i = 0; i < bytes.size(); ++i) onByteFromDevice(bytes[i], at[i]);
    }
};

// Something on the line between the UART and its peer that loses or changes characters (a radio
// link's faults). It sees each character as it completes on the line; false drops it.
class UartLineFault {
public:
    virtual ~UartLineFault() = default;
    virtual bool toDevice(std::uint8_t& byte, Nanos at) = 0;
    virtual bool toPeer(std::uint8_t& byte, Nanos at) = 0;
};

// Character framing as the mode register selects it.
struct UartFrame {
    enum class Parity { Even, Odd, Space, Mark, None };
    int dataBits = 8;
    Parity parity = Parity::None;
    int stopHalfBits = 2;  // 2 = 1 stop bit, 3 = 1.5, 4 = 2

    int totalHalfBits() const {
        return 2 * (1 + dataBits + (parity == Parity::None ? 0 : 1)) + stopHalfBits;
    }
    bool operator==(const UartFrame&) const = default;

    static UartFrame fromModeRegister(std::uint32_t mr);
};

// What a receiver makes of one character sent with another frame or bit time. `rxBitOverTxBit` is
// the receiver's bit time divided by the sender's.
struct UartSample {
    std::uint8_t byte;
    bool framingError;
    bool parityError;
};
UartSample sampleCharacter(std::uint8_t sent, const UartFrame& sentFrame, const UartFrame& rxFrame,
                           double rxBitOverTxBit);

class CadenceUart : public Device {
public:
    static constexpr std::size_t kFifoDepth = 64;

    CadenceUart(Clock& clock, std::string name, std::uint32_t refClockHz = 50000000);
    ~CadenceUart() override;
    CadenceUart(const CadenceUart&) = delete;
    CadenceUart& operator=(const CadenceUart&) = delete;

    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value) override;
    Nanos stableUntil(std::uint32_t offset, Nanos now) override;
    // The firmware's wait for a packet's next byte reads SR and the time on every pass.
    bool statusPasses() const override { return true; }

    // What the line has made of the characters due so far goes to the peer it was attached to.
    void attachPeer(UartLinePeer* peer) {
        completeDue();
        if (peer_ && peer_ != peer) peer_->attachedTo(nullptr);
        peer_ = peer;
        if (peer_) peer_->attachedTo(this);
        planDelivery();
    }
    UartLinePeer* peer() const { return peer_; }
    // Faults on the line in both directions; nullptr: a clean line.
    void setLineFault(UartLineFault* fault) {
        completeDue();
        lineFault_ = fault;
        planDelivery();
    }
    // The peer transmits bytes; they arrive one character time apart, back to back after anything
    // still on its way, at the peer's line rate.
    void sendToDevice(std::span<const std::uint8_t> bytes) { queueToDevice(bytes, true); }
    // Characters that appear on the line from nowhere (noise): the line fault does not see them.
    void injectToDevice(std::span<const std::uint8_t> bytes) { queueToDevice(bytes, false); }
    void setPeerBaud(std::uint32_t baud) {
        completeDue();
        peerBaud_ = baud;
        planDelivery();
    }
    std::uint32_t peerBaud() const { return peerBaud_; }

    const std::string& name() const { return name_; }

    // The programmed line rate in baud, 0 while the baud generator is stopped (CD = 0).
    double baudRate() const {
        if (!rate_.valid) cacheRate();
        return rate_.baud;
    }
    // Duration of one character in the programmed frame and rate, 0 while stopped.
    Nanos characterTime() const {
        if (!rate_.valid) cacheRate();
        return rate_.characterTime;
    }
    std::size_t rxFifoLevel() {
        catchUpInbound();
        return rx_.size();
    }
    std::size_t txFifoLevel() {
        completeDue();
        return tx_.size();
    }
    // Every character due by now, in both directions, taken in and completed: the line as an
    // event at each character's end would have left it. For a peer's own events and for anyone
    // about to look at or change the peer.
    void settle() { settleDue(); }
    // The peer's promise of quiet bytes (UartLinePeer::quietBytes) has changed: ask again.
    void peerChanged() { planDelivery(); }
    // When the last byte the peer has handed over will have arrived (now or earlier: line idle).
    Nanos lineBusyUntil() const { return lineFreeAt_; }

    struct Stats {
        std::uint64_t sentToPeer = 0;       // characters completed towards the peer
        std::uint64_t garbledToPeer = 0;    // of which the peer could not read as sent
        std::uint64_t received = 0;         // characters stored in the RX FIFO
        std::uint64_t garbledReceived = 0;  // of which read wrongly (rate or frame mismatch)
        std::uint64_t lostRxDisabled = 0;   // arrived while the receiver was off or unclocked
        std::uint64_t lostRxOverflow = 0;   // arrived at a full RX FIFO
        std::uint64_t lostTxOverflow = 0;   // written to a full TX FIFO
    };
    const Stats& stats() {
        settle();
        return stats_;
    }

    // Off: every read and write takes the whole way (readAny, writeAny), the reference the quick answers are tested
    // against. On by default.
    void setShortcuts(bool on) {
        shortcuts_ = on;
        noteDue();
    }

    // Sees every register write (offset, value) before it takes effect; for tests and traces.
    void setWriteObserver(std::function<void(std::uint32_t, std::uint32_t)> observer) {
        writeObserver_ = std::move(observer);
    }

private:
    using Fifo = ByteFifo<kFifoDepth>;
    // A read that read() does not answer at once.
    [[gnu::noinline]] std::uint32_t readAny(std::uint32_t offset);
    // A write that write() does not take at once.
    [[gnu::noinline]] void writeAny(std::uint32_t offset, std::uint32_t value);
    // Counts a read that gave the same value at the same offset as the poll before it, and
    // remembers this one; returns its value.
    [[gnu::always_inline]] std::uint32_t noteRead(std::uint32_t offset, std::uint32_t value);

    struct InboundChar {
        Nanos end;  // its stop bit ends: it is complete at the receiver
        std::uint32_t baud;
        std::uint8_t byte;
    };

    std::uint32_t readRegister(std::uint32_t offset);
    bool txEnabled() const;
    bool rxEnabled() const;
    // The channel status, as last worked out (see latchEdges).
    std::uint32_t status() const { return statusKnown_ ? status_ : computeStatus(); }
    std::uint32_t computeStatus() const;
    void fillLevelBits();
    void queueToDevice(std::span<const std::uint8_t> bytes, bool faulty);
    // Both on every character's path: kept inline (the .cpp uses them alone).
    [[gnu::always_inline]] inline void latchEdges(std::uint32_t statusBefore);
    // Its second half: latches what has risen in status_ (which is then known) since `before`.
    [[gnu::always_inline]] inline void latchRising(std::uint32_t statusBefore);
    void writeControl(std::uint32_t value);
    // Moves the next byte into the shift register at `start` if the transmitter may send it.
    [[gnu::always_inline]] inline void startTransmitter(Nanos start);
    // The character in the shift register ends (at shiftEnd_, not later than now).
    void completeCharacter(bool onTime);
    // Characters whose peer may hear of them late end when the device is next looked at, the
    // others at the alarm (see planDelivery).
    void completeDue() {
        if (shifting_ && shiftEnd_ <= clock_.now()) completeLate();
    }
    void completeLate();
    void completeQuiet(Nanos before);
    void ringAlarm();
    void planDelivery();
    void extendPlan();
    // Characters on their way: the one shifting, then the FIFO's if the transmitter goes on.
    std::size_t onTheWay() {
        if (!shifting_) return 0;
        return txEnabled() && characterTime() != 0 ? 1 + tx_.size() : 1;
    }
    Nanos wayEnd(std::size_t i) { return shiftEnd_ + static_cast<Nanos>(i) * characterTime(); }
    // When the status register's transmit bits next change by themselves, kNever if never.
    Nanos txStatusChange();
    // Characters reach the RX FIFO when the device is next looked at rather than at events of
    // their own (see deliverInbound).
    void catchUpInbound() {
        if (lineHead_ != line_.size() && line_[lineHead_].end <= clock_.now()) deliverInbound();
    }
    bool lineEmpty() const { return lineHead_ == line_.size(); }
    // Whatever is due by now in either direction, inbound first (catchUpInbound, completeDue),
    // with one look at the time when nothing is.
    void settleDue() {
        if (due_ <= clock_.now()) {
            catchUpInbound();
            completeDue();
        }
    }
    void noteDue() {
        due_ = std::min(shifting_ ? shiftEnd_ : kNever, lineEmpty() ? kNever : line_[lineHead_].end);
        quickDue_ = shortcuts_ ? due_ : kNoQuick;
    }
    void deliverInbound();
    Nanos nextCharacterEvent() const;
    double computeBaudRate() const;
    Nanos computeCharacterTime() const;
    void cacheRate() const;

    Clock& clock_;
    std::string name_;
    std::uint32_t refClockHz_;
    std::uint32_t peerBaud_ = 921600;
    UartLinePeer* peer_ = nullptr;
    UartLineFault* lineFault_ = nullptr;
    std::function<void(std::uint32_t, std::uint32_t)> writeObserver_;

    // Registers that hold plain values.
    std::uint32_t cr_ = 0x128;
    std::uint32_t mr_ = 0;
    std::uint32_t imr_ = 0;
    std::uint32_t isr_ = 0;
    std::uint32_t baudgen_ = 0x28B;
    std::uint32_t rxtout_ = 0;
    std::uint32_t rxwm_ = 0x20;
    std::uint32_t modemcr_ = 0;
    std::uint32_t bauddiv_ = 0xF;
    std::uint32_t flowdel_ = 0;
    std::uint32_t txwm_ = 0x20;

    Fifo rx_;
    Fifo tx_;
    // The status bits each FIFO's fill level shows, by level; worked out again when a trigger
    // level changes, so the status costs two lookups.
    std::array<std::uint32_t, kFifoDepth + 1> rxLevelBits_{};
    std::array<std::uint32_t, kFifoDepth + 1> txLevelBits_{};
    // The highest level below each that shows other transmit bits, -1 if none.
    std::array<int, kFifoDepth + 1> txBitsChangeBelow_{};

    // The rate and frame as MR, BAUDGEN and BAUDDIV give them, worked out once per change of those.
    struct Rate {
        bool valid = false;
        double baud = 0;
        Nanos characterTime = 0;
        UartFrame frame;
    };
    mutable Rate rate_;

    // Transmitter: the character in the shift register.
    bool shifting_ = false;
    std::uint8_t shiftByte_ = 0;
    Nanos shiftEnd_ = 0;
    double shiftBaud_ = 0;
    UartFrame shiftFrame_;
    // The character's end: an alarm rather than an event, as it moves once per character.
    struct ShiftEnd : Clock::Alarm {
        explicit ShiftEnd(CadenceUart& u) : uart(u) {}
        void ring() override { uart.ringAlarm(); }
        CadenceUart& uart;
    };
    ShiftEnd shiftAlarm_{*this};
    // Of the characters on their way, the first quietAhead_ reach the peer within its promise
    // (quiet_, what is left of it after them); the next one, if any, ends at the alarm.
    std::size_t quietAhead_ = 0;
    UartLinePeer::Quiet quiet_;
    bool held_ = false;  // a character on its way waits for the alarm
    // Bytes completed late, to be handed to the peer together (handOverLate).
    std::vector<std::uint8_t> lateBytes_;
    std::vector<Nanos> lateAt_;
    std::vector<std::uint8_t> bytesInHand_;
    std::vector<Nanos> atInHand_;
    void handOverLate();

    // Receiver side of the line: characters the peer has put on it, oldest first, from
    // line_[lineHead_] on (those before it have been taken in).
    std::vector<InboundChar> line_;
    std::size_t lineHead_ = 0;
    Nanos lineFreeAt_ = 0;
    // The earliest end of a character on the line or in the shift register, kNever if none:
    // worked out again (noteDue) wherever one joins or leaves either.
    Nanos due_ = kNever;
    // due_ while the shortcuts are on, else an instant before every other: read() takes its
    // quick answer only before it.
    static constexpr Nanos kNoQuick = std::numeric_limits<Nanos>::min();
    Nanos quickDue_ = kNever;
    bool shortcuts_ = true;
    std::uint64_t lineFrac_ = 0;  // fraction of a ns past lineFreeAt_, in units of 1/baud ns
    std::uint32_t lineBaud_ = 0;  // rate of the burst lineFrac_ belongs to

    // Poll recognition (see stableUntil).
    std::uint32_t lastReadOffset_ = 0xFFFFFFFFu;
    std::uint32_t lastReadValue_ = 0;
    int sameReads_ = 0;  // polls in a row that returned lastReadValue_ again
    bool pollAnnounced_ = false;

    // Every change of the levels the status shows ends in latchEdges, which works the status out
    // again, or (the line side) forgets it; reads in between take it as it stands.
    std::uint32_t status_ = 0;
    bool statusKnown_ = false;

    Stats stats_;
};

}  // namespace sim
