// Model of the Cadence I2C controller of the Zynq-7000 processing system (I2C0), master mode,
// polled, with the devices on its bus.
#pragma once

#include <cstdint>
#include <map>

#include "sim/board/clock.h"
#include "sim/board/device.h"

namespace sim {

// A device on the I2C bus, seen byte by byte.
class I2cTarget {
public:
    virtual ~I2cTarget() = default;
    // START (or repeated START) addressed to this device; false means no acknowledge.
    virtual bool start(bool read) = 0;
    // A byte written by the master; false means no acknowledge.
    virtual bool writeByte(std::uint8_t byte) = 0;
    virtual std::uint8_t readByte() = 0;
    virtual void stop() = 0;
};

class CadenceI2c : public Device {
public:
    CadenceI2c(Clock& clock, std::uint32_t inputClockHz = 108333336);

    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value) override;
    Nanos stableUntil(std::uint32_t offset, Nanos now) override;

    // The target answers at 7-bit address `addr`; it may decline (not acknowledge) on its own.
    void attach(std::uint8_t addr, I2cTarget& target) { targets_[addr] = &target; }

private:
    Clock& clock_;
    std::uint32_t inputClockHz_;
    std::map<std::uint8_t, I2cTarget*> targets_;
};

}  // namespace sim
