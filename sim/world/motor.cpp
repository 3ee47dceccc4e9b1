// ESC and motor model.
#include "sim/world/motor.h"

#include <algorithm>
#include <cmath>

namespace sim::world {

Motor::Motor(const Airframe& a, const AirframeDerived& d)
    : pulseMinCounts_(a.escPulseMinUs * 100.0),
      pulseMaxCounts_(a.escPulseMaxUs * 100.0),
      maxSpeed_(d.maxSpeed),
      tau_(a.motorTimeConstant) {}

void Motor::input(std::uint32_t period, std::uint32_t pulse, Nanos now) {
    if (period == 0 || pulse == 0) {
        latched_ = 0;
        throttle_ = 0;
        nextLatch_ = now;
        return;
    }
    if (now < nextLatch_) return;
    // The frame that starts now: one period of 10 ns counts later the next one.
    const Nanos periodNs = static_cast<Nanos>(period) * 10;
    nextLatch_ = nextLatch_ + ((now - nextLatch_) / periodNs + 1) * periodNs;
    latched_ = pulse;
    const double u = (pulse - pulseMinCounts_) / (pulseMaxCounts_ - pulseMinCounts_);
    throttle_ = std::clamp(u, 0.0, 1.0);
}

void Motor::step(double dt) {
    const double target = throttle_ * maxSpeed_;
    const double next = target + (speed_ - target) * std::exp(-dt / tau_);
    acceleration_ = (next - speed_) / dt;
    speed_ = next;
}

}  // namespace sim::world
