// One ESC and motor: the ESC takes the pulse width of its PWM input once per PWM period and
// commands a rotor speed proportional to the throttle between its calibrated end points; the rotor
// follows with a first-order lag.
#pragma once

#include <cstdint>

#include "sim/board/clock.h"
#include "sim/world/airframe.h"

namespace sim::world {

class Motor {
  public:
    Motor(const Airframe& airframe, const AirframeDerived& derived);

    // The ESC sees the output's period and pulse (counts of 10 ns) at time `now`; it takes a new
    // pulse only at the start of each PWM period, as a real ESC reads one pulse per frame. Without
    // a signal (period or pulse 0) the motor is stopped.
    void input(std::uint32_t periodCounts, std::uint32_t pulseCounts, Nanos now);
    // Advances the rotor speed by dt seconds.
    void step(double dt);

    double throttle() const { return throttle_; }          // 0..1, as the ESC took it
    double speed() const { return speed_; }                // rad/s
    double acceleration() const { return acceleration_; }  // rad/s^2 over the last step
    std::uint32_t latchedPulse() const { return latched_; }

  private:
    double pulseMinCounts_, pulseMaxCounts_;
    double maxSpeed_;
    double tau_;
    Nanos nextLatch_ = 0;
    std::uint32_t latched_ = 0;
    double throttle_ = 0;
    double speed_ = 0;
    double acceleration_ = 0;
};

}  // namespace sim::world
