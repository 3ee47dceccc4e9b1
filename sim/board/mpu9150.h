// Model of the MPU9150 inertial sensor: the accelerometer/gyroscope at 0x68 and, through its
// bypass, the AK8975 compass at 0x0C. The physical input comes from a source that the world (or a
// test) sets; the model applies the configured low-pass filter, range and quantisation.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "sim/board/cadence_i2c.h"
#include "sim/board/clock.h"
#include "sim/board/cpu.h"

namespace sim {

// What the sensing elements see at one instant, in the sensor frame (x forward, y right, z down).
// Offsets and noise, where wanted, are already in these values.
struct ImuInput {
    std::array<double, 3> specificForce_g{0.0, 0.0, -1.0};  // g (level and still: (0, 0, -1))
    std::array<double, 3> rate_rads{0.0, 0.0, 0.0};         // rad/s about x, y, z
    double temperature_c = 25.0;                            // degrees Celsius
    std::array<double, 3> field_uT{20.0, 0.0, 45.0};        // magnetic field, microtesla
};

// Output counts of one sampling instant, as the data registers 0x3B..0x48 hold them.
struct ImuCounts {
    std::array<std::int16_t, 3> accel{};  // counts, accelerometer x, y, z
    std::int16_t temperature = 0;         // counts, raw/340 + 36.53 = degrees Celsius
    std::array<std::int16_t, 3> gyro{};   // counts, gyroscope x, y, z
};

class Mpu9150;

// The AK8975 compass die inside the MPU9150, reachable only while the host's bypass is on.
class Ak8975 : public I2cTarget {
public:
    static constexpr Nanos kMeasurementTime = 7300 * kUs;  // single measurement, typical
    static constexpr double kMicroteslaPerCount = 0.3;

    explicit Ak8975(const Mpu9150& host);

    bool start(bool read) override;
    bool writeByte(std::uint8_t byte) override;
    std::uint8_t readByte() override;
    void stop() override;
    void atBusTime(Nanos t) override { busTime_ = t; }
    // With the bypass on and no measurement under way (whose completion reads the field): a
    // read's address, or a write's address and its register pointer.
    std::size_t promisedAcks(bool read, Nanos t, Nanos until) const override;

    // The factory sensitivity bytes (ASAX, ASAY, ASAZ) that the fuse ROM returns.
    void setSensitivity(std::array<std::uint8_t, 3> asa) { asa_ = asa; }
    // Tests: every measurement yields exactly these counts instead of the measured field.
    void setRawOverride(std::optional<std::array<std::int16_t, 3>> counts) { override_ = counts; }

    // Register value as a read at `t` would return it (no read side effects).
    std::uint8_t peek(std::uint8_t reg, Nanos t);

private:
    static constexpr std::uint8_t kWia = 0x00, kInfo = 0x01, kSt1 = 0x02, kHxl = 0x03,
                                  kHzh = 0x08, kSt2 = 0x09, kCntl = 0x0A, kAstc = 0x0C,
                                  kAsax = 0x10, kAsaz = 0x12;

    void update(Nanos t);
    void complete(Nanos at, bool selfTest);
    std::uint8_t value(std::uint8_t reg) const;

    const Mpu9150& host_;
    Nanos busTime_ = 0;
    std::array<std::uint8_t, 0x13> regs_{};
    std::array<std::uint8_t, 3> asa_{128, 128, 128};
    std::optional<std::array<std::int16_t, 3>> override_;
    std::uint8_t pointer_ = 0;
    bool expectPointer_ = false;
    Nanos measurementDone_ = kNever;
};

class Mpu9150 : public I2cTarget {
public:
    // DEVICE_RESET keeps the device off the bus this long (the firmware waits 5 ms).
    static constexpr Nanos kResetTime = 3 * kMs;

    explicit Mpu9150(Clock& clock);
    ~Mpu9150() override;

    bool start(bool read) override;
    bool writeByte(std::uint8_t byte) override;
    std::uint8_t readByte() override;
    void readBytes(const ByteTimes& times, std::span<std::uint8_t> out) override;
    void stop() override;
    void atBusTime(Nanos t) override { busTime_ = t; }
    // Responding and out of reset: a write's address and its register pointer; a read's address
    // (it latches the burst, sampled up to its instant) where the samples that takes come out the
    // same worked out as late as `until` (see setInertialSource). Not a register byte (some
    // settings work the sampling up to their instant).
    std::size_t promisedAcks(bool read, Nanos t, Nanos until) const override;

