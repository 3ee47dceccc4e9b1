// ESC and motor model.
#include "sim/world/motor.h"

#include "sim/world/same_bits.h"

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
    // The step is a function of the throttle, the speed and dt alone: once one left the speed as
    // it was, the same throttle and dt leave it so again (a stopped rotor's speed ends on a
    // subnormal number that decays no further, so this is reached, and its slow arithmetic ends).
    if (resting_ && restShortcut_ && sameBits(throttle_, restThrottle_) && sameBits(dt, restDt_))
        return;
    if (!sameBits(dt, decayDt_)) {
        decayDt_ = dt;
        decay_ = std::exp(-dt / tau_);
    }
    const double target = throttle_ * maxSpeed_;
    const double next = target + (speed_ - target) * decay_;
    acceleration_ = (next - speed_) / dt;
    resting_ = sameBits(next, speed_);
    restThrottle_ = throttle_;
    restDt_ = dt;
    speed_ = next;
}

}  // namespace sim::world
