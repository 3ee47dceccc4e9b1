// Model of the processing system's GPIO block; MIO pin 7 drives the status LED, whose on/off
// history the model keeps with times.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/board/clock.h"
#include "sim/board/device.h"

namespace sim {

struct LedChange {
    Nanos at;
    bool on;
};

class Gpio : public Device {
public:
    explicit Gpio(Clock& clock);
    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value) override;

    bool ledOn() const;
    // Every change of the LED's state, in time order (repeated writes of the same state are not
    // changes).
    const std::vector<LedChange>& ledHistory() const { return ledHistory_; }

private:
    Clock& clock_;
    std::vector<LedChange> ledHistory_;
};

}  // namespace sim
