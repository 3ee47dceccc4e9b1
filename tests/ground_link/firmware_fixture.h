// A simulated board with the firmware's UART0 set up, for tests that call the ground-link code
// directly: its console text, its heap, and packets built in memory.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "communication.h"
#include "ground/codec.h"
#include "sim/board/board.h"
#include "type_def.h"
#include "uart.h"

namespace link_test {

// The ground end of UART0: what the firmware sent, decoded, with the time each packet ended.
class LinePeer : public sim::UartLinePeer {
  public:
    void onByteFromDevice(std::uint8_t byte, sim::Nanos at) override {
        bytes.push_back(byte);
        decoder.feed(byte, at);
        while (auto d = decoder.next()) decoded.push_back(std::move(*d));
    }
    std::vector<ground::Packet> packets() const {
        std::vector<ground::Packet> out;
        for (const auto& d : decoded)
            if (d.kind == ground::Decoded::Kind::Packet) out.push_back(d.packet);
        return out;
    }
    ground::Bytes bytes;
    ground::Decoder decoder;
    std::vector<ground::Decoded> decoded;
};

class FirmwareTest : public ::testing::Test {
  protected:
    void SetUp() override {
        board.bootEnvironment();
        board.uart0().attachPeer(&line);
        _Uart0PS = nullptr;  // the firmware's statics outlive a board: start from power-up
        ASSERT_NE(uart0_init(0, 921600), nullptr);
        uart0_clearFIFOs();
        baseBlocks = board.heap().liveBlocks();
    }

    // The console so far, once what is still in UART1's FIFO has gone out.
    std::string console() {
        board.clock().advance(50 * sim::kMs);
        return board.console().text();
    }
    bool consoleHas(const std::string& text) { return console().find(text) != std::string::npos; }

    // Heap blocks the code under test still holds.
    long leaked() {
        return static_cast<long>(board.heap().liveBlocks()) - static_cast<long>(baseBlocks);
    }

    // Fails the allocation that comes `skip` allocations from now.
    void failAllocation(std::uint64_t skip = 0) {
        const std::uint64_t target = board.heap().allocations() + skip;
        board.heap().failWhen = [target](std::uint64_t i, std::size_t) { return i == target; };
    }

    // Puts bytes on the line to the firmware and lets the first of them arrive.
    void send(const ground::Bytes& bytes) {
        board.uart0().sendToDevice(bytes);
        board.clock().advance(peerCharacterTime());
    }
    sim::Nanos peerCharacterTime() { return 10 * sim::kSec / board.uart0().peerBaud() + 1; }
    void send(const ground::Packet& p) { send(ground::encode(p)); }
    // Lets everything the firmware has sent leave its transmitter.
    void drainLine() { board.clock().advance(100 * board.uart0().characterTime()); }

    sim::Board board;
    LinePeer line;
    std::size_t baseBlocks = 0;
};

// Releases what the firmware allocated, as the firmware's own free would.
inline void release(void* p) {
    sim::board().heap().release(p);
}

inline std::vector<unsigned char> image(const ground::Packet& p) {
    ground::Bytes b = ground::encode(p);
    return {b.begin(), b.end()};
}

inline ground::Bytes hex(std::initializer_list<int> v) {
    ground::Bytes b;
    for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
    return b;
}

}  // namespace link_test
