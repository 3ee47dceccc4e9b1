// Run alone: ctest --preset host -R 'PlatformSetUp'
// Platform set-up leaves the caches and the console as the start-up code left them.
#include <gtest/gtest.h>

#include <string>

#include "platform.h"
#include "sim/board/board.h"
#include "xil_printf.h"

namespace sim {
namespace {

TEST(PlatformSetUp, TouchesNoRegisterAndTheConsoleStillWorks) {
    Board board;
    board.bootEnvironment();
    const std::uint64_t reads = board.bus().reads();
    const std::uint64_t writes = board.bus().writes();
    init_platform();
    EXPECT_EQ(board.bus().reads(), reads);
    EXPECT_EQ(board.bus().writes(), writes);
    xil_printf("still here\r\n");
    board.clock().advance(10 * kMs);
    EXPECT_EQ(board.console().text(), "still here\r\n");
}

}  // namespace
}  // namespace sim
