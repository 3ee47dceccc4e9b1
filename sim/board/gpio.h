// Model of the processing system's GPIO block: four banks (MIO 0-31, MIO 32-53, two EMIO banks)
// with masked and plain data writes, direction and output enable. MIO pin 7 drives the status
// LED, whose on/off history the model keeps with times.
#pragma once

#include <array>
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
    // Register offsets; bank b's registers are at the given offset plus b times the stride.
    static constexpr std::uint32_t kMaskDataLsw = 0x000;  // stride 8; MSW at +4
    static constexpr std::uint32_t kData = 0x040;         // stride 4
    static constexpr std::uint32_t kDataRo = 0x060;       // stride 4
    static constexpr std::uint32_t kDirm = 0x204;         // stride 0x40, as the rest below
    static constexpr std::uint32_t kOen = 0x208;
    static constexpr std::uint32_t kIntMask = 0x20C;
    static constexpr std::uint32_t kIntEn = 0x210;
    static constexpr std::uint32_t kIntDis = 0x214;
    static constexpr std::uint32_t kIntStat = 0x218;
    static constexpr std::uint32_t kIntType = 0x21C;
    static constexpr std::uint32_t kIntPolarity = 0x220;
    static constexpr std::uint32_t kIntAny = 0x224;
    static constexpr std::uint32_t kBankStride = 0x40;
    static constexpr int kBanks = 4;
    static constexpr int kPins = 118;
    static constexpr int kLedPin = 7;

    explicit Gpio(Clock& clock);
    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value) override;
    Nanos stableUntil(std::uint32_t offset, Nanos now) override;

    bool ledOn() const { return ledOn_; }
    // Every change of the LED's state, in time order (repeated writes of the same state are not
    // changes).
    const std::vector<LedChange>& ledHistory() const { return ledHistory_; }

    // What drives an input pin from outside the chip (a switch, a wire); 0 unless set.
    void setInput(int pin, bool level);
    // The level on the pin's pad: its output value where the pin drives (direction output and
    // output enabled), otherwise the outside level.
    bool pinLevel(int pin) const;
    bool pinDriven(int pin) const;

  private:
    struct Bank {
        std::uint32_t data = 0;
        std::uint32_t dirm = 0;
        std::uint32_t oen = 0;
        std::uint32_t input = 0;
        std::uint32_t intMask = 0;
        std::uint32_t intType = 0;
        std::uint32_t intPolarity = 0;
        std::uint32_t intAny = 0;
    };
    static std::uint32_t width(int bank) { return bank == 1 ? 0x3FFFFFu : 0xFFFFFFFFu; }
    std::uint32_t padLevels(int bank) const;
    void updateLed();

    Clock& clock_;
    std::array<Bank, kBanks> banks_;
    bool ledOn_ = false;
    bool inputSinceRead_ = false;
    std::vector<LedChange> ledHistory_;
};

}  // namespace sim