    // The physical input. It is called with sampling instants in non-decreasing order, never
    // ahead of the clock but possibly behind it (sampling is worked out lazily when the registers
    // are read); a source that only knows its latest state may answer with that.
    void setSource(std::function<ImuInput(Nanos)> source) { source_ = std::move(source); }
    // Optionally a cheaper source for the sensing elements' own samples, which use only the
    // specific force, the rates and the temperature: it may leave the field out. Without it, the
    // source above serves those too. `exactFor`: how far behind the clock this source still
    // answers an instant exactly as it would have at that instant (a source with a history); 0,
    // the default, only at its instant. The sensor relies on at most half of it.
    void setInertialSource(std::function<ImuInput(Nanos)> source, Nanos exactFor = 0) {
        inertialSource_ = std::move(source);
        inertialExactFor_ = exactFor;
    }
    // Tests: the data registers hold exactly these counts, whatever the state of the device.
    void setRawOverride(std::optional<ImuCounts> counts) { override_ = counts; }
    // Fault: the device acknowledges nothing (a broken connection); the compass goes with it. The
    // change is dated now: a transfer the controller works out later answers as it stood then.
    void setResponding(bool on);

    Ak8975& compass() { return compass_; }
    // Whether the host can reach the compass (bypass on, the sensor's own I2C master off), now and
    // at bus time `t` (not before the latest change of responding).
    bool bypass() const { return bypassAt(clock_.now()); }
    bool bypassAt(Nanos t) const;
    bool responding() const { return responding_; }
    // Register value as a read now would return it (no read side effects).
    std::uint8_t peek(std::uint8_t reg);
    // The counts that a burst read started now would return.
    ImuCounts counts();
    ImuInput input(Nanos t) const { return source_ ? source_(t) : ImuInput{}; }
    ImuInput inertialInput(Nanos t) const {
        return inertialSource_ ? inertialSource_(t) : input(t);
    }

    // The sensor's low-pass of the six axes (accel x, y, z, gyro x, y, z, in physical units), one
    // array a coefficient or state, so that a sample's six sections step in pairs of lanes: the
    // same arithmetic, lane by lane. Each axis is a first-order pole at the bandwidth, then a
    // first-order all-pass for the fraction of a sample that the delay needs beyond whole samples;
    // both direct form I, so that their state stays meaningful when the coefficients change.
    struct Filters {
        using Lanes = std::array<double, 6>;
        alignas(16) Lanes b0{1, 1, 1, 1, 1, 1}, b1{}, a1{}, x1{}, y1{};       // the pole
        alignas(16) Lanes fb0{1, 1, 1, 1, 1, 1}, fb1{}, fa1{}, fx1{}, fy1{};  // the all-pass
        // Per path (accel, gyro): whether the all-pass does anything. Where the design leaves it
        // the identity (the slow settings) it passes its input through without the arithmetic:
        // 1 x + 0 x1 - 0 y1 is x itself (x1 and y1 are finite or the filter is already NaN
        // throughout), up to the sign of a zero, which nothing after the filter can show (a zero
        // is zero counts).
        std::array<bool, 2> allPass{};
        // x clamped to [-full, full] lane by lane (full: the accel's, then the gyro's, >= 0),
        // through the filter; the outputs in `out`. In the encoding sim/board/cpu.h chooses:
        // stepWide() takes the lanes four and two at a time, with the same IEEE operations on
        // each lane as stepPlain()'s pairs, so the same bits.
        void step(const Lanes& x, const Lanes& full, Lanes& out) {
            if (cpu::wide) stepWide(x, full, out);
            else stepPlain(x, full, out);
        }
        void stepPlain(const Lanes& x, const Lanes& full, Lanes& out);
        void stepWide(const Lanes& x, const Lanes& full, Lanes& out);
        void settle(const Lanes& x) { x1 = y1 = fx1 = fy1 = x; }

      private:
        void stepAllPass(Lanes& out);  // the all-pass sections of the paths that have one
    };

