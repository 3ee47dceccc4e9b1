// ESC and motor model.
#include "sim/world/motor.h"

namespace sim::world {

Motor::Motor(const Airframe& a, const AirframeDerived& d)
    : pulseMinCounts_(a.escPulseMinUs * 100.0),
      pulseMaxCounts_(a.escPulseMaxUs * 100.0),
      maxSpeed_(d.maxSpeed),
      tau_(a.motorTimeConstant) {}

}  // namespace sim::world
