// Console sink of UART1: keeps the text and, when asked, echoes it to a terminal line by line.
#include "sim/board/console.h"

namespace sim {

void ConsoleSink::onByteFromDevice(std::uint8_t byte, Nanos at) {
    if (text_.empty()) firstAt_ = at;
    text_.push_back(static_cast<char>(byte));
    lastAt_ = at;
    if (echo_) {
        std::fputc(byte, echo_);
        if (byte == '\n') std::fflush(echo_);
    }
}

UartLinePeer::Quiet ConsoleSink::quietBytes() {
    if (echo_) return {};
    return {~std::size_t{0}, kNever, 0, kNever};
}

void ConsoleSink::setEcho(std::FILE* f) {
    settleLine();
    echo_ = f;
    if (line_) line_->peerChanged();
}

}  // namespace sim
