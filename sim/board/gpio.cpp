// GPIO model: register side effects in one place, the LED derived from bank 0's pin 7.
#include "sim/board/gpio.h"

#include <stdexcept>

namespace sim {

namespace {
// A pin number as (bank, bit); banks hold 32, 22, 32 and 32 pins.
constexpr int kBankFirst[Gpio::kBanks + 1] = {0, 32, 54, 86, 118};

std::pair<int, int> locate(int pin) {
    if (pin < 0 || pin >= Gpio::kPins) throw std::out_of_range("GPIO pin number");
    int bank = 0;
    while (pin >= kBankFirst[bank + 1]) ++bank;
    return {bank, pin - kBankFirst[bank]};
}
}  // namespace

Gpio::Gpio(Clock& clock) : clock_(clock) {}

std::uint32_t Gpio::padLevels(int bank) const {
    const Bank& b = banks_[bank];
    const std::uint32_t driven = b.dirm & b.oen;
    return ((b.data & driven) | (b.input & ~driven)) & width(bank);
}

std::uint32_t Gpio::read(std::uint32_t offset) {
    if (offset % 4) return 0;
    if (offset < kMaskDataLsw + 8 * kBanks) {
        const int bank = static_cast<int>(offset / 8);
        const unsigned shift = (offset & 4) ? 16 : 0;
        return (banks_[bank].data >> shift) & 0xFFFF;  // the mask half reads 0
    }
    if (offset >= kData && offset < kData + 4 * kBanks) return banks_[(offset - kData) / 4].data;
    if (offset >= kDataRo && offset < kDataRo + 4 * kBanks) {
        inputSinceRead_ = false;
        return padLevels(static_cast<int>((offset - kDataRo) / 4));
    }
    if (offset < kDirm || offset >= kDirm + kBanks * kBankStride) return 0;
    const Bank& b = banks_[(offset - kDirm) / kBankStride];
    switch (kDirm + (offset - kDirm) % kBankStride) {
        case kDirm:
            return b.dirm;
        case kOen:
            return b.oen;
        case kIntMask:
            return b.intMask;
        case kIntType:
            return b.intType;
        case kIntPolarity:
            return b.intPolarity;
        case kIntAny:
            return b.intAny;
        default:
            return 0;  // enable/disable are write-only; no interrupt is ever raised
    }
}

void Gpio::write(std::uint32_t offset, std::uint32_t value) {
    if (offset % 4) return;
    if (offset < kMaskDataLsw + 8 * kBanks) {
        // Upper half: a 1 protects the pin; lower half: the new levels of the unprotected pins.
        const int bank = static_cast<int>(offset / 8);
        const unsigned shift = (offset & 4) ? 16 : 0;
        const std::uint32_t writable = (~value >> 16 & 0xFFFFu) << shift;
        const std::uint32_t levels = (value & 0xFFFFu) << shift;
        Bank& b = banks_[bank];
        b.data = ((b.data & ~writable) | (levels & writable)) & width(bank);
    } else if (offset >= kData && offset < kData + 4 * kBanks) {
        const int bank = static_cast<int>((offset - kData) / 4);
        banks_[bank].data = value & width(bank);
    } else if (offset >= kDirm && offset < kDirm + kBanks * kBankStride) {
        const int bank = static_cast<int>((offset - kDirm) / kBankStride);
        Bank& b = banks_[bank];
        const std::uint32_t v = value & width(bank);
        switch (kDirm + (offset - kDirm) % kBankStride) {
            case kDirm:
                b.dirm = v;
                break;
            case kOen:
                b.oen = v;
                break;
            case kIntEn:
                b.intMask &= ~v;
                break;
            case kIntDis:
                b.intMask |= v;
                break;
            case kIntType:
                b.intType = v;
                break;
            case kIntPolarity:
                b.intPolarity = v;
                break;
            case kIntAny:
                b.intAny = v;
                break;
            default:
                break;
        }
    }
    updateLed();
}

Nanos Gpio::stableUntil(std::uint32_t, Nanos now) {
    // Registers change only through writes, and pad inputs only through setInput: from an event
    // on the clock, or from a test between two calls, when the reader is not stuck in a poll.
    return inputSinceRead_ ? now : kNever;
}

void Gpio::setInput(int pin, bool level) {
    const auto [bank, bit] = locate(pin);
    if (level) {
        banks_[bank].input |= 1u << bit;
    } else {
        banks_[bank].input &= ~(1u << bit);
    }
    inputSinceRead_ = true;
    updateLed();
}

bool Gpio::pinLevel(int pin) const {
    const auto [bank, bit] = locate(pin);
    return (padLevels(bank) >> bit) & 1u;
}

bool Gpio::pinDriven(int pin) const {
    const auto [bank, bit] = locate(pin);
    return ((banks_[bank].dirm & banks_[bank].oen) >> bit) & 1u;
}

void Gpio::updateLed() {
    // The LED hangs on the pad and lights only while the pin drives a 1: direction, output
    // enable and the output value all set (bank 0, where the pin is its own bit).
    static_assert(kLedPin < 32);
    const Bank& b = banks_[0];
    const bool on = ((b.dirm & b.oen & b.data) >> kLedPin) & 1u;
    if (on == ledOn_) return;
    ledOn_ = on;
    ledHistory_.push_back({clock_.now(), on});
}

}  // namespace sim
