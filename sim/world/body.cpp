// Rigid-body dynamics and ground contact.
#include "sim/world/body.h"
#include "sim/world/body_step.h"

#include "sim/world/cpu.h"
#include "sim/world/same_bits.h"

#include <algorithm>
#include <cmath>

namespace sim::world {

QuadBody::QuadBody(const Airframe& airframe, double gravity, double airDensity)
    : airframe_(airframe),
      derived_(airframe, gravity, airDensity),
      inertia_(airframe.inertia),
      gravity_(gravity),
      specificForce_(0, 0, -gravity) {
    kThrust_ = Pair{derived_.kThrust, derived_.kThrust};
    kThrustAxial_ = Pair{derived_.kThrustAxial, derived_.kThrustAxial};
    minusRotorDrag_ = Pair{-derived_.rotorDrag, -derived_.rotorDrag};
    rotorInertia_ = Pair{airframe.rotorInertia, airframe.rotorInertia};
    const std::array<Airframe::Rotor, 4> rotors = airframe.rotors();
    for (int i = 0; i < 4; ++i) {
        RotorPair& p = rotorPairs_[i / 2];
        const int k = i % 2;
        const double spin = rotors[i].spin;
        const double scale = airframe.thrustScale[i];
        p.x[k] = rotors[i].position.x();
        p.y[k] = rotors[i].position.y();
        p.z[k] = rotors[i].position.z();
        p.spin[k] = spin;
        p.scale[k] = scale;
        p.torque[k] = scale * derived_.kTorque;
        p.spinInertia[k] = spin * airframe.rotorInertia;
    }
}

void QuadBody::rest(const Vec3& groundPosition, double yaw) {
    resting_ = false;
    state_ = BodyState{};
    state_.position = Vec3(groundPosition.x(), groundPosition.y(), 0.0);
    onGround_ = true;
    settle(yaw);
}

void QuadBody::place(const BodyState& state) {
    resting_ = false;
    state_ = state;
    state_.attitude.normalize();
    onGround_ = false;
    specificForce_.setZero();
}

void QuadBody::settle(double yaw) {
    settleLevel(quatFromEuler({0.0, 0.0, yaw}));
}

void QuadBody::settleLevel(const Quat& attitude) {
    // On its legs: level, still, held by friction.
    state_.position.z() = 0.0;
    state_.velocity.setZero();
    state_.rate.setZero();
    state_.attitude = attitude;
    specificForce_ = Vec3(0, 0, -gravity_);
    acceleration_.setZero();
}

namespace {

using Pair = double __attribute__((vector_size(16)));
using PairBits = std::int64_t __attribute__((vector_size(16)));

Pair both(double v) {
    return Pair{v, v};
}
// std::max(0.0, t) in each lane: t where 0 < t, else +0 (also for a NaN and for -0).
Pair maxZero(Pair t) {
    const PairBits positive = reinterpret_cast<PairBits>(Pair{0.0, 0.0} < t);
    return reinterpret_cast<Pair>(reinterpret_cast<PairBits>(t) & positive);
}
// std::fabs in each lane: the sign bit cleared.
Pair absolute(Pair v) {
    constexpr std::int64_t kMagnitude = 0x7FFFFFFFFFFFFFFF;
    return reinterpret_cast<Pair>(reinterpret_cast<PairBits>(v) & PairBits{kMagnitude, kMagnitude});
}

}  // namespace

template <bool kMoments>
[[gnu::always_inline]] inline QuadBody::Loads QuadBody::loadsOf(
    const BodyState& s, const std::array<RotorState, 4>& rotors, const Vec3& wind) const {
    const Mat3 R = s.attitude.toRotationMatrix();
    const Vec3 air = R.transpose() * (s.velocity - wind);  // body-frame air-relative velocity
    // Each rotor's terms, two rotors at a time: a lane does the operations of its rotor in the
    // order the one-rotor formulas below give them, so its bits are those of the rotor alone.
    const Pair ax = both(air.x()), ay = both(air.y()), az = both(air.z());
    const Pair p = both(s.rate.x()), q = both(s.rate.y()), r = both(s.rate.z());
    const Pair kThrust = kThrust_, kAxial = kThrustAxial_;
    const Pair drag = minusRotorDrag_, inertia = rotorInertia_;
    struct Terms {
        Pair fx, fy, fz;  // the rotor's force
        Pair mx, my, mz;  // position x force
        Pair reaction;    // what the motor's torque turns the body by, about z, against the spin
        Pair momentum;    // the rotor's angular momentum about z
        Pair thrust;
    } t[2];
    for (int k = 0; k < 2; ++k) {
        const RotorPair& rp = rotorPairs_[k];
        const Pair w = {rotors[2 * k].speed, rotors[2 * k + 1].speed};
        const Pair acceleration = {rotors[2 * k].acceleration, rotors[2 * k + 1].acceleration};
        // The air-relative velocity at the hub: air + rate x position.
        const Pair vx = ax + (q * rp.z - r * rp.y);
        const Pair vy = ay + (r * rp.x - p * rp.z);
        const Pair vz = az + (p * rp.y - q * rp.x);
        // Flow up through the disc (climbing, or rolling that side up) unloads the rotor.
        const Pair vAxial = -vz;
        const Pair thrust = rp.scale * maxZero(kThrust * w * w - kAxial * w * vAxial);
        Terms& o = t[k];
        o.fx = drag * w * vx;
        o.fy = drag * w * vy;
        o.fz = -thrust;
        o.thrust = thrust;
        if constexpr (!kMoments) continue;
        o.mx = rp.y * o.fz - rp.z * o.fy;
        o.my = rp.z * o.fx - rp.x * o.fz;
        o.mz = rp.x * o.fy - rp.y * o.fx;
        // The rotor turns at w relative to the body; its drag torque depends on its speed through
        // the air, so yawing the body damps itself. The motor's torque (drag plus what
        // accelerates the rotor) reacts on the body against the spin.
        const Pair wAir = w + rp.spin * r;
        const Pair dragTorque = rp.torque * wAir * absolute(wAir);
        o.reaction = rp.spin * (dragTorque + inertia * acceleration);
        o.momentum = rp.spinInertia * w;
    }
    // The sums rotor by rotor, in the rotors' order. Kept in locals, not in the result: nothing
    // the loop reads can then be one of them.
    Vec3 force = Vec3::Zero(), moment = Vec3::Zero();
    double totalThrust = 0.0;
    Vec3 rotorMomentum = Vec3::Zero();
    for (int i = 0; i < 4; ++i) {
        const Terms& o = t[i / 2];
        const int l = i % 2;
        force.x() += o.fx[l];
        force.y() += o.fy[l];
        force.z() += o.fz[l];
        totalThrust += o.thrust[l];
        if constexpr (!kMoments) continue;
        moment.x() += o.mx[l];
        moment.y() += o.my[l];
        moment.z() += o.mz[l];
        moment.z() -= o.reaction[l];
        rotorMomentum.z() += o.momentum[l];
    }
    // Rotor gyroscopics: turning the spinning rotors' momentum with the body.
    if constexpr (kMoments) moment -= s.rate.cross(rotorMomentum);
    // Body drag, quadratic in the air-relative speed, and the frame's own rotational damping.
    const double speed = air.norm();
    force.x() -= derived_.sideDrag * speed * air.x();
    force.y() -= derived_.sideDrag * speed * air.y();
    force.z() -= derived_.topDrag * speed * air.z();
    if constexpr (kMoments) moment -= airframe_.rotationalDamping.cwiseProduct(s.rate);
    return {force, moment, totalThrust};
}

QuadBody::Loads QuadBody::loads(const BodyState& s, const std::array<RotorState, 4>& rotors,
                                const Vec3& wind) const {
    return loadsOf<true>(s, rotors, wind);
}

QuadBody::Loads QuadBody::forceLoads(const BodyState& s, const std::array<RotorState, 4>& rotors,
                                     const Vec3& wind) const {
    return loadsOf<false>(s, rotors, wind);
}

QUAD_WIDE QuadBody::Loads QuadBody::loadsWide(const BodyState& s,
                                              const std::array<RotorState, 4>& rotors,
                                              const Vec3& wind) const {
    return loadsOf<true>(s, rotors, wind);
}

QUAD_WIDE QuadBody::Loads QuadBody::forceLoadsWide(const BodyState& s,
                                                   const std::array<RotorState, 4>& rotors,
                                                   const Vec3& wind) const {
    return loadsOf<false>(s, rotors, wind);
}

void QuadBody::settleInPlace() {
    // On the ground the heading is the one thing kept, and once settled the attitude is level at
    // that heading: the same attitude in gives the same one out, without its trigonometry again.
    if (restShortcut_ && settled_ && world::sameBits(state_.attitude, settleFrom_)) {
        settleLevel(settleTo_);
        return;
    }
    settleFrom_ = state_.attitude;
    settle(yawFromQuat(state_.attitude));
    settleTo_ = state_.attitude;
    settled_ = true;
}

void QuadBody::stepBaseline(double dt, const std::array<RotorState, 4>& rotors,
                            const Vec3& wind) {
    stepIn<false>(dt, rotors, wind);
}

QUAD_WIDE void QuadBody::stepWide(double dt, const std::array<RotorState, 4>& rotors,
                                  const Vec3& wind) {
    stepIn<true>(dt, rotors, wind);
}

}  // namespace sim::world
