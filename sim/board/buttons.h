// Model of the four-button input block in the programmable logic (bits 0 to 3, 1 while pressed).
#pragma once

#include <cstdint>

#include "sim/board/device.h"

namespace sim {

class ButtonBlock : public Device {
  public:
    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value) override;
    Nanos stableUntil(std::uint32_t offset, Nanos now) override;

    // The buttons held now: bit n for button n; only bits 0 to 3 exist.
    void set(std::uint32_t mask) {
        pressed_ = mask & 0xF;
        setSinceRead_ = true;
    }
    std::uint32_t pressed() const { return pressed_; }

  private:
    std::uint32_t pressed_ = 0;
    bool setSinceRead_ = false;
};

}  // namespace sim
