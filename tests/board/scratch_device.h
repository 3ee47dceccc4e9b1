// A register of no interest to the bus's skipping, for the skip tests' boards: neither a counter
// nor a poll; it reads 0 and takes writes without effect.
#pragma once

#include <cstdint>

#include "sim/board/device.h"

namespace sim::test {

class Scratch : public Device {
public:
    std::uint32_t read(std::uint32_t) override { return 0; }
    void write(std::uint32_t, std::uint32_t) override {}
};

}  // namespace sim::test
