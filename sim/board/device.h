// The interface every register-level device model offers the bus.
#pragma once

#include <cstdint>

#include "sim/board/clock.h"

namespace sim {

class Device {
public:
    virtual ~Device() = default;
    // Offsets are from the device's base address; accesses are 32-bit words.
    virtual std::uint32_t read(std::uint32_t offset) = 0;
    virtual void write(std::uint32_t offset, std::uint32_t value) = 0;
    // Clock skipping: the earliest time at which a read of `offset` could return anything other
    // than what it returns at `now`. The bus may jump a polling loop's clock up to it (bounded by
    // the next scheduled event). Counters return at most now + 1 us so that every time the firmware
    // measures stays within 1 us of a run without skipping. The default, `now`, never skips.
    virtual Nanos stableUntil(std::uint32_t offset, Nanos now) {
        (void)offset;
        return now;
    }
};

}  // namespace sim
