// Motion-capture system.
#include "sim/world/mocap.h"

#include <cmath>

namespace sim::world {

MotionCapture::MotionCapture(Clock& clock, const MocapConfig& config, std::uint64_t seed)
    : clock_(clock),
      config_(config),
      noise_(seed, stream::kMocap),
      dropoutNoise_(seed, stream::kMocapDropout),
      period_(static_cast<Nanos>(std::llround(1e9 / config.rate))),
      latency_(static_cast<Nanos>(std::llround(config.latency * 1e9))) {
    for (const Dropout& d : config.dropouts) {
        const Nanos start = std::llround(d.start * 1e9);
        windows_.emplace_back(start, start + std::llround(d.duration * 1e9));
    }
}

bool MotionCapture::inDropout(Nanos t) const {
    for (const auto& [start, end] : windows_)
        if (t >= start && t < end) return true;
    if (config_.randomDropoutRate > 0) {
        const double s = t / 1e9;
        // Dropouts start in slots of one dropout length with the probability that gives the rate.
        const double slot = config_.randomDropoutLength;
        const auto k = static_cast<std::uint64_t>(s / slot);
        if (dropoutNoise_.uniform(k) < config_.randomDropoutRate * slot) return true;
    }
    return false;
}

void MotionCapture::capture(Nanos now, const BodyState& truth) {
    const std::uint32_t seq = sequence_++;
    if (inDropout(now)) {
        ++dropped_;
        return;
    }
    ++captured_;
    const Euler e = eulerFromQuat(truth.attitude);
    const double pn = config_.positionNoise, an = config_.angleNoise;
    MocapSample s;
    s.sequence = seq;
    s.measuredAt = now;
    s.availableAt = now + latency_;
    s.x = truth.position.x() + pn * noise_.gaussian(seq, 0);
    s.y = truth.position.y() + pn * noise_.gaussian(seq, 1);
    s.alt = -truth.position.z() + pn * noise_.gaussian(seq, 2);
    s.roll = e.roll + an * noise_.gaussian(seq, 3);
    s.pitch = e.pitch + an * noise_.gaussian(seq, 4);
    s.yaw = wrapAngle(e.yaw + an * noise_.gaussian(seq, 5));
    inFlight_.push_back(s);
    // Quiet: a delivery changes no register of the board. The ground station reads the latest
    // sample at its own (loud) wake-ups, which run after it in the same order either way.
    clock_.schedule(
        s.availableAt,
        [this] {
            delivered_ = inFlight_.front();
            inFlight_.pop_front();
            for (auto& fn : listeners_) fn(*delivered_);
        },
        Clock::Reach::Quiet);
}

}  // namespace sim::world
