// Transmitter and receiver.
#include "sim/world/radio.h"

#include <algorithm>
#include <cmath>

#include "sim/world/rounding.h"

namespace sim::world {

// Turns stick and switch positions into pulses on the six PWM inputs. start() zeroes the inputs
// and schedules frame(), which from the bind time on sends whatever set() last left, with noise
// added.
Transmitter::Transmitter(Board& board, const RadioConfig& config, std::uint64_t seed)
    : board_(board), config_(config), noise_(seed, stream::kRadio) {
    const StickCalibration& s = config.sticks;
    // Switched on in the safe state: throttle low, sticks centred, kill off, manual mode.
    positions_ = {s.throttleMin, s.rollCenter, s.pitchCenter, s.yawCenter, s.gearRun, s.flapManual};
}

void Transmitter::start() {
    for (int ch = 0; ch < 6; ++ch) board_.pwmIn(ch).setPulse(0);
    const auto first = static_cast<Nanos>(config_.bindTime * 1e9);
    const auto period = static_cast<Nanos>(config_.framePeriod * 1e9);
    board_.clock().every(first, period, [this] { frame(); });
}

void Transmitter::frame() {
    const double sigma = config_.jitterUs * 100.0;  // counts
    for (int ch = 0; ch < 6; ++ch) {
        // Noise is drawn by frame index and channel; a jitter of 0.5 us gives a sigma of 50
        // counts.
        const double v = positions_[ch] + sigma * noise_.gaussian(frameIndex_, ch);
        // Clamped before the cast, since a negative value would wrap to a huge unsigned count.
        const auto counts = static_cast<std::uint32_t>(std::max(0L, nearestLong(v)));
        lastFrame_[ch] = counts;
        board_.pwmIn(ch).setPulse(counts);
    }
    ++frameIndex_;
}

}  // namespace sim::world
