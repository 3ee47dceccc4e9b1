// Test helper: whole I2C register transactions with one target, delivered at the clock's now,
// without a controller in between.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "sim/board/cadence_i2c.h"
#include "sim/board/clock.h"

namespace sim::test {

class Wire {
public:
    Wire(Clock& clock, I2cTarget& target) : clock_(clock), target_(target) {}

    // One write transfer; false at the first byte (or address) not acknowledged.
    bool write(std::initializer_list<std::uint8_t> bytes) {
        target_.atBusTime(clock_.now());
        if (!target_.start(false)) return false;
        for (std::uint8_t b : bytes) {
            if (!target_.writeByte(b)) {
                target_.stop();
                return false;
            }
        }
        target_.stop();
        return true;
    }

    // Register pointer write, then a separate read transfer of n bytes; empty if not acknowledged.
    std::vector<std::uint8_t> read(std::uint8_t reg, int n) {
        if (!write({reg})) return {};
        target_.atBusTime(clock_.now());
        if (!target_.start(true)) return {};
        std::vector<std::uint8_t> out;
        for (int i = 0; i < n; ++i) out.push_back(target_.readByte());
        target_.stop();
        return out;
    }

    std::uint8_t read1(std::uint8_t reg) {
        const auto v = read(reg, 1);
        return v.empty() ? 0xEE : v[0];
    }

private:
    Clock& clock_;
    I2cTarget& target_;
};

inline std::int16_t be16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]));
}

inline std::int16_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>((b[at + 1] << 8) | b[at]));
}

}  // namespace sim::test
