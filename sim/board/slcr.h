// Model of the system-level control registers (lock, unlock, clock gates such as APER_CLK_CTRL).
#pragma once

#include <cstdint>
#include <map>

#include "sim/board/device.h"

namespace sim {

class Slcr : public Device {
public:
    Slcr();
    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value) override;

private:
    std::map<std::uint32_t, std::uint32_t> regs_;
};

}  // namespace sim
