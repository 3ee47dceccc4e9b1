// The physics behind the inertial sensor: what its elements see at an instant (specific force,
// body rates, the Earth's field in the sensor frame), plus the part's raw offsets and white noise
// at the datasheet densities. The board's MPU9150 model adds the low-pass filter, range and
// quantisation. The sensor sits at the centre of mass with its axes on the body's (FRD).
#pragma once

#include <array>
#include <cstdint>

#include "sim/board/clock.h"
#include "sim/board/mpu9150.h"
#include "sim/world/cpu.h"
#include "sim/world/frames.h"
#include "sim/world/noise.h"

namespace sim::world {

struct ImuConfig {
    // Raw offsets: the negatives of the firmware's bias constants, so its corrected readings are
    // the true ones.
    Vec3 accelOffset{-0.023, -0.009, -0.087};      // g
    Vec3 gyroOffset{-0.005, 0.014, -0.045};        // rad/s
    double accelNoiseDensity = 400e-6;             // g/sqrt(Hz)
    double gyroNoiseDensity = 0.005 * M_PI / 180;  // rad/s/sqrt(Hz)
    double magNoise = 0.3;                         // uT rms
    double samplePeriod = 0.001;                   // s: the sensor's internal sample rate
    Vec3 earthField{20.0, 0.0, 45.0};              // uT, NED world
    double temperature = 25.0;                     // degrees Celsius
};

// The true inertial quantities at one physics step.
struct ImuTruth {
    Vec3 specificForce = Vec3(0, 0, -9.80665);  // m/s^2, body
    Vec3 rate = Vec3::Zero();                   // rad/s, body
    Quat attitude = Quat::Identity();
};

class ImuPhysics {
  public:
    ImuPhysics(const ImuConfig& config, double gravity, std::uint64_t seed);

    // What the sensing elements see at time t, given the truth there. Noise is a function of the
    // sample index floor(t / samplePeriod): the same instant always reads the same.
    ImuInput sense(const ImuTruth& truth, Nanos t) const;
    // The same without the magnetic field (left at its default): no noise drawn for the compass.
    ImuInput senseInertial(const ImuTruth& truth, Nanos t) const;

    const ImuConfig& config() const { return config_; }

  private:
    std::uint64_t sampleIndex(Nanos t) const;
    // A component as the elements see it, given its standard normal deviate.
    double forceOf(const ImuTruth& truth, int k, double deviate) const {
        return truth.specificForce[k] / gravity_ + config_.accelOffset[k] + accelSigma_ * deviate;
    }
    double rateOf(const ImuTruth& truth, int k, double deviate) const {
        return truth.rate[k] + config_.gyroOffset[k] + gyroSigma_ * deviate;
    }
    // senseInertial() in the baseline encoding, and in the wide one (sim/world/cpu.h), which gives
    // the same bits. Both out of line, so that the caller only chooses.
    ImuInput senseInertialPlain(const ImuTruth& truth, Nanos t) const;
    ImuInput senseInertialWide(const ImuTruth& truth, Nanos t) const;
    // Its rare part: the components whose deviates need more than their first word (bits clear in
    // `accepted`, as Noise::normalsAtOnceWide() sets them) worked out again in `in`.
    void redrawInertial(const ImuTruth& truth, std::uint64_t index, unsigned accepted,
                        ImuInput& in) const;

    ImuConfig config_;
    double gravity_;
    Nanos periodNs_;  // the sample period in whole ns, as the noise's index counts it
    double accelSigma_, gyroSigma_;
    Noise accelNoise_, gyroNoise_, magNoise_;
    // The wide sample's operands, four lanes each (the fourth unused, 0): the offsets, the
    // gravity and the two sigmas, as the lanes' IEEE operations take them.
    alignas(32) std::array<double, 4> accelOffsetLanes_{}, gyroOffsetLanes_{};
    alignas(32) std::array<double, 4> gravityLanes_{}, accelSigmaLanes_{}, gyroSigmaLanes_{};
    const Ziggurat* ziggurat_;
};

// Inline: the sensor model asks for a sample every millisecond of the flight.
inline std::uint64_t ImuPhysics::sampleIndex(Nanos t) const {
    return static_cast<std::uint64_t>(t / periodNs_);
}

inline ImuInput ImuPhysics::senseInertial(const ImuTruth& truth, Nanos t) const {
#if defined(__x86_64__)
    if (cpu::wide) return senseInertialWide(truth, t);
#endif
    return senseInertialPlain(truth, t);
}

}  // namespace sim::world
