// The simulated AXI/APB bus: decodes an address to the device model mapped there, charges the
// fixed access time, and lets polling loops skip ahead (see Device::stableUntil).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/board/clock.h"
#include "sim/board/device.h"

namespace sim {

class Bus {
public:
    Bus(Clock& clock, Nanos accessCost) : clock_(clock), cost_(accessCost) {}

    void map(std::uint32_t base, std::uint32_t size, Device& device, std::string name);

    std::uint32_t read(std::uint32_t addr);
    void write(std::uint32_t addr, std::uint32_t value);

    void setClockSkipping(bool on) { skipping_ = on; }
    bool clockSkipping() const { return skipping_; }
    // An unmapped access is reported through onUnmapped and reads 0; when fatal, it ends the run.
    void setUnmappedFatal(bool fatal) { unmappedFatal_ = fatal; }
    std::function<void(std::uint32_t addr, bool isWrite)> onUnmapped;

    Nanos accessCost() const { return cost_; }
    std::uint64_t reads() const { return reads_; }
    std::uint64_t writes() const { return writes_; }
    std::uint64_t unmappedAccesses() const { return unmapped_; }
    // Name of the device mapped at addr, empty if none.
    std::string deviceAt(std::uint32_t addr) const;

private:
    struct Region {
        std::uint32_t base;
        std::uint32_t size;
        Device* device;
        std::string name;
    };
    const Region* find(std::uint32_t addr);
    void reportUnmapped(std::uint32_t addr, bool isWrite);

    Clock& clock_;
    Nanos cost_;
    bool skipping_ = true;
    bool unmappedFatal_ = false;
    std::vector<Region> regions_;
    const Region* last_ = nullptr;
    std::uint32_t lastReadAddr_ = 0;
    bool lastWasRead_ = false;
    std::uint64_t reads_ = 0, writes_ = 0, unmapped_ = 0;
};

}  // namespace sim
