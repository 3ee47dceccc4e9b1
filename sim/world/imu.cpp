// Inertial sensor physics.
#include "sim/world/imu.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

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
      magNoise_(seed, stream::kMag),
      ziggurat_(&Ziggurat::instance()) {
    for (int k = 0; k < 3; ++k) {
        accelOffsetLanes_[k] = c.accelOffset[k];
        gyroOffsetLanes_[k] = c.gyroOffset[k];
    }
    gravityLanes_.fill(gravity_);
    accelSigmaLanes_.fill(accelSigma_);
    gyroSigmaLanes_.fill(gyroSigma_);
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

ImuInput ImuPhysics::senseInertialPlain(const ImuTruth& truth, Nanos t) const {
    const std::uint64_t index = sampleIndex(t);
    double accel[3], gyro[3];
    Noise::normals(accelNoise_, gyroNoise_, index, accel, gyro);
    ImuInput in;
    for (int k = 0; k < 3; ++k) {
        in.specificForce_g[k] = forceOf(truth, k, accel[k]);
        in.rate_rads[k] = rateOf(truth, k, gyro[k]);
    }
    in.temperature_c = config_.temperature;
    return in;
}

#if defined(__x86_64__)
// Each lane as forceOf() and rateOf() work their component out: (truth / g + offset) + sigma *
// deviate, (truth + offset) + sigma * deviate.
QUAD_WIDE ImuInput ImuPhysics::senseInertialWide(const ImuTruth& truth, Nanos t) const {
    const std::uint64_t index = sampleIndex(t);
    __m256d accel, gyro;
    const unsigned accepted =
        Noise::normalsAtOnceWide(*ziggurat_, accelNoise_, gyroNoise_, index, accel, gyro);
    // Four lanes a load: the force's fourth is the rate's first, the rate's fourth the attitude's
    // first, both within the truth and unused.
    static_assert(offsetof(ImuTruth, rate) == 3 * sizeof(double) &&
                  sizeof(ImuTruth) >= 7 * sizeof(double));
    const __m256d force = _mm256_add_pd(
        _mm256_add_pd(_mm256_div_pd(_mm256_loadu_pd(truth.specificForce.data()),
                                    _mm256_load_pd(gravityLanes_.data())),
                      _mm256_load_pd(accelOffsetLanes_.data())),
        _mm256_mul_pd(_mm256_load_pd(accelSigmaLanes_.data()), accel));
    const __m256d rate =
        _mm256_add_pd(_mm256_add_pd(_mm256_loadu_pd(truth.rate.data()),
                                    _mm256_load_pd(gyroOffsetLanes_.data())),
                      _mm256_mul_pd(_mm256_load_pd(gyroSigmaLanes_.data()), gyro));
    // Four lanes a store: the force's fourth lands on the rate's first, written right after; the
    // rate's fourth is the temperature.
    static_assert(offsetof(ImuInput, rate_rads) == 3 * sizeof(double) &&
                  offsetof(ImuInput, temperature_c) == 6 * sizeof(double));
    ImuInput in;
    _mm256_storeu_pd(in.specificForce_g.data(), force);
    _mm256_storeu_pd(in.rate_rads.data(),
                     _mm256_blend_pd(rate, _mm256_set1_pd(config_.temperature), 0b1000));
    if (accepted != 0x77) [[unlikely]]
        redrawInertial(truth, index, accepted, in);
    return in;
}

void ImuPhysics::redrawInertial(const ImuTruth& truth, std::uint64_t index, unsigned accepted,
                                ImuInput& in) const {
    for (int k = 0; k < 3; ++k) {
        if (!(accepted >> k & 1))
            in.specificForce_g[k] =
                forceOf(truth, k, accelNoise_.normal(index, static_cast<std::uint32_t>(k)));
        if (!(accepted >> (4 + k) & 1))
            in.rate_rads[k] =
                rateOf(truth, k, gyroNoise_.normal(index, static_cast<std::uint32_t>(k)));
    }
}
#endif

}  // namespace sim::world
