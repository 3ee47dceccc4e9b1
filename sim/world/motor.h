// One ESC and motor: the ESC takes the pulse width of its PWM input once per PWM period and
// commands a rotor speed proportional to the throttle between its calibrated end points; the rotor
// follows with a first-order lag.
#pragma once

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "sim/board/clock.h"
#include "sim/world/airframe.h"
#include "sim/world/same_bits.h"

namespace sim::world {

// The rotor's first-order lag over a step: the speed after it, in `next` (in the lanes of a vector
// type, the same operations lane by lane; by reference, so that no vector is passed by value).
template <class T>
[[gnu::always_inline]] inline void laggedSpeed(T& next, const T& throttle, const T& speed,
                                               const T& maxSpeed, const T& decay) {
    const T target = throttle * maxSpeed;
    next = target + (speed - target) * decay;
}

// One ESC's throttle from the pulse it took: 0..1 between its end points.
[[gnu::always_inline]] inline double throttleOf(std::uint32_t pulse, double pulseMinCounts,
                                                double pulseSpanCounts) {
    const double u = (pulse - pulseMinCounts) / pulseSpanCounts;
    return std::clamp(u, 0.0, 1.0);
}

// One ESC's latch but for its throttle: it sees its output's period and pulse (counts of 10 ns) at
// time `now` and takes a new pulse only at the start of each PWM period; true when it took one,
// whose throttle (throttleOf) is then the caller's to set. Without a signal (period or pulse 0) the
// motor is stopped.
[[gnu::always_inline]] inline bool takesPulse(std::uint32_t period, std::uint32_t pulse, Nanos now,
                                              Nanos& nextLatch, std::uint32_t& latched,
                                              double& throttle) {
    if (period == 0 || pulse == 0) {
        latched = 0;
        throttle = 0;
        nextLatch = now;
        return false;
    }
    if (now < nextLatch) return false;
    // The frame that starts now: one period of 10 ns counts later the next one. The steps are
    // shorter than a period, so the division is rarely needed.
    const Nanos periodNs = static_cast<Nanos>(period) * 10;
    const Nanos late = now - nextLatch;
    nextLatch = nextLatch + (late < periodNs ? 1 : late / periodNs + 1) * periodNs;
    latched = pulse;
    return true;
}

// One ESC's latch, throttle and all: Motor::input and each lane of Motors::input.
[[gnu::always_inline]] inline void latchPulse(std::uint32_t period, std::uint32_t pulse, Nanos now,
                                              double pulseMinCounts, double pulseSpanCounts,
                                              Nanos& nextLatch, std::uint32_t& latched,
                                              double& throttle) {
    if (takesPulse(period, pulse, now, nextLatch, latched, throttle))
        throttle = throttleOf(pulse, pulseMinCounts, pulseSpanCounts);
}

// One rotor's step of dt seconds from its throttle: Motor::step and each lane of Motors::step
// when the lanes are not stepped together.
struct RotorLag {
    double& speed;
    double& acceleration;
    double& decayDt;  // exp(-dt / tau) for the step last asked for: the same double for the same dt
    double& decay;
    bool& resting;
    double& restThrottle;  // the inputs of the step that left the speed as it was
    double& restDt;

    [[gnu::always_inline]] void step(double dt, double throttle, double maxSpeed, double tau,
                                     bool restShortcut) {
        // The step is a function of the throttle, the speed and dt alone: once one left the speed
        // as it was, the same throttle and dt leave it so again (a stopped rotor's speed ends on
        // a subnormal number that decays no further, so this is reached, and its slow arithmetic
        // ends).
        if (resting && restShortcut && sameBits(throttle, restThrottle) && sameBits(dt, restDt))
            return;
        if (!sameBits(dt, decayDt)) {
            decayDt = dt;
            decay = std::exp(-dt / tau);
        }
        double next;
        laggedSpeed(next, throttle, speed, maxSpeed, decay);
        acceleration = (next - speed) / dt;
        resting = sameBits(next, speed);
        restThrottle = throttle;
        restDt = dt;
        speed = next;
    }
};

class Motor {
  public:
    Motor(const Airframe& airframe, const AirframeDerived& derived);