    // The counts of one output update: lanes 0-2 of `accel` (g) and 3-5 of `gyro` (rad/s) at
    // their scales, and the temperature's; each to the nearest count, halves to even, within the
    // int16 range; into `out`. countsWide() takes the seven four lanes at a time, with the same
    // IEEE operations on each as countsPlain(), so the same bits (the encoding sim/board/cpu.h
    // chooses runs).
    static void countsPlain(const Filters::Lanes& accel, const Filters::Lanes& gyro,
                            double accelPerG, double gyroPerRads, double temperatureC,
                            ImuCounts& out);
    static void countsWide(const Filters::Lanes& accel, const Filters::Lanes& gyro,
                           double accelPerG, double gyroPerRads, double temperatureC,
                           ImuCounts& out);

private:
    static constexpr std::uint8_t kSmplrtDiv = 0x19, kConfig = 0x1A, kGyroConfig = 0x1B,
                                  kAccelConfig = 0x1C, kIntPinCfg = 0x37, kIntStatus = 0x3A,
                                  kDataFirst = 0x3B, kDataLast = 0x48, kUserCtrl = 0x6A,
                                  kPwrMgmt1 = 0x6B, kWhoAmI = 0x75;

    // Designs the filter of one path (0: accel, 1: gyro); returns the whole samples of delay that
    // follow it.
    static int design(Filters& f, std::size_t path, double bandwidthHz, double delayMs,
                      double sampleHz);
    static constexpr int kHistory = 32;  // covers the longest delay (19 ms at 1 kHz)

    // What sampling needs of the configuration registers, worked out when one of them is
    // written instead of at every sample.
    struct Scales {
        Nanos period = 1;              // internal sample period
        std::int64_t every = 1;        // internal samples per output update (1 + SMPLRT_DIV)
        double accelPerG = 1, gyroPerRads = 1;  // counts
        double accelFullScale = 1, gyroFullScale = 1;  // g, rad/s
        std::array<double, 6> fullScale{1, 1, 1, 1, 1, 1};  // by axis, as the filter takes them
    };
    static std::size_t slot(std::int64_t k) {  // history index of sample k (k may be negative)
        return static_cast<std::size_t>(k) & (kHistory - 1);
    }
    static_assert((kHistory & (kHistory - 1)) == 0, "slot() masks the sample index");

    void resetRegisters();
    void rescale();
    void writeRegister(std::uint8_t reg, std::uint8_t value, Nanos t);
    std::uint8_t registerValue(std::uint8_t reg) const;
    bool running() const;
    bool inReset(Nanos t) const { return t < resetUntil_; }
    void setRunning(bool wasRunning, Nanos t);
    void configureFilter();
    void catchUp(Nanos t);
    // Whether catchUp(t) gives the same worked out at any clock time up to `until` (and a little
    // after): it samples nothing, or only what the source still answers exactly then.
    bool catchUpKeeps(Nanos t, Nanos until) const;
    // Sample k through the filter; with `update`, also the output registers' update of that sample.
    void sampleAt(std::int64_t k, bool update);
    // The output registers' update of sample k, whose temperature is `temperatureC`.
    void latchOutputs(std::int64_t k, double temperatureC);
    void latch(const ImuCounts& counts);  // into snapshot_
    void seed(Nanos t);
    Nanos samplePeriod() const { return scales_.period; }

    Clock& clock_;
    Ak8975 compass_;
    std::function<ImuInput(Nanos)> source_;
    std::function<ImuInput(Nanos)> inertialSource_;
    Nanos inertialExactFor_ = 0;
    std::optional<ImuCounts> override_;
    bool responding_ = true;
    // Responding as it stood before respondingFrom_ (the latest change).
    bool respondingBefore_ = true;
    Nanos respondingFrom_ = 0;
    bool respondingAt(Nanos t) const { return t < respondingFrom_ ? respondingBefore_ : responding_; }
    Nanos busTime_ = 0;
    Nanos resetUntil_ = 0;

    std::array<std::uint8_t, 0x80> regs_{};
    std::uint8_t pointer_ = 0;
    bool expectPointer_ = false;
    // The burst a read transfer returns, latched at its start, as the registers 0x3B.. hold it.
    std::array<std::uint8_t, kDataLast - kDataFirst + 1> snapshot_{};
    Scales scales_{};

    // Sampling: internal samples k at k * samplePeriod() while running.
    std::int64_t nextSample_ = 0;
    Filters filters_{};
    std::array<std::array<double, 6>, kHistory> history_{};
    int accelDelaySamples_ = 0, gyroDelaySamples_ = 0;  // whole internal samples
    ImuCounts outputs_{};
    bool dataReady_ = false;
};

}  // namespace sim
