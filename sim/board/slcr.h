// Model of the system-level control registers: the write lock with its two keys, the reset
// values the firmware reads (clock gates such as APER_CLK_CTRL), and a store for the rest.
#pragma once

#include <cstdint>
#include <map>

#include "sim/board/device.h"

namespace sim {

class Slcr : public Device {
  public:
    static constexpr std::uint32_t kLock = 0x004;
    static constexpr std::uint32_t kUnlock = 0x008;
    static constexpr std::uint32_t kLockStatus = 0x00C;
    static constexpr std::uint32_t kArmClkCtrl = 0x120;
    static constexpr std::uint32_t kAperClkCtrl = 0x12C;
    static constexpr std::uint32_t kUartClkCtrl = 0x154;
    static constexpr std::uint32_t kI2cRstCtrl = 0x224;
    static constexpr std::uint32_t kUartRstCtrl = 0x228;
    static constexpr std::uint32_t kGpioRstCtrl = 0x22C;
    static constexpr std::uint32_t kLockKey = 0x767B;
    static constexpr std::uint32_t kUnlockKey = 0xDF0D;
    static constexpr std::uint32_t kLastProtected = 0xB74;  // the lock covers 0x000 to here
    static constexpr std::uint32_t kAperI2c0 = 1u << 18;    // APER_CLK_CTRL: I2C0's bus clock

    Slcr();
    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value) override;
    Nanos stableUntil(std::uint32_t offset, Nanos now) override;

    bool locked() const { return locked_; }
    // The register as the chip holds it, without an access.
    std::uint32_t value(std::uint32_t offset) const;
    // Test back door: sets a register whatever the lock says (the lock status sets the lock).
    void set(std::uint32_t offset, std::uint32_t value);
    // Writes that the lock turned away.
    std::uint64_t ignoredWrites() const { return ignoredWrites_; }

  private:
    bool locked_ = true;  // as after reset
    std::map<std::uint32_t, std::uint32_t> regs_;
    std::uint64_t ignoredWrites_ = 0;
};

}  // namespace sim
