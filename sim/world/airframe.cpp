// Geometry and derived constants of the airframe.
#include "sim/world/airframe.h"

#include <cmath>

namespace sim::world {

std::array<Airframe::Rotor, 4> Airframe::rotors() const {
    // Motor 0 rear-right and 3 front-left spin clockwise, 1 front-right and 2 rear-left
    // counter-clockwise: the mixer's roll, pitch and yaw signs then turn the aircraft the way the
    // estimator's angles count.
    const double d = arm / std::sqrt(2.0);
    const double z = -rotorHeight;
    return {
        {{Vec3(-d, d, z), +1}, {Vec3(d, d, z), -1}, {Vec3(-d, -d, z), -1}, {Vec3(d, -d, z), +1}}};
}

AirframeDerived::AirframeDerived(const Airframe& a, double gravity, double rho) {
    const double twoPi = 2.0 * M_PI;
    const double D = a.propDiameter;
    // T = C_T rho n^2 D^4 with n in rev/s; here in rad/s.
    kThrust = a.thrustCoefficient * rho * std::pow(D, 4) / (twoPi * twoPi);
    // C_T(J) = C_T0 (1 - J / J0), J = v / (n D): the axial term is C_T0 / J0 rho n D^3 v.
    kThrustAxial = a.thrustCoefficient / a.zeroThrustAdvanceRatio * rho * std::pow(D, 3) / twoPi;
    kTorque = a.powerCoefficient / twoPi * rho * std::pow(D, 5) / (twoPi * twoPi);
    maxSpeed = a.maxRpm * twoPi / 60.0;
    hoverSpeed = std::sqrt(a.mass * gravity / (4.0 * kThrust));
    rotorDrag = a.rotorDragPerSecond * a.mass / (4.0 * hoverSpeed);
    sideDrag = 0.5 * rho * a.sideDragArea;
    topDrag = 0.5 * rho * a.topDragArea;
}

}  // namespace sim::world
