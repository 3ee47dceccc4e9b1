// Model of the MPU9150 inertial sensor: the accelerometer/gyroscope at 0x68 and, through its
// bypass, the AK8975 compass at 0x0C. The physical input comes from a source that the world (or a
// test) sets; the model applies the configured low-pass filter, range and quantisation.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "sim/board/cadence_i2c.h"
#include "sim/board/clock.h"

namespace sim {

// What the sensing elements see at one instant, in the sensor frame (x forward, y right, z down).
// Offsets and noise, where wanted, are already in these values.
struct ImuInput {
    std::array<double, 3> specificForce_g{0.0, 0.0, -1.0};  // g (level and still: (0, 0, -1))
    std::array<double, 3> rate_rads{0.0, 0.0, 0.0};         // rad/s about x, y, z
    double temperature_c = 25.0;                            // degrees Celsius
    std::array<double, 3> field_uT{20.0, 0.0, 45.0};        // magnetic field, microtesla
};

class Ak8975;

class Mpu9150 : public I2cTarget {
public:
    explicit Mpu9150(Clock& clock);
    ~Mpu9150() override;

    bool start(bool read) override;
    bool writeByte(std::uint8_t byte) override;
    std::uint8_t readByte() override;
    void stop() override;

    void setSource(std::function<ImuInput(Nanos)> source) { source_ = std::move(source); }
    Ak8975& compass() { return *compass_; }
    // Whether the host can reach the compass (bypass on).
    bool bypass() const;

private:
    Clock& clock_;
    std::function<ImuInput(Nanos)> source_;
    Ak8975* compass_;
};

class Ak8975 : public I2cTarget {
public:
    Ak8975(Clock& clock, Mpu9150& host);
    bool start(bool read) override;
    bool writeByte(std::uint8_t byte) override;
    std::uint8_t readByte() override;
    void stop() override;

private:
    Clock& clock_;
    Mpu9150& host_;
};

}  // namespace sim
