// Model of the AXI timer core in the programmable logic (two 32-bit counters at 100 MHz).
#pragma once

#include <cstdint>

#include "sim/board/clock.h"
#include "sim/board/device.h"

namespace sim {

class AxiTimer : public Device {
public:
    explicit AxiTimer(Clock& clock, std::uint32_t hz = 100000000);
    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value) override;
    Nanos stableUntil(std::uint32_t offset, Nanos now) override;

private:
    Clock& clock_;
    std::uint32_t hz_;
};

}  // namespace sim
