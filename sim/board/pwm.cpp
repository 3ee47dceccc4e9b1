// PWM generator and recorder models. The generator's registers are also readable, as the bench
// sweep reads its pulse back.
#include "sim/board/pwm.h"

#include <algorithm>

namespace sim {

PwmGenerator::PwmGenerator(Clock& clock) : clock_(clock) {
    // A flight changes each motor's pulse about 200 times a second: room for minutes of it, so
    // that the history is not copied as it grows (untouched pages cost nothing).
    history_.reserve(1 << 16);
}

std::uint32_t PwmGenerator::read(std::uint32_t offset) {
    switch (offset) {
        case kPeriod:
            return period_;
        case kPulse:
            return pulse_;
        default:
            return 0;
    }
}

void PwmGenerator::write(std::uint32_t offset, std::uint32_t value) {
    ++writes_;
    std::uint32_t* reg = offset == kPeriod ? &period_ : offset == kPulse ? &pulse_ : nullptr;
    if (!reg || *reg == value) return;
    *reg = value;
    // The history's growth is out of line: the write, once a loop per motor, saves no registers
    // for it.
    if (history_.size() == history_.capacity()) [[unlikely]] growHistory();
    if (history_.size() == history_.capacity()) __builtin_unreachable();
    history_.push_back({clock_.now(), period_, pulse_});
    if (onChange) onChange(history_.back());
}

void PwmGenerator::growHistory() {
    history_.reserve(std::max<std::size_t>(64, 2 * history_.capacity()));
}

Nanos PwmGenerator::stableUntil(std::uint32_t, Nanos) {
    return kNever;
}

void PwmRecorder::setPulse(std::uint32_t counts) {
    pulse_ = counts;
    setSinceRead_ = true;
}

std::uint32_t PwmRecorder::read(std::uint32_t offset) {
    ++reads_;
    setSinceRead_ = false;
    return offset == 0 ? pulse_ : 0;
}

void PwmRecorder::write(std::uint32_t, std::uint32_t) {}

Nanos PwmRecorder::stableUntil(std::uint32_t, Nanos now) {
    // A new measurement arrives only with the radio's next frame, an event on the clock. A value
    // set from outside since the last read (a test between two calls) means the reader is not
    // stuck in a poll, so no time is skipped then.
    return setSinceRead_ ? now : kNever;
}

}  // namespace sim
