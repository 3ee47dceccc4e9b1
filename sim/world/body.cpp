// Rigid-body dynamics and ground contact.
#include "sim/world/body.h"
#include "sim/world/body_step.h"

#include "sim/world/cpu.h"
#include "sim/world/same_bits.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sim::world {

QuadBody::QuadBody(const Airframe& airframe, double gravity, double airDensity)
    : airframe_(airframe),
      derived_(airframe, gravity, airDensity),
      inertia_(airframe.inertia),
      gravity_(gravity),
      specificForce_(0, 0, -gravity) {
    RotorLaneConstants& c = rotorLanes_;
    const std::array<Airframe::Rotor, 4> rotors = airframe.rotors();
    for (int i = 0; i < 4; ++i) {
        const double spin = rotors[i].spin;
        const double scale = airframe.thrustScale[i];
        c.x[i] = rotors[i].position.x();
        c.y[i] = rotors[i].position.y();
        c.z[i] = rotors[i].position.z();
        c.spin[i] = spin;
        c.scale[i] = scale;
        c.torque[i] = scale * derived_.kTorque;
        c.spinInertia[i] = spin * airframe.rotorInertia;
        c.kThrust[i] = derived_.kThrust;
        c.kThrustAxial[i] = derived_.kThrustAxial;
        c.minusRotorDrag[i] = -derived_.rotorDrag;
        c.rotorInertia[i] = airframe.rotorInertia;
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

using Lanes = double __attribute__((vector_size(32)));
using LaneBits = std::int64_t __attribute__((vector_size(32)));

// The helpers write through a reference: no vector is passed by value (the baseline's ABI has
// none of 32 bytes).
[[gnu::always_inline]] inline void all(Lanes& out, double v) {
    out = Lanes{v, v, v, v};
}
// The 4 x 4 transpose: out[i] is (a[i], b[i], c[i], d[i]).
[[gnu::always_inline]] inline void transpose(Lanes (&out)[4], const Lanes& a, const Lanes& b,
                                             const Lanes& c, const Lanes& d) {
    const Lanes ab02 = __builtin_shufflevector(a, b, 0, 4, 2, 6);
    const Lanes ab13 = __builtin_shufflevector(a, b, 1, 5, 3, 7);
    const Lanes cd02 = __builtin_shufflevector(c, d, 0, 4, 2, 6);
    const Lanes cd13 = __builtin_shufflevector(c, d, 1, 5, 3, 7);
    out[0] = __builtin_shufflevector(ab02, cd02, 0, 1, 4, 5);
    out[1] = __builtin_shufflevector(ab13, cd13, 0, 1, 4, 5);
    out[2] = __builtin_shufflevector(ab02, cd02, 2, 3, 6, 7);
    out[3] = __builtin_shufflevector(ab13, cd13, 2, 3, 6, 7);
}
// std::max(0.0, t) in each lane: t where 0 < t, else +0 (also for a NaN and for -0).
[[gnu::always_inline]] inline void maxZero(Lanes& out, const Lanes& t) {
    const LaneBits positive = reinterpret_cast<LaneBits>(Lanes{} < t);
    out = reinterpret_cast<Lanes>(reinterpret_cast<const LaneBits&>(t) & positive);
}
// std::fabs in each lane: the sign bit cleared.
[[gnu::always_inline]] inline void absolute(Lanes& out, const Lanes& v) {
    constexpr std::int64_t kMagnitude = 0x7FFFFFFFFFFFFFFF;
    out = reinterpret_cast<Lanes>(reinterpret_cast<const LaneBits&>(v) &
                                  LaneBits{kMagnitude, kMagnitude, kMagnitude, kMagnitude});
}

}  // namespace

template <bool kMoments>
[[gnu::always_inline]] inline QuadBody::Loads QuadBody::loadsOf(
    const BodyState& s, const RotorLanes& rotors, const Vec3& wind) const {
    const Mat3 R = s.attitude.toRotationMatrix();
    const Vec3 air = R.transpose() * (s.velocity - wind);  // body-frame air-relative velocity
    // Each rotor's terms, the four side by side: a lane does the operations of its rotor in the
    // order the one-rotor formulas below give them, so its bits are those of the rotor alone.
    Lanes ax, ay, az, p, q, r;
    all(ax, air.x());
    all(ay, air.y());
    all(az, air.z());
    all(p, s.rate.x());
    all(q, s.rate.y());
    all(r, s.rate.z());
    const RotorLaneConstants& c = rotorLanes_;
    Lanes w, acceleration;
    std::memcpy(&w, rotors.speed, sizeof w);
    std::memcpy(&acceleration, rotors.acceleration, sizeof acceleration);
    // The air-relative velocity at the hub: air + rate x position.
    const Lanes vx = ax + (q * c.z - r * c.y);
    const Lanes vy = ay + (r * c.x - p * c.z);
    const Lanes vz = az + (p * c.y - q * c.x);
    // Flow up through the disc (climbing, or rolling that side up) unloads the rotor.
    const Lanes vAxial = -vz;
    Lanes lift;
    maxZero(lift, c.kThrust * w * w - c.kThrustAxial * w * vAxial);
    const Lanes thrust = c.scale * lift;
    const Lanes fx = c.minusRotorDrag * w * vx;
    const Lanes fy = c.minusRotorDrag * w * vy;
    const Lanes fz = -thrust;
    Lanes mx, my, mz, reaction, momentum;
    if constexpr (kMoments) {
        mx = c.y * fz - c.z * fy;
        my = c.z * fx - c.x * fz;
        mz = c.x * fy - c.y * fx;
        // The rotor turns at w relative to the body; its drag torque depends on its speed through
        // the air, so yawing the body damps itself. The motor's torque (drag plus what
        // accelerates the rotor) reacts on the body against the spin.
        const Lanes wAir = w + c.spin * r;
        Lanes airSpeed;
        absolute(airSpeed, wAir);
        const Lanes dragTorque = c.torque * wAir * airSpeed;
        reaction = c.spin * (dragTorque + c.rotorInertia * acceleration);
        momentum = c.spinInertia * w;
    }
    // The sums rotor by rotor, in the rotors' order, one sum a lane: the terms turned from a
    // vector a term (the rotors in its lanes) to a vector a rotor (its terms in the lanes), and
    // added rotor after rotor. The reaction goes in the moment's z lane after that rotor's mz;
    // subtracting +0 leaves any double as it was, so the other lanes take their sums' bits.
    // Kept in locals, not in the result: nothing the loop reads can then be one of them.
    Lanes forceOf[4];  // (fx, fy, fz, thrust) of rotor i
    transpose(forceOf, fx, fy, fz, thrust);
    Lanes forceSum = {};
    for (int i = 0; i < 4; ++i) forceSum += forceOf[i];
    Vec3 force(forceSum[0], forceSum[1], forceSum[2]), moment = Vec3::Zero();
    const double totalThrust = forceSum[3];
    Vec3 rotorMomentum = Vec3::Zero();
    if constexpr (kMoments) {
        Lanes momentOf[4];  // (mx, my, mz, momentum) of rotor i
        transpose(momentOf, mx, my, mz, momentum);
        const Lanes zero = {};
        const Lanes reactionOf[4] = {__builtin_shufflevector(reaction, zero, 4, 4, 0, 4),
                                     __builtin_shufflevector(reaction, zero, 4, 4, 1, 4),
                                     __builtin_shufflevector(reaction, zero, 4, 4, 2, 4),
                                     __builtin_shufflevector(reaction, zero, 4, 4, 3, 4)};
        Lanes momentSum = zero;
        for (int i = 0; i < 4; ++i) {
            momentSum += momentOf[i];
            momentSum -= reactionOf[i];
        }
        moment = Vec3(momentSum[0], momentSum[1], momentSum[2]);
        rotorMomentum.z() = momentSum[3];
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
    return loadsOf<true>(s, lanesOf(rotors), wind);
}

QuadBody::Loads QuadBody::forceLoads(const BodyState& s, const std::array<RotorState, 4>& rotors,
                                     const Vec3& wind) const {
    return loadsOf<false>(s, lanesOf(rotors), wind);
}

QuadBody::Loads QuadBody::loadsBaseline(const BodyState& s, const RotorLanes& rotors,
                                        const Vec3& wind) const {
    return loadsOf<true>(s, rotors, wind);
}

QuadBody::Loads QuadBody::forceLoadsBaseline(const BodyState& s, const RotorLanes& rotors,
                                             const Vec3& wind) const {
    return loadsOf<false>(s, rotors, wind);
}

QUAD_WIDE QuadBody::Loads QuadBody::loadsWide(const BodyState& s, const RotorLanes& rotors,
                                              const Vec3& wind) const {
    return loadsOf<true>(s, rotors, wind);
}

QUAD_WIDE QuadBody::Loads QuadBody::forceLoadsWide(const BodyState& s, const RotorLanes& rotors,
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

void QuadBody::stepBaseline(double dt, const RotorLanes& rotors, const Vec3& wind) {
    stepIn<false>(dt, rotors, wind);
}

QUAD_WIDE void QuadBody::stepWide(double dt, const RotorLanes& rotors, const Vec3& wind) {
    stepIn<true>(dt, rotors, wind);
}

}  // namespace sim::world
