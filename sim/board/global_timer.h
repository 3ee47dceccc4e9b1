// Model of the Cortex-A9 global timer in the private region: a 64-bit up-counter at 325 MHz.
#pragma once

#include <cstdint>

#include "sim/board/clock.h"
#include "sim/board/device.h"

namespace sim {

class GlobalTimer : public Device {
public:
    explicit GlobalTimer(Clock& clock, std::uint64_t hz = 325000000);
    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value) override;
    Nanos stableUntil(std::uint32_t offset, Nanos now) override;

    std::uint64_t count() const;

private:
    Clock& clock_;
    std::uint64_t hz_;
};

}  // namespace sim
