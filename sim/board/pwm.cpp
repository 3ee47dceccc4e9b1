// PWM generator and recorder models (placeholder until the full models land).
#include "sim/board/pwm.h"

namespace sim {
PwmGenerator::PwmGenerator(Clock& clock) : clock_(clock) {}
std::uint32_t PwmGenerator::read(std::uint32_t offset) {
    return offset == 0 ? period_ : offset == 4 ? pulse_ : 0;
}
void PwmGenerator::write(std::uint32_t offset, std::uint32_t value) {
    if (offset == 0) period_ = value;
    if (offset == 4) pulse_ = value;
    history_.push_back({clock_.now(), period_, pulse_});
}
PwmRecorder::PwmRecorder(Clock& clock) : clock_(clock) {}
std::uint32_t PwmRecorder::read(std::uint32_t offset) { return offset == 0 ? pulse_ : 0; }
void PwmRecorder::write(std::uint32_t, std::uint32_t) {}
Nanos PwmRecorder::stableUntil(std::uint32_t, Nanos now) { return now; }
}  // namespace sim
