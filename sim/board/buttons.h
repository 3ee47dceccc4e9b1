// Model of the four-button input block in the programmable logic (bits 0 to 3, 1 while pressed).
#pragma once

#include <cstdint>

#include "sim/board/device.h"

namespace sim {

class ButtonBlock : public Device {
public:
    std::uint32_t read(std::uint32_t offset) override { return offset == 0 ? pressed_ : 0; }
    void write(std::uint32_t, std::uint32_t) override {}
    void set(std::uint32_t mask) { pressed_ = mask & 0xF; }
    std::uint32_t pressed() const { return pressed_; }

private:
    std::uint32_t pressed_ = 0;
};

}  // namespace sim
