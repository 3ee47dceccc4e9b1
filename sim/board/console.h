// The console: the far end of UART1, collecting the firmware's text as a terminal at 115200 baud
// 8N1 would show it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "sim/board/cadence_uart.h"

namespace sim {

class ConsoleSink : public UartLinePeer {
public:
    void onByteFromDevice(std::uint8_t byte, Nanos at) override;

    const std::string& text() const { return text_; }
    // Also copy every character to this stream as it arrives (the terminal), or nullptr.
    void setEcho(std::FILE* f) { echo_ = f; }
    // Arrival times of the first and the latest character, 0 before any arrived.
    Nanos firstByteAt() const { return firstAt_; }
    Nanos lastByteAt() const { return lastAt_; }

private:
    std::string text_;
    std::FILE* echo_ = nullptr;
    Nanos firstAt_ = 0;
    Nanos lastAt_ = 0;
};

}  // namespace sim
