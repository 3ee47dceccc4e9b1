// ESC and motor model.
#include "sim/world/motor.h"

namespace sim::world {

// Sets up one motor from the airframe, turning its pulse end points into 10 ns counts: 1000 us
// becomes 100000.
Motor::Motor(const Airframe& a, const AirframeDerived& d)
    : pulseMinCounts_(a.escPulseMinUs * 100.0),
      pulseMaxCounts_(a.escPulseMaxUs * 100.0),
      pulseSpanCounts_(pulseMaxCounts_ - pulseMinCounts_),
      maxSpeed_(d.maxSpeed),
      tau_(a.motorTimeConstant) {}

}  // namespace sim::world
