// Rigid-body dynamics of the quad: forces and moments of the four rotors (thrust falling with the
// axial inflow, in-plane rotor drag, drag and inertia reaction torques, rotor gyroscopics), body
// drag against the air, gravity, and contact with flat ground on which it rests, from which it
// takes off when the thrust exceeds the weight, and on which it lands.
#pragma once

#include <array>
#include <cstdint>

#include "sim/world/airframe.h"
#include "sim/world/cpu.h"
#include "sim/world/frames.h"
#include "sim/world/motor.h"

namespace sim::world {

struct BodyState {
    Vec3 position = Vec3::Zero();      // m, NED world (z = 0 on the ground)
    Vec3 velocity = Vec3::Zero();      // m/s, NED world
    Quat attitude = Quat::Identity();  // body FRD to world NED
    Vec3 rate = Vec3::Zero();          // rad/s, body FRD (p, q, r)
};

struct RotorState {
    double speed;         // rad/s
    double acceleration;  // rad/s^2
};

class QuadBody {
  public:
    QuadBody(const Airframe& airframe, double gravity, double airDensity);

    // Places the aircraft at rest on the ground.
    void rest(const Vec3& groundPosition, double yaw);
    // Places the aircraft in the air in the given state (tests, scenarios that start airborne).
    void place(const BodyState& state);

    // One fixed step of dt seconds with the rotors as they are and the wind (world NED, m/s) at
    // the aircraft. Inline, so that the choice of encoding is no call of its own.
    void step(double dt, const std::array<RotorState, 4>& rotors, const Vec3& wind) {
        if (cpu::wide)
            stepWide(dt, lanesOf(rotors), wind);
        else
            stepBaseline(dt, lanesOf(rotors), wind);
    }
    // step() in the baseline instructions (kWide false) or in the wide ones (sim/world/cpu.h; only
    // where cpu::wideAvailable()), inline in a caller that chose the encoding once for all its
    // steps: the definition is in sim/world/body_step.h.
    // The rotors are those of the motors, lane by lane (Motors::rotors()).
    template <bool kWide>
    void stepIn(double dt, const RotorLanes& rotors, const Vec3& wind);
    // The rest rule (docs/simulator.md, "The world at rest"): a step that left the body as it was
    // is not computed again while its inputs stay the same. Off: every step computed (tests).
    void setRestShortcut(bool on) { restShortcut_ = on; }
    // Whether the last step was a fixed point (the body unchanged, bit for bit).
    bool resting() const { return resting_; }
    // Steps the rest rule left out.
    std::uint64_t restSteps() const { return restSteps_; }

    const BodyState& state() const { return state_; }
    bool onGround() const { return onGround_; }
    // What an accelerometer at the centre of mass measures: the non-gravitational force per unit
    // mass, in the body frame, m/s^2 (resting level: (0, 0, -g)).
    const Vec3& specificForce() const { return specificForce_; }
    // World-frame acceleration over the last step, m/s^2.
    const Vec3& acceleration() const { return acceleration_; }
    double totalThrust() const { return totalThrust_; }  // N, last step
    // Downward speed at the latest touchdown, m/s.
    double lastTouchdownSpeed() const { return lastTouchdownSpeed_; }
    int touchdowns() const { return touchdowns_; }
    int takeoffs() const { return takeoffs_; }

    const Airframe& airframe() const { return airframe_; }
    const AirframeDerived& derived() const { return derived_; }

    // What the rotors and the air put on the body in state s (what step() integrates).
    struct Loads {
        Vec3 force;   // N, body frame, without gravity
        Vec3 moment;  // N m, body frame
        double thrust;
    };
    Loads loads(const BodyState& s, const std::array<RotorState, 4>& rotors,
                const Vec3& wind) const;
    // The same force and thrust without the moments (left zero): what decides whether the ground
    // still holds the aircraft.
    Loads forceLoads(const BodyState& s, const std::array<RotorState, 4>& rotors,
                     const Vec3& wind) const;

  private:
    // loads() and, without the moments, forceLoads(): the force and thrust from the same
    // operations.
    template <bool kMoments>
    Loads loadsOf(const BodyState& s, const RotorLanes& rotors, const Vec3& wind) const;
    static RotorLanes lanesOf(const std::array<RotorState, 4>& rotors) {
        RotorLanes lanes;
        for (int i = 0; i < 4; ++i) {
            lanes.speed[i] = rotors[i].speed;
            lanes.acceleration[i] = rotors[i].acceleration;
        }
        return lanes;
    }
    void settle(double yaw);
    void settleLevel(const Quat& attitude);
    // settle() at the heading the attitude has: on the ground, where the aircraft stands still.
    void settleInPlace();
    // stepIn<false> and stepIn<true>, out of line.
    void stepBaseline(double dt, const RotorLanes& rotors, const Vec3& wind);
    void stepWide(double dt, const RotorLanes& rotors, const Vec3& wind);
    template <bool kWide>
    void advance(double dt, const RotorLanes& rotors, const Vec3& wind);
    Loads loadsBaseline(const BodyState& s, const RotorLanes& rotors, const Vec3& wind) const;
    Loads forceLoadsBaseline(const BodyState& s, const RotorLanes& rotors, const Vec3& wind) const;
    Loads loadsWide(const BodyState& s, const RotorLanes& rotors, const Vec3& wind) const;
    Loads forceLoadsWide(const BodyState& s, const RotorLanes& rotors, const Vec3& wind) const;
    // What a step reads of the body and may change: the state, the contact and its counts.
    struct Rest {
        BodyState state;
        bool onGround;
        int touchdowns, takeoffs;
        double lastTouchdownSpeed;
    };
    Rest snapshot() const;
    static bool sameBits(const Rest& a, const Rest& b);

    Airframe airframe_;
    AirframeDerived derived_;
    // The rotors' constants as loads() uses them, worked out once (the same products every step),
    // lane i for rotor i.
    using Lanes = double __attribute__((vector_size(32)));
    struct RotorLaneConstants {
        Lanes x, y, z;      // position
        Lanes spin;         // +1 or -1
        Lanes scale;        // thrustScale
        Lanes torque;       // thrustScale * kTorque
        Lanes spinInertia;  // spin * rotorInertia
        // The airframe's constants, in every lane.
        Lanes kThrust, kThrustAxial, minusRotorDrag, rotorInertia;
    };
    RotorLaneConstants rotorLanes_;
    Vec3 inertia_;
    double gravity_;
    BodyState state_;
    bool onGround_ = true;
    Vec3 specificForce_;
    Vec3 acceleration_ = Vec3::Zero();
    double totalThrust_ = 0;
    double lastTouchdownSpeed_ = 0;
    int touchdowns_ = 0;
    int takeoffs_ = 0;
    bool restShortcut_ = true;
    // The inputs of the last step, when it left the body as it was.
    bool resting_ = false;
    std::uint64_t restSteps_ = 0;
    double restDt_ = 0;
    RotorLanes restRotors_{};
    Vec3 restWind_ = Vec3::Zero();
    // settleInPlace() is a function of the attitude alone: the last attitude it took and gave.
    bool settled_ = false;
    Quat settleFrom_ = Quat::Identity(), settleTo_ = Quat::Identity();
};

}  // namespace sim::world
