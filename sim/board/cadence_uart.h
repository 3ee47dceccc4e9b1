// Model of the Cadence UART of the Zynq-7000 processing system (UART0 and UART1): control, mode,
// baud generator and divider, channel status, 64-byte FIFOs, characters moving at the programmed
// rate, and the line side that a peer (ground station, console) attaches to.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <string>

#include "sim/board/clock.h"
#include "sim/board/device.h"

namespace sim {

// The far end of a serial line.
class UartLinePeer {
public:
    virtual ~UartLinePeer() = default;
    // A character has left the UART's transmitter completely (its stop bit is on the line).
    virtual void onByteFromDevice(std::uint8_t byte, Nanos at) = 0;
};

class CadenceUart : public Device {
public:
    CadenceUart(Clock& clock, std::string name, std::uint32_t refClockHz = 50000000);

    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value) override;
    Nanos stableUntil(std::uint32_t offset, Nanos now) override;

    void attachPeer(UartLinePeer* peer) { peer_ = peer; }
    // The peer transmits bytes; they arrive one character time apart, back to back after anything
    // still on its way, at the peer's line rate.
    void sendToDevice(std::span<const std::uint8_t> bytes);
    void setPeerBaud(std::uint32_t baud) { peerBaud_ = baud; }

    const std::string& name() const { return name_; }

private:
    Clock& clock_;
    std::string name_;
    std::uint32_t refClockHz_;
    std::uint32_t peerBaud_ = 921600;
    UartLinePeer* peer_ = nullptr;
};

}  // namespace sim
