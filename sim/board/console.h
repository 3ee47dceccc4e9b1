// The console: the far end of UART1, collecting the firmware's text.
#pragma once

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
    Nanos lastByteAt() const { return lastAt_; }

private:
    std::string text_;
    std::FILE* echo_ = nullptr;
    Nanos lastAt_ = 0;
};

}  // namespace sim
