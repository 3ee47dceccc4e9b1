// Where the board's devices sit in the processor's address space.
#pragma once

#include <cstdint>

namespace sim::addr {

constexpr std::uint32_t kUart0 = 0xE0000000;
constexpr std::uint32_t kUart1 = 0xE0001000;
constexpr std::uint32_t kI2c0 = 0xE0004000;
constexpr std::uint32_t kGpio = 0xE000A000;
constexpr std::uint32_t kSlcr = 0xF8000000;
constexpr std::uint32_t kGlobalTimer = 0xF8F00200;
constexpr std::uint32_t kAxiTimer = 0x42800000;
constexpr std::uint32_t kButtons = 0x41200000;
// Motor outputs 0 to 3.
constexpr std::uint32_t kPwmOut[4] = {0x79460000, 0x79440000, 0x79420000, 0x79400000};
// Receiver channels 0 (throttle) to 5 (flap).
constexpr std::uint32_t kPwmIn[6] = {0x76EA0000, 0x76E80000, 0x76E60000,
                                     0x76E40000, 0x76E20000, 0x76E00000};

constexpr std::uint32_t kPsWindow = 0x1000;   // each processing-system peripheral
constexpr std::uint32_t kPlWindow = 0x10000;  // each programmable-logic core

}  // namespace sim::addr
