// Cadence UART model (placeholder until the full model lands).
#include "sim/board/cadence_uart.h"

namespace sim {

CadenceUart::CadenceUart(Clock& clock, std::string name, std::uint32_t refClockHz)
    : clock_(clock), name_(std::move(name)), refClockHz_(refClockHz) {}

std::uint32_t CadenceUart::read(std::uint32_t offset) {
    if (offset == 0x2C) return 0x08 | 0x02;  // TX empty, RX empty
    return 0;
}

void CadenceUart::write(std::uint32_t offset, std::uint32_t value) {
    if (offset == 0x30 && peer_) peer_->onByteFromDevice(static_cast<std::uint8_t>(value), clock_.now());
}

Nanos CadenceUart::stableUntil(std::uint32_t, Nanos now) { return now; }

void CadenceUart::sendToDevice(std::span<const std::uint8_t>) {}

}  // namespace sim
