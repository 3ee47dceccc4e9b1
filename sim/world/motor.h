// One ESC and motor: the ESC takes the pulse width of its PWM input once per PWM period and
// commands a rotor speed proportional to the throttle between its calibrated end points; the rotor
// follows with a first-order lag.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "sim/board/clock.h"
#include "sim/world/airframe.h"
#include "sim/world/same_bits.h"

namespace sim::world {

// The rotor's first-order lag over a step: the speed after it (in the lanes of a vector type, the
// same operations lane by lane).
template <class T>
inline T laggedSpeed(T throttle, T speed, T maxSpeed, T decay) {
    const T target = throttle * maxSpeed;
    return target + (speed - target) * decay;
}

class Motor {
  public:
    Motor(const Airframe& airframe, const AirframeDerived& derived);

    // The ESC sees the output's period and pulse (counts of 10 ns) at time `now`; it takes a new
    // pulse only at the start of each PWM period, as a real ESC reads one pulse per frame. Without
    // a signal (period or pulse 0) the motor is stopped.
    void input(std::uint32_t periodCounts, std::uint32_t pulseCounts, Nanos now);
    // Advances the rotor speed by dt seconds.
    void step(double dt);
    // The rest rule (docs/simulator.md, "The world at rest"): a step that left the speed as it was
    // is not computed again while its inputs stay the same. Off: every step computed (tests).
    void setRestShortcut(bool on) { restShortcut_ = on; }
    // Whether the last step was a fixed point (its speed unchanged, bit for bit).
    bool resting() const { return resting_; }

    double throttle() const { return throttle_; }          // 0..1, as the ESC took it
    double speed() const { return speed_; }                // rad/s
    double acceleration() const { return acceleration_; }  // rad/s^2 over the last step
    std::uint32_t latchedPulse() const { return latched_; }

  private:
    friend class Motors;
    double pulseMinCounts_, pulseMaxCounts_;
    double pulseSpanCounts_;  // max - min, the throttle's divisor
    double maxSpeed_;
    double tau_;
    Nanos nextLatch_ = 0;
    std::uint32_t latched_ = 0;
    double throttle_ = 0;
    double speed_ = 0;
    double acceleration_ = 0;
    // exp(-dt / tau) for the step last asked for: the same double for the same dt.
    double decayDt_ = 0, decay_ = 1;
    bool restShortcut_ = true;
    bool resting_ = false;
    double restThrottle_ = 0, restDt_ = 0;  // the inputs of the step that left the speed as it was
};

// The airframe's four motors as the world steps them: Motor's model, the same operations on the
// same values, with the lag of two rotors worked out side by side (lane k of pair p is motor
// 2p + k). A pair in which a rotor rests, or whose dt is new, takes Motor::step rotor by rotor.
class Motors {
  public:
    Motors(const Airframe& airframe, const AirframeDerived& derived)
        : motors_{Motor(airframe, derived), Motor(airframe, derived), Motor(airframe, derived),
                  Motor(airframe, derived)} {}

    void setRestShortcut(bool on) {
        for (Motor& m : motors_) m.setRestShortcut(on);
    }
    // Motor::input of motor i.
    void input(int i, std::uint32_t periodCounts, std::uint32_t pulseCounts, Nanos now) {
        motors_[i].input(periodCounts, pulseCounts, now);
    }
    // Motor::step of every motor.
    void step(double dt);

    const Motor& operator[](int i) const { return motors_[i]; }
    const std::array<Motor, 4>& all() const { return motors_; }

  private:
    std::array<Motor, 4> motors_;
};

// Inline: the world calls both for each motor at every physics step.
inline void Motor::input(std::uint32_t period, std::uint32_t pulse, Nanos now) {
    if (period == 0 || pulse == 0) {
        latched_ = 0;
        throttle_ = 0;
        nextLatch_ = now;
        return;
    }
    if (now < nextLatch_) return;
    // The frame that starts now: one period of 10 ns counts later the next one. The steps are
    // shorter than a period, so the division is rarely needed.
    const Nanos periodNs = static_cast<Nanos>(period) * 10;
    const Nanos late = now - nextLatch_;
    nextLatch_ = nextLatch_ + (late < periodNs ? 1 : late / periodNs + 1) * periodNs;
    latched_ = pulse;
    const double u = (pulse - pulseMinCounts_) / pulseSpanCounts_;
    throttle_ = std::clamp(u, 0.0, 1.0);
}

inline void Motor::step(double dt) {
    // The step is a function of the throttle, the speed and dt alone: once one left the speed as
    // it was, the same throttle and dt leave it so again (a stopped rotor's speed ends on a
    // subnormal number that decays no further, so this is reached, and its slow arithmetic ends).
    if (resting_ && restShortcut_ && sameBits(throttle_, restThrottle_) && sameBits(dt, restDt_))
        return;
    if (!sameBits(dt, decayDt_)) {
        decayDt_ = dt;
        decay_ = std::exp(-dt / tau_);
    }
    const double next = laggedSpeed(throttle_, speed_, maxSpeed_, decay_);
    acceleration_ = (next - speed_) / dt;
    resting_ = sameBits(next, speed_);
    restThrottle_ = throttle_;
    restDt_ = dt;
    speed_ = next;
}

inline void Motors::step(double dt) {
    using Pair = double __attribute__((vector_size(16)));
    for (int p = 0; p < 2; ++p) {
        Motor& a = motors_[2 * p];
        Motor& b = motors_[2 * p + 1];
        if (a.resting_ || b.resting_ || !sameBits(dt, a.decayDt_) || !sameBits(dt, b.decayDt_)) {
            a.step(dt);
            b.step(dt);
            continue;
        }
        // Neither rotor rests and both have their decay for this dt: Motor::step's arithmetic.
        const Pair throttle = {a.throttle_, b.throttle_};
        const Pair speed = {a.speed_, b.speed_};
        const Pair next = laggedSpeed(throttle, speed, Pair{a.maxSpeed_, b.maxSpeed_},
                                      Pair{a.decay_, b.decay_});
        const Pair acceleration = (next - speed) / Pair{dt, dt};
        a.acceleration_ = acceleration[0];
        b.acceleration_ = acceleration[1];
        a.resting_ = sameBits(next[0], speed[0]);
        b.resting_ = sameBits(next[1], speed[1]);
        a.restThrottle_ = throttle[0];
        b.restThrottle_ = throttle[1];
        a.restDt_ = dt;
        b.restDt_ = dt;
        a.speed_ = next[0];
        b.speed_ = next[1];
    }
}

}  // namespace sim::world
