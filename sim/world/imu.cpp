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

std::uint64_t ImuPhysics::sampleIndex(Nanos t) const {
    return static_cast<std::uint64_t>(t / periodNs_);
}

ImuInput ImuPhysics::senseInertial(const ImuTruth& truth, Nanos t) const {
    const std::uint64_t index = sampleIndex(t);
    double accel[3], gyro[3];
    accelNoise_.normals(index, accel);
    gyroNoise_.normals(index, gyro);
    ImuInput in;
    for (int k = 0; k < 3; ++k) {
        in.specificForce_g[k] =
            truth.specificForce[k] / gravity_ + config_.accelOffset[k] + accelSigma_ * accel[k];
        in.rate_rads[k] = truth.rate[k] + config_.gyroOffset[k] + gyroSigma_ * gyro[k];
    }
    in.temperature_c = config_.temperature;
    return in;
}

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
