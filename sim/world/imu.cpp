// Inertial sensor physics.
#include "sim/world/imu.h"

#include <cmath>

namespace sim::world {

ImuPhysics::ImuPhysics(const ImuConfig& c, double gravity, std::uint64_t seed)
    : config_(c),
      gravity_(gravity),
      periodNs_(static_cast<Nanos>(c.samplePeriod * 1e9)),
      // White noise of density d sampled at fs has the rms d sqrt(fs / 2).
      accelSigma_(c.accelNoiseDensity * std::sqrt(0.5 / c.samplePeriod)),
      gyroSigma_(c.gyroNoiseDensity * std::sqrt(0.5 / c.samplePeriod)),
      accelNoise_(seed, stream::kAccel),
      gyroNoise_(seed, stream::kGyro),
      magNoise_(seed, stream::kMag) {}

ImuInput ImuPhysics::sense(const ImuTruth& truth, Nanos t) const {
    const std::uint64_t index = sampleIndex(t);
    ImuInput in = senseInertial(truth, t);
    const Vec3 field = truth.attitude.conjugate() * config_.earthField;
    double mag[3];
    magNoise_.normals(index, mag);
    for (int k = 0; k < 3; ++k) in.field_uT[k] = field[k] + config_.magNoise * mag[k];
    return in;
}

}  // namespace sim::world
