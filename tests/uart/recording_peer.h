// A far end of a serial line for tests: keeps every byte the UART completed and when.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/board/cadence_uart.h"

namespace sim::test {

class RecordingPeer : public UartLinePeer {
public:
    void onByteFromDevice(std::uint8_t byte, Nanos at) override {
        bytes.push_back(byte);
        times.push_back(at);
    }
    std::vector<std::uint8_t> bytes;
    std::vector<Nanos> times;
};

// 10 bit times of an 8N1 character at `baud`, in ns.
inline double characterNs(double baud) {
    return 1e10 / baud;
}

}  // namespace sim::test
