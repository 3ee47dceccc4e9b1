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

class FirmwareTest : public ::testing::Test {
  protected:
    void SetUp() override {
        board.bootEnvironment();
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

    sim::Board board;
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