    // The ESC sees the output's period and pulse (counts of 10 ns) at time `now`; it takes a new
    // pulse only at the start of each PWM period, as a real ESC reads one pulse per frame. Without
    // a signal (period or pulse 0) the motor is stopped.
    void input(std::uint32_t periodCounts, std::uint32_t pulseCounts, Nanos now) {
        latchPulse(periodCounts, pulseCounts, now, pulseMinCounts_, pulseSpanCounts_, nextLatch_,
                   latched_, throttle_);
    }
    // Advances the rotor speed by dt seconds.
    void step(double dt) {
        RotorLag{speed_, acceleration_, decayDt_, decay_, resting_, restThrottle_, restDt_}.step(
            dt, throttle_, maxSpeed_, tau_, restShortcut_);
    }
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
    double decayDt_ = 0, decay_ = 1;
    bool restShortcut_ = true;
    bool resting_ = false;
    double restThrottle_ = 0, restDt_ = 0;
};

// The four rotors lane by lane (lane i is rotor i): their speeds (rad/s) and their accelerations
// over the last step (rad/s^2), as the motors keep them and the body takes them.
struct RotorLanes {
    double speed[4];
    double acceleration[4];
};

// The airframe's four motors as the world steps them: Motor's model, the same operations on the
// same values, kept lane by lane (lane i is motor i) so that the four lags are worked out side by
// side. While a rotor rests, or when dt is new, every lane takes Motor's step on its own.
class Motors {
  public:
    Motors(const Airframe& airframe, const AirframeDerived& derived);

    void setRestShortcut(bool on) { restShortcut_ = on; }
    // Motor::input of motor i.
    void input(int i, std::uint32_t periodCounts, std::uint32_t pulseCounts, Nanos now) {
        latchPulse(periodCounts, pulseCounts, now, pulseMinCounts_[i], pulseSpanCounts_[i],
                   nextLatch_[i], latched_[i], throttle_[i]);
    }
    // Motor::input of every motor i, from period[i] and pulse[i]. When the four ESCs take their
    // pulses at the same step (their frames start together), their throttles are worked out side
    // by side.
    void inputs(const std::uint32_t (&period)[4], const std::uint32_t (&pulse)[4], Nanos now);
    // Motor::step of every motor.
    void step(double dt);

    // Motor's accessors, of motor i.
    bool resting(int i) const { return resting_[i]; }
    double throttle(int i) const { return throttle_[i]; }
    double speed(int i) const { return rotors_.speed[i]; }
    double acceleration(int i) const { return rotors_.acceleration[i]; }
    // Every rotor's speed and acceleration, as the body's step takes them.
    const RotorLanes& rotors() const { return rotors_; }
    std::uint32_t latchedPulse(int i) const { return latched_[i]; }

  private:
    // Whether the lanes may be stepped together at dt: no rotor rests, and each has its decay for
    // dt (the step before was at dt, and no lane rested after it).
    bool lanesReady(double dt) const { return lanesReady_ && sameBits(dt, lanesDt_); }

