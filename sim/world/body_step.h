// The body's step, inline: for the world's physics step, which takes it in its own encoding.
#pragma once

#include <cmath>
#include <cstring>

#include "sim/world/body.h"
#include "sim/world/same_bits.h"

namespace sim::world {

inline QuadBody::Rest QuadBody::snapshot() const {
    return {state_, onGround_, touchdowns_, takeoffs_, lastTouchdownSpeed_};
}

inline bool QuadBody::sameBits(const Rest& a, const Rest& b) {
    using world::sameBits;
    return sameBits(a.state.position, b.state.position) &&
           sameBits(a.state.velocity, b.state.velocity) &&
           sameBits(a.state.attitude, b.state.attitude) && sameBits(a.state.rate, b.state.rate) &&
           a.onGround == b.onGround && a.touchdowns == b.touchdowns &&
           a.takeoffs == b.takeoffs && sameBits(a.lastTouchdownSpeed, b.lastTouchdownSpeed);
}

template <bool kWide>
[[gnu::always_inline]] inline void QuadBody::advance(double dt,
                                                     const RotorLanes& rotors,
                                                     const Vec3& wind) {
    const double m = airframe_.mass;
    const auto acceleration = [&](const Loads& l) {
        totalThrust_ = l.thrust;
        const Vec3 forceWorld = state_.attitude * l.force;
        return Vec3(forceWorld / m + Vec3(0, 0, gravity_));
    };
    if (onGround_) {
        // The ground holds the aircraft until the rotors lift more than its weight: the force
        // alone decides, and the moments count from the step it lifts off (that step's loads
        // again, in full: the same force).
        if (acceleration(kWide ? forceLoadsWide(state_, rotors, wind)
                                  : forceLoadsBaseline(state_, rotors, wind)).z() >= 0.0) {
            settleInPlace();
            return;
        }
        onGround_ = false;
        ++takeoffs_;
    }
    const Loads l =
        kWide ? loadsWide(state_, rotors, wind) : loadsBaseline(state_, rotors, wind);
    const Vec3 accel = acceleration(l);

    // Semi-implicit Euler: velocities first, then positions and attitude with the new ones.
    const Vec3 Jw = inertia_.cwiseProduct(state_.rate);
    const Vec3 rateDot = (l.moment - state_.rate.cross(Jw)).cwiseQuotient(inertia_);
    state_.velocity += accel * dt;
    state_.position += state_.velocity * dt;
    state_.rate += rateDot * dt;
    // What the rest of the step does not read, stored before the attitude's long chain.
    specificForce_ = l.force / m;
    acceleration_ = accel;
    const Vec3 half = state_.rate * (0.5 * dt);
    const double angle = half.norm();
    Quat dq = Quat::Identity();
    if (angle > 1e-12) {
        const Vec3 axis = half / angle;
        dq = Quat(std::cos(angle), std::sin(angle) * axis.x(), std::sin(angle) * axis.y(),
                  std::sin(angle) * axis.z());
        // The library call leaves no register as it was: what the step stored before it is
        // read again from the body rather than kept aside around the call (no value changes).
        asm volatile("" ::: "memory");
    }
    state_.attitude = (state_.attitude * dq).normalized();

    if (state_.position.z() > 0.0) {
        lastTouchdownSpeed_ = state_.velocity.z();
        ++touchdowns_;
        onGround_ = true;
        settleInPlace();
    }
}

template <bool kWide>
[[gnu::always_inline]] inline void QuadBody::stepIn(double dt,
                                                    const RotorLanes& rotors,
                                                    const Vec3& wind) {
    // A step is a function of the body's state (Rest), the rotors, the wind and dt; what else it
    // writes (the specific force, the acceleration, the thrust) it only writes. So when a step
    // left the state as it was, the same inputs give the same step again: nothing to do.
    if (resting_ && restShortcut_ && world::sameBits(dt, restDt_) &&
        world::sameBits(wind, restWind_)) {
        if (std::memcmp(&rotors, &restRotors_, sizeof rotors) == 0) {
            ++restSteps_;
            return;
        }
    }
    // In the air the body moves (or falls) at every step: only a step that starts on the ground
    // can leave it as it was, and only there is the comparison worth its cost.
    if (!onGround_) {
        resting_ = false;
        advance<kWide>(dt, rotors, wind);
        return;
    }
    const Rest before = snapshot();
    advance<kWide>(dt, rotors, wind);
    resting_ = sameBits(snapshot(), before);
    if (resting_) {
        restDt_ = dt;
        restRotors_ = rotors;
        restWind_ = wind;
    }
}

}  // namespace sim::world
