// The console: the far end of UART1, collecting the firmware's text as a terminal at 115200 baud
// 8N1 would show it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "sim/board/cadence_uart.h"

namespace sim {

// Nothing in the run reacts to the console's text: unless it echoes to a terminal, where each
// character must appear as it arrives, it only stores what it is handed, and its UART may hand
// it every character late (UartLinePeer::quietBytes). Whatever looks at it settles that UART
// first, so it always shows every character that has arrived.
class ConsoleSink : public UartLinePeer {
public:
    void onByteFromDevice(std::uint8_t byte, Nanos at) override;
    void attachedTo(CadenceUart* uart) override { line_ = uart; }
    Quiet quietBytes() override;

    const std::string& text() const {
        settleLine();
        return text_;
    }
    // Also copy every character to this stream as it arrives (the terminal), or nullptr.
    void setEcho(std::FILE* f);
    // Arrival times of the first and the latest character, 0 before any arrived.
    Nanos firstByteAt() const {
        settleLine();
        return firstAt_;
    }
    Nanos lastByteAt() const {
        settleLine();
        return lastAt_;
    }

private:
    void settleLine() const {
        if (line_) line_->settle();
    }

    CadenceUart* line_ = nullptr;
    std::string text_;
    std::FILE* echo_ = nullptr;
    Nanos firstAt_ = 0;
    Nanos lastAt_ = 0;
};

}  // namespace sim