    // The lanes the step loads and stores as vectors.
    double throttle_[4] = {};
    RotorLanes rotors_ = {};
    double maxSpeed_[4];
    double decayDt_[4] = {};
    double decay_[4] = {1, 1, 1, 1};
    double restThrottle_[4] = {};
    double restDt_[4] = {};
    double pulseMinCounts_[4], pulseSpanCounts_[4], tau_[4];
    Nanos nextLatch_[4] = {};
    std::uint32_t latched_[4] = {};
    bool resting_[4] = {};
    bool restShortcut_ = true;
    bool lanesReady_ = false;
    double lanesDt_ = 0;
};

inline Motors::Motors(const Airframe& airframe, const AirframeDerived& derived) {
    const Motor m(airframe, derived);
    for (int i = 0; i < 4; ++i) {
        maxSpeed_[i] = m.maxSpeed_;
        pulseMinCounts_[i] = m.pulseMinCounts_;
        pulseSpanCounts_[i] = m.pulseSpanCounts_;
        tau_[i] = m.tau_;
    }
}

// Inline, as step(): the world calls it at every physics step.
inline void Motors::inputs(const std::uint32_t (&period)[4], const std::uint32_t (&pulse)[4],
                           Nanos now) {
    unsigned took = 0;
    for (int i = 0; i < 4; ++i)
        if (takesPulse(period[i], pulse[i], now, nextLatch_[i], latched_[i], throttle_[i]))
            took |= 1u << i;
    if (took == 0) return;
    if (took != 0xF) {
        for (int i = 0; i < 4; ++i)
            if (took & (1u << i))
                throttle_[i] = throttleOf(pulse[i], pulseMinCounts_[i], pulseSpanCounts_[i]);
        return;
    }
    // throttleOf in each lane. The counts as doubles: each unsigned count offset by 2^31 fits the
    // signed conversion, and adding 2^31 back is exact (an integer below 2^32), so a lane holds
    // the very double the count converts to.
    using Lanes = double __attribute__((vector_size(32)));
    using Words = std::int32_t __attribute__((vector_size(16)));
    Words words;
    std::memcpy(&words, latched_, sizeof words);
    words ^= Words{INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN};
    constexpr double k2To31 = 2147483648.0;
    const Lanes counts = __builtin_convertvector(words, Lanes) + Lanes{k2To31, k2To31, k2To31, k2To31};
    Lanes minCounts, spanCounts;
    std::memcpy(&minCounts, pulseMinCounts_, sizeof minCounts);
    std::memcpy(&spanCounts, pulseSpanCounts_, sizeof spanCounts);
    const Lanes u = (counts - minCounts) / spanCounts;
    // std::clamp(u, 0.0, 1.0): 0 below 0, 1 above 1, else u (a NaN and -0 too).
    const Lanes zero = {}, one = {1.0, 1.0, 1.0, 1.0};
    const Lanes throttle = u < zero ? zero : (one < u ? one : u);
    std::memcpy(throttle_, &throttle, sizeof throttle);
}

// Inline: the world calls it at every physics step.
inline void Motors::step(double dt) {
    using Lanes = double __attribute__((vector_size(32)));
    using LaneBits = std::int64_t __attribute__((vector_size(32)));
    if (!lanesReady(dt)) {
        bool ready = true;
        for (int i = 0; i < 4; ++i) {
            RotorLag{rotors_.speed[i], rotors_.acceleration[i], decayDt_[i], decay_[i],
                     resting_[i], restThrottle_[i], restDt_[i]}
                .step(dt, throttle_[i], maxSpeed_[i], tau_[i], restShortcut_);
            ready &= !resting_[i];  // a lane that moved took its decay for dt
        }
        lanesReady_ = ready;
        lanesDt_ = dt;
        return;
    }
    // RotorLag::step's arithmetic, lane by lane.
    Lanes throttle, speed, maxSpeed, decay, next;
    std::memcpy(&throttle, throttle_, sizeof throttle);
    std::memcpy(&speed, rotors_.speed, sizeof speed);
    std::memcpy(&maxSpeed, maxSpeed_, sizeof maxSpeed);
    std::memcpy(&decay, decay_, sizeof decay);
    laggedSpeed(next, throttle, speed, maxSpeed, decay);
    const Lanes dts = {dt, dt, dt, dt};
    const Lanes acceleration = (next - speed) / dts;
    const LaneBits same = reinterpret_cast<LaneBits>(next) == reinterpret_cast<LaneBits>(speed);
    std::memcpy(rotors_.acceleration, &acceleration, sizeof acceleration);
    std::memcpy(restThrottle_, &throttle, sizeof throttle);
    std::memcpy(restDt_, &dts, sizeof dts);
    std::memcpy(rotors_.speed, &next, sizeof next);
    // No lane rested before the step; if one came to rest now, the lanes go one by one from the
    // next step on.
    if ((same[0] | same[1] | same[2] | same[3]) == 0) return;
    for (int i = 0; i < 4; ++i) resting_[i] = same[i] != 0;
    lanesReady_ = false;
}

}  // namespace sim::world
