// The airframe: a 450 mm X quad with 2212-size 920 KV motors and 10-inch propellers on 3S. The
// defaults are the figures recorded with their sources in docs/frames-and-airframe.md; a scenario
// may override any of them.
#pragma once

#include <array>

#include "sim/world/frames.h"

namespace sim::world {

struct Airframe {
    double mass = 1.096;                       // kg, all-up
    Vec3 inertia{0.0114, 0.0118, 0.0212};      // kg m^2, principal moments about body x, y, z
    double arm = 0.225;                        // m, centre to motor axis (450 mm wheelbase)
    double rotorHeight = 0.050;                // m, rotor plane above the centre of mass
    double propDiameter = 0.254;               // m (10 inch)
    double thrustCoefficient = 0.112;          // C_T, static
    double powerCoefficient = 0.045;           // C_P, static (torque coefficient C_P / 2 pi)
    double zeroThrustAdvanceRatio = 0.55;      // J at which C_T falls to 0 (linear in J)
    double maxRpm = 7000;                      // rotor speed at a 2 ms pulse, under load
    double motorTimeConstant = 0.050;          // s, first-order lag of the rotor speed
    double rotorInertia = 6.5e-5;              // kg m^2, propeller and motor bell
    double escPulseMinUs = 1000;               // us, zero throttle (ESC calibrated end points)
    double escPulseMaxUs = 2000;               // us, full throttle
    double rotorDragPerSecond = 0.40;          // 1/s: in-plane rotor drag / mass at hover speed
    double sideDragArea = 0.030;               // m^2, C_D A of the body, horizontal flow
    double topDragArea = 0.080;                // m^2, C_D A of the body, vertical flow
    Vec3 rotationalDamping{5e-4, 5e-4, 5e-4};  // N m s/rad, the frame's own aerodynamic damping
    // Per motor (index = PWM channel): its rotor's thrust and drag torque at a given speed over the
    // nominal ones; 0.95 is a motor and propeller 5 % weaker than the others.
    std::array<double, 4> thrustScale{1.0, 1.0, 1.0, 1.0};

    // Motor positions (body FRD, relative to the centre of mass) and spin directions, +1 clockwise
    // seen from above (about +z down), -1 counter-clockwise. Index = motor = PWM channel.
    struct Rotor {
        Vec3 position;
        int spin;
    };
    std::array<Rotor, 4> rotors() const;
};

// Quantities of an airframe that the models use at every step, computed once.
struct AirframeDerived {
    explicit AirframeDerived(const Airframe& a, double gravity, double airDensity);
    double kThrust;       // N per (rad/s)^2, static thrust T = kThrust w^2
    double kThrustAxial;  // N per (rad/s * m/s): T = kThrust w^2 - kThrustAxial w v_axial
    double kTorque;       // N m per (rad/s)^2
    double maxSpeed;      // rad/s at full throttle
    double hoverSpeed;    // rad/s per rotor at which four rotors carry the weight in still air
    double rotorDrag;     // N per (rad/s * m/s) per rotor: F = -rotorDrag w v_inplane
    double sideDrag;      // kg/m: F = -sideDrag |v| v (horizontal body axes)
    double topDrag;       // kg/m (body z)
};

}  // namespace sim::world
