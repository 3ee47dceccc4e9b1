// The MPU9150 and AK8975 models: registers and their side effects, ranges and quantisation, the
// low-pass filter's delay and bandwidth, one-instant bursts, bypass, and compass measurements.
// Run alone: ctest --preset host -R 'Mpu9150|Ak8975'
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <set>
#include <string>

#include "sim/board/cadence_i2c.h"
#include "sim/board/clock.h"
#include "sim/board/cpu.h"
#include "sim/board/mpu9150.h"
#include "wire.h"

namespace sim {
namespace {

using test::be16;
using test::le16;
using test::Wire;

constexpr double kRadPerDeg = std::numbers::pi / 180.0;

class Mpu9150Test : public ::testing::Test {
protected:
    Clock clock;
    Mpu9150 mpu{clock};
    Wire wire{clock, mpu};
    ImuInput input;  // what the source returns unless a test installs its own

    void SetUp() override {
        mpu.setSource([this](Nanos) { return input; });
    }

    // Awake, with the given CONFIG, GYRO_CONFIG, ACCEL_CONFIG and SMPLRT_DIV.
    void configure(std::uint8_t config, std::uint8_t gyro, std::uint8_t accel, std::uint8_t div = 0) {
        ASSERT_TRUE(wire.write({0x19, div, config, gyro, accel}));
        ASSERT_TRUE(wire.write({0x6B, 0x03}));
    }
};

TEST_F(Mpu9150Test, ComesUpAsleepWithItsIdentityAndZeroedRegisters) {
    const struct {
        std::uint8_t reg, value;
    } cases[] = {{0x75, 0x68}, {0x6B, 0x40}, {0x19, 0}, {0x1A, 0}, {0x1B, 0},
                 {0x1C, 0},    {0x37, 0},    {0x6A, 0}, {0x3B, 0}, {0x48, 0}};
    for (const auto& c : cases) EXPECT_EQ(wire.read1(c.reg), c.value) << "register " << int(c.reg);
    // Asleep it still answers, but its sensors do not run.
    input.specificForce_g = {0.5, 0.5, 0.5};
    clock.advance(10 * kMs);
    EXPECT_EQ(wire.read(0x3B, 6), std::vector<std::uint8_t>(6, 0));
}

TEST_F(Mpu9150Test, RegisterPointerAdvancesOverWriteAndReadBursts) {
    ASSERT_TRUE(wire.write({0x19, 7, 3, 0x18, 0x10}));
    EXPECT_EQ(wire.read(0x19, 4), (std::vector<std::uint8_t>{7, 3, 0x18, 0x10}));
    EXPECT_EQ(wire.read(0x74, 3), (std::vector<std::uint8_t>{0, 0x68, 0}));  // past 0x75: zeros
    ASSERT_TRUE(wire.write({0x75, 0x00, 0x3B, 0x12}));  // read-only registers keep their values
    EXPECT_EQ(wire.read1(0x75), 0x68);
    EXPECT_EQ(wire.read1(0x3B), 0);
}

TEST_F(Mpu9150Test, DeviceResetRestoresDefaultsClearsItselfAndKeepsTheDeviceOffTheBusAWhile) {
    configure(6, 0x18, 0x10, 4);
    ASSERT_TRUE(wire.write({0x37, 0x02}));
    const Nanos t0 = clock.now();
    EXPECT_FALSE(wire.write({0x6B, 0x80, 0x55}));  // the byte after the reset is refused
    clock.advanceTo(t0 + Mpu9150::kResetTime - 1);
    EXPECT_FALSE(wire.write({0x75}));
    clock.advanceTo(t0 + Mpu9150::kResetTime);
    EXPECT_EQ(wire.read1(0x6B), 0x40);
    EXPECT_EQ(wire.read(0x19, 4), std::vector<std::uint8_t>(4, 0));
    EXPECT_EQ(wire.read1(0x37), 0);
    EXPECT_LT(Mpu9150::kResetTime, 5 * kMs);  // the start-up sequence waits 5 ms
}

TEST_F(Mpu9150Test, FullScaleSettingsGiveTheirCountsRoundedAndSaturated) {
    struct Case {
        std::uint8_t gyroCfg, accelCfg;
        double g, dps;
        std::int16_t accelCounts, gyroCounts;
    };
    const Case cases[] = {
        {0x00, 0x00, 1.0, 10.0, 16384, 1310},   {0x08, 0x08, -1.0, -10.0, -8192, -655},
        {0x10, 0x10, 0.25, 100.0, 1024, 3280},  {0x18, 0x18, 1.0, 100.0, 2048, 1640},
        {0x18, 0x10, 1.00006, 0.0, 4096, 0},    {0x18, 0x10, 1.00013, -0.04, 4097, -1},
        {0x00, 0x00, 2.5, 300.0, 32767, 32767}, {0x00, 0x00, -2.5, -300.0, -32768, -32768},
        {0x18, 0x18, 20.0, 2500.0, 32767, 32767},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("accel " + std::to_string(c.g) + " g, gyro " + std::to_string(c.dps) + " dps");
        Clock localClock;
        Mpu9150 m{localClock};
        Wire w{localClock, m};
        ImuInput in;
        in.specificForce_g = {c.g, -c.g, 0.0};
        in.rate_rads = {c.dps * kRadPerDeg, 0.0, -c.dps * kRadPerDeg};
        m.setSource([in](Nanos) { return in; });
        ASSERT_TRUE(w.write({0x1B, c.gyroCfg, c.accelCfg}));
        ASSERT_TRUE(w.write({0x6B, 0x01}));
        localClock.advance(50 * kMs);
        const ImuCounts k = m.counts();
        EXPECT_EQ(k.accel[0], c.accelCounts);
        EXPECT_EQ(k.gyro[0], c.gyroCounts);
        const auto neg = [](std::int16_t v) {
            return static_cast<std::int16_t>(std::clamp(-static_cast<int>(v), -32768, 32767));
        };
        EXPECT_EQ(k.accel[1], c.accelCounts == 32767 ? -32768 : neg(c.accelCounts));
        EXPECT_EQ(k.gyro[2], c.gyroCounts == 32767 ? -32768 : neg(c.gyroCounts));
        EXPECT_EQ(k.accel[2], 0);
    }
}

TEST(Mpu9150Counts, CountsAreTheNearestWholeNumberWithHalvesToEven) {
    // On waking, before its first sample, the sensor shows its input's own counts (the filter
    // starts settled on it): at 16384 counts per g, these inputs are exact. Halves both ways,
    // just under a half, and both ends of the range, each against nearbyint.
    const double counts[] = {0.0,     0.5,      1.5,       2.5,      -0.5,     -1.5,
                             -2.5,    0.49999999999999994, -0.49999999999999994,
                             100.25,  -100.75,  12345.5,   -12344.5, 32766.5,  32767.5,
                             -32767.5, -32768.5};
    for (const double k : counts) {
        SCOPED_TRACE(std::to_string(k) + " counts");
        Clock clock;
        Mpu9150 m{clock};
        Wire w{clock, m};
        ImuInput in;
        in.specificForce_g = {k / 16384.0, -k / 16384.0, k / 32768.0};
        m.setSource([in](Nanos) { return in; });
        clock.advance(50 * kUs);  // between two samples of the 8 kHz grid
        ASSERT_TRUE(w.write({0x6B, 0x01}));
        const auto b = w.read(0x3B, 6);
        ASSERT_EQ(b.size(), 6u);
        for (std::size_t i = 0; i < 3; ++i) {
            const double expected =
                std::nearbyint(std::clamp(in.specificForce_g[i] * 16384.0, -32768.0, 32767.0));
            EXPECT_EQ(be16(b, 2 * i), static_cast<std::int16_t>(expected)) << "axis " << i;
        }
    }
}

TEST(Mpu9150Filter, TheWideStepGivesTheBitsOfThePlainStep) {
    // Two copies of one filter, one stepped plainly and one wide, compared bit for bit in every
    // state, coefficient and output array after every step: with neither, either or both paths'
    // all-passes on, inputs inside, at and beyond full scale (also infinite, NaN, signed zeros),
    // and full scales of their own per lane (zero among them).
    if (!cpu::wideAvailable()) GTEST_SKIP() << "this processor has no AVX2 and BMI2";
    using Filters = Mpu9150::Filters;
    using Lanes = Filters::Lanes;
    const auto same = [](const Lanes& a, const Lanes& b) {
        for (std::size_t i = 0; i < 6; ++i)
            if (std::bit_cast<std::uint64_t>(a[i]) != std::bit_cast<std::uint64_t>(b[i]))
                return false;
        return true;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const std::pair<bool, bool> allPasses[] = {{false, false}, {true, false}, {false, true},
                                               {true, true}};
    for (const auto& [accelAllPass, gyroAllPass] : allPasses) {
        SCOPED_TRACE(std::string("all-passes ") + (accelAllPass ? "on" : "off") + "/" +
                     (gyroAllPass ? "on" : "off"));
        Filters plain;
        for (std::size_t i = 0; i < 6; ++i) {
            plain.b0[i] = 0.1 + 0.05 * unit(rng);
            plain.b1[i] = 0.1 + 0.05 * unit(rng);
            plain.a1[i] = -0.8 + 0.1 * unit(rng);
            plain.fb0[i] = 0.3 * unit(rng);
            plain.fb1[i] = 1.0;
            plain.fa1[i] = plain.fb0[i];
        }
        plain.allPass = {accelAllPass, gyroAllPass};
        plain.settle({0.5, -0.25, 1.0, 0.01, -0.02, 0.03});
        Filters wide = plain;
        const Lanes full = {2.0, 4.0, 0.0, 4.363, 8.727, 34.9};
        for (int n = 0; n < 4000; ++n) {
            Lanes x;
            for (std::size_t i = 0; i < 6; ++i) {
                const double f = full[i];
                switch ((n + 3 * static_cast<int>(i)) % 11) {
                case 0: x[i] = f; break;
                case 1: x[i] = -f; break;
                case 2: x[i] = 3 * f + 1; break;
                case 3: x[i] = -3 * f - 1; break;
                case 4: x[i] = n % 2 ? 0.0 : -0.0; break;
                case 5: x[i] = n % 3 ? inf : -inf; break;
                case 6: x[i] = n % 500 == 6 ? nan : 0.5 * f * unit(rng); break;
                default: x[i] = 1.2 * f * unit(rng); break;
                }
            }
            Lanes outPlain{}, outWide{};
            plain.stepPlain(x, full, outPlain);
            wide.stepWide(x, full, outWide);
            ASSERT_TRUE(same(outPlain, outWide)) << "step " << n;
            ASSERT_TRUE(same(plain.x1, wide.x1) && same(plain.y1, wide.y1)) << "step " << n;
            ASSERT_TRUE(same(plain.fx1, wide.fx1) && same(plain.fy1, wide.fy1)) << "step " << n;
            // A NaN stays in a section's state for good: start afresh after one.
            if (n % 500 == 6) {
                plain.settle({0.5, -0.25, 1.0, 0.01, -0.02, 0.03});
                wide.settle({0.5, -0.25, 1.0, 0.01, -0.02, 0.03});
            }
        }
    }
}

TEST(Mpu9150Counts, TheWideCountsGiveTheBitsOfThePlainCounts) {
    // Every lane (accel x, y, z from one array, gyro x, y, z from the other's upper half, the
    // temperature) meets every value of the table, each lane with a value of its own, at the
    // four ranges' scales of each path: exact counts, halves both ways, just under a half, both
    // ends of the range and beyond them, infinities, NaN, signed zeros.
    if (!cpu::wideAvailable()) GTEST_SKIP() << "this processor has no AVX2 and BMI2";
    using Lanes = Mpu9150::Filters::Lanes;
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double counts[] = {0.0,     -0.0,     0.5,      1.5,      -0.5,    -2.5,
                             0.49999999999999994, -0.49999999999999994, 100.25, -100.75,
                             12345.5, -12344.5, 32766.5,  32767.0,  32767.5, 32768.0,
                             -32767.5, -32768.0, -32768.5, -32769.0, 1e300,  -1e300,
                             inf,     -inf,     nan,      3.0e-320, 7.0};
    const std::size_t nv = std::size(counts);
    const double accelScales[] = {16384, 8192, 4096, 2048};
    const double gyroScales[] = {131 / kRadPerDeg, 65.5 / kRadPerDeg, 32.8 / kRadPerDeg,
                                 16.4 / kRadPerDeg};
    for (std::size_t range = 0; range < 4; ++range) {
        const double aPerG = accelScales[range], gPerRads = gyroScales[range];
        for (std::size_t n = 0; n < nv * nv; ++n) {
            // Lane j takes value (n + j * (n / nv + 1)) mod nv: across n every lane sees every
            // value next to every other.
            const auto pick = [&](std::size_t j) { return counts[(n + j * (n / nv + 1)) % nv]; };
            Lanes accel{}, gyro{};
            for (std::size_t i = 0; i < 3; ++i) {
                accel[i] = pick(i) / aPerG;
                gyro[i + 3] = pick(3 + i) / gPerRads;
                gyro[i] = 99.0 * static_cast<double>(i);  // not the gyro's: must not show
                accel[i + 3] = -99.0;
            }
            const double temperature = pick(6) / 340.0 + 36.53;
            ImuCounts p, w;
            Mpu9150::countsPlain(accel, gyro, aPerG, gPerRads, temperature, p);
            Mpu9150::countsWide(accel, gyro, aPerG, gPerRads, temperature, w);
            ASSERT_EQ(p.accel, w.accel) << "range " << range << " case " << n;
            ASSERT_EQ(p.gyro, w.gyro) << "range " << range << " case " << n;
            ASSERT_EQ(p.temperature, w.temperature) << "range " << range << " case " << n;
        }
    }
    // The plain counts themselves: a few against nearbyint of the clamped value.
    const Lanes a{1.5 / 16384, -2.5 / 16384, 40000.0 / 16384, 0, 0, 0};
    const Lanes g{0, 0, 0, -40000.0 * kRadPerDeg / 131, 0.2 * kRadPerDeg / 131,
                  12345.3 * kRadPerDeg / 131};
    ImuCounts c;
    Mpu9150::countsPlain(a, g, 16384, 131 / kRadPerDeg, 36.53 + 2.2 / 340, c);
    EXPECT_EQ(c.accel, (std::array<std::int16_t, 3>{2, -2, 32767}));
    EXPECT_EQ(c.gyro, (std::array<std::int16_t, 3>{-32768, 0, 12345}));
    EXPECT_EQ(c.temperature, 2);
}

TEST_F(Mpu9150Test, BeyondFullScaleTheFilterSeesFullScale) {
    // The sensing elements saturate before the filter: a while far over range, then back in
    // range, reads sample for sample as a while at full scale exactly (+-2 g, +-250 dps), on every
    // axis and in both directions.
    const auto run = [](double g, double rads) {
        Clock clock;
        Mpu9150 m{clock};
        Wire w{clock, m};
        bool over = true;
        m.setSource([&](Nanos) {
            ImuInput in;
            const double a = over ? g : 0.5, r = over ? rads : 0.3;
            in.specificForce_g = {a, -a, a};
            in.rate_rads = {r, -r, r};
            return in;
        });
        EXPECT_TRUE(w.write({0x6B, 0x01}));
        clock.advance(20 * kMs);
        m.counts();
        over = false;
        std::vector<ImuCounts> after;
        for (int i = 0; i < 8; ++i) {
            clock.advance(125 * kUs);
            after.push_back(m.counts());
        }
        return after;
    };
    const double fullRads = 32768.0 / (131 * 180.0 / std::numbers::pi);  // as the model has it
    const std::vector<ImuCounts> far = run(20.0, 50.0), full = run(2.0, fullRads);
    ASSERT_EQ(far.size(), full.size());
    for (std::size_t i = 0; i < far.size(); ++i) {
        SCOPED_TRACE("sample " + std::to_string(i));
        EXPECT_EQ(far[i].accel, full[i].accel);
        EXPECT_EQ(far[i].gyro, full[i].gyro);
    }
    EXPECT_NE(far.front().accel[0], far.back().accel[0]);  // on its way back
}

TEST_F(Mpu9150Test, TemperatureCountsFollowRawOver340Plus3653) {
    configure(1, 0, 0);
    for (double celsius : {36.53, 25.0, -40.0, 85.0}) {
        input.temperature_c = celsius;
        clock.advance(2 * kMs);
        const auto b = wire.read(0x41, 2);
        EXPECT_NEAR(be16(b, 0) / 340.0 + 36.53, celsius, 0.5 / 340.0) << celsius;
    }
}

TEST_F(Mpu9150Test, LowPassSettingsDelayAStepAndAreThreeDbDownAtTheirBandwidth) {
    struct Row {
        int cfg;
        double accelBwHz, accelDelayMs, gyroBwHz, gyroDelayMs;  // as the settings table lists them
        Nanos samplePeriod;
    };
    const Row rows[] = {
        {0, 260, 0.0, 256, 0.98, 125 * kUs}, {1, 184, 2.0, 188, 1.9, kMs},
        {2, 94, 3.0, 98, 2.8, kMs},           {3, 44, 4.9, 42, 4.8, kMs},
        {4, 21, 8.5, 20, 8.3, kMs},           {5, 10, 13.8, 10, 13.4, kMs},
        {6, 5, 19.0, 5, 18.6, kMs},           {7, 260, 0.0, 256, 0.98, 125 * kUs},
    };
    // The delay is the table's, except where a single pole at the bandwidth is slower on its own
    // (1 / (2 pi B)): settings 5 and 6, and the accelerometer at 0.
    const auto expectedDelayMs = [](double bwHz, double delayMs) {
        return std::max(delayMs, 1e3 / (2 * std::numbers::pi * bwHz));
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("DLPF_CFG " + std::to_string(row.cfg));
        // Step response: its mean delay, the area between the step and the response over the
        // step's height, is the filter's delay at low frequencies.
        {
            Clock c;
            Mpu9150 m{c};
            const Nanos stepAt = 100 * kMs;
            m.setSource([stepAt](Nanos t) {
                ImuInput in;
                in.specificForce_g = {0, 0, t >= stepAt ? 0.9 : -1.0};
                in.rate_rads = {t >= stepAt ? 4.0 : 0.0, 0, 0};
                return in;
            });
            Wire w{c, m};
            ASSERT_TRUE(w.write({0x1A, static_cast<std::uint8_t>(row.cfg), 0x00, 0x00}));
            ASSERT_TRUE(w.write({0x6B, 0x00}));
            const double accelBefore = -16384, accelAfter = 0.9 * 16384;
            const double gyroAfter = 4.0 / kRadPerDeg * 131;
            double accelArea = 0, gyroArea = 0;  // ms
            const double ts = static_cast<double>(row.samplePeriod) * 1e-6;
            c.advanceTo(stepAt);
            for (Nanos end = stepAt + 700 * kMs; c.now() < end; c.advance(row.samplePeriod)) {
                const ImuCounts k = m.counts();
                accelArea += (1 - (k.accel[2] - accelBefore) / (accelAfter - accelBefore)) * ts;
                gyroArea += (1 - k.gyro[0] / gyroAfter) * ts;
            }
            EXPECT_NEAR(accelArea, expectedDelayMs(row.accelBwHz, row.accelDelayMs), 0.03);
            EXPECT_NEAR(gyroArea, expectedDelayMs(row.gyroBwHz, row.gyroDelayMs), 0.03);
        }
        // Gain at the bandwidth: sines at each path's own bandwidth come out at 1/sqrt 2.
        {
            Clock c;
            Mpu9150 m{c};
            m.setSource([&row](Nanos t) {
                const double s = static_cast<double>(t) * 1e-9;
                ImuInput in;
                in.specificForce_g = {0.5 * std::sin(2 * std::numbers::pi * row.accelBwHz * s), 0, -1};
                in.rate_rads = {0, 0.5 * std::sin(2 * std::numbers::pi * row.gyroBwHz * s), 0};
                return in;
            });
            Wire w{c, m};
            ASSERT_TRUE(w.write({0x1A, static_cast<std::uint8_t>(row.cfg), 0x00, 0x00}));
            ASSERT_TRUE(w.write({0x6B, 0x00}));
            const Nanos settle = static_cast<Nanos>(12.0 / std::min(row.accelBwHz, row.gyroBwHz) * 1e9);
            c.advance(settle);
            double accelPeak = 0, gyroPeak = 0;
            // Long enough for the samples to pass close to every peak.
            const Nanos window = std::max<Nanos>(500 * kMs,
                static_cast<Nanos>(3.0 / std::min(row.accelBwHz, row.gyroBwHz) * 1e9));
            for (Nanos end = c.now() + window; c.now() < end;) {
                c.advance(row.samplePeriod);
                const ImuCounts k = m.counts();
                accelPeak = std::max(accelPeak, std::abs(k.accel[0] / 16384.0));
                gyroPeak = std::max(gyroPeak, std::abs(k.gyro[1] / 131.0 * kRadPerDeg));
            }
            EXPECT_NEAR(accelPeak / 0.5, std::numbers::sqrt2 / 2, 0.02);
            EXPECT_NEAR(gyroPeak / 0.5, std::numbers::sqrt2 / 2, 0.02);
        }
    }
}

TEST_F(Mpu9150Test, SampleRateDividerPacesOutputUpdatesAndDataReady) {
    mpu.setSource([](Nanos t) {
        ImuInput in;
        in.specificForce_g = {static_cast<double>(t) * 1e-9, 0, -1};  // 1 g per second
        return in;
    });
    configure(1, 0, 0, 9);  // 1 kHz / (1 + 9) = 100 Hz
    clock.advanceTo(20 * kMs);
    wire.read1(0x3A);
    EXPECT_EQ(wire.read1(0x3A), 0);  // cleared by the read before
    std::set<std::int16_t> seen;
    std::set<Nanos> changedAt;
    std::int16_t last = mpu.counts().accel[0];
    for (int ms = 1; ms <= 50; ++ms) {
        clock.advanceTo(20 * kMs + ms * kMs);
        const std::int16_t now = mpu.counts().accel[0];
        if (now != last) changedAt.insert(clock.now() % (10 * kMs));
        last = now;
        seen.insert(now);
    }
    EXPECT_EQ(seen.size(), 6u);  // the update at 20 ms, then 30, 40, 50, 60, 70
    EXPECT_EQ(changedAt, (std::set<Nanos>{0}));
    EXPECT_EQ(wire.read1(0x3A), 1);
}

TEST_F(Mpu9150Test, OutputsAreTheSameHoweverSeldomTheRegistersAreRead) {
    // The model works the samples out only when asked; a device read once after many samples
    // must show what one read every millisecond shows, data ready included, at every divider.
    for (const std::uint8_t div : {0, 3, 9}) {
        SCOPED_TRACE(static_cast<int>(div));
        Clock c;
        Mpu9150 often{c}, seldom{c};
        Wire oftenWire{c, often}, seldomWire{c, seldom};
        for (Mpu9150* m : {&often, &seldom}) {
            m->setSource([](Nanos t) {
                const double s = static_cast<double>(t) * 1e-9;
                ImuInput in;
                in.specificForce_g = {s, -0.5 * s, -1.0};
                in.rate_rads = {std::sin(10 * s), 0.0, s};
                return in;
            });
        }
        for (Wire* w : {&oftenWire, &seldomWire}) {
            ASSERT_TRUE(w->write({0x19, div, 2, 0, 0}));
            ASSERT_TRUE(w->write({0x6B, 0x03}));
        }
        Nanos t = c.now();
        // Gaps of one sample up to more than the history holds (32 samples).
        for (const int gap : {1, 2, 5, 7, 10, 13, 31, 45, 3}) {
            for (int ms = 0; ms < gap; ++ms) {
                t += kMs;
                c.advanceTo(t);
                often.counts();
            }
            const ImuCounts a = often.counts(), b = seldom.counts();
            EXPECT_EQ(a.accel, b.accel) << "after a gap of " << gap << " ms";
            EXPECT_EQ(a.gyro, b.gyro) << "after a gap of " << gap << " ms";
            EXPECT_EQ(oftenWire.read1(0x3A), seldomWire.read1(0x3A)) << "after " << gap << " ms";
        }
    }
}

TEST_F(Mpu9150Test, BurstOfFourteenBytesComesFromOneSamplingInstant) {
    // A slow bus (19.2 kHz): the 14 bytes take about 7 ms, seven internal samples.
    mpu.setSource([](Nanos t) {
        const double ms = static_cast<double>(t) * 1e-6;
        ImuInput in;
        in.specificForce_g = {ms * 0.01, 0.0, -ms * 0.01};
        in.rate_rads = {ms * 0.01, 0.0, -ms * 0.01};
        return in;
    });
    configure(1, 0, 0);
    CadenceI2c i2c{clock};
    i2c.attach(0x68, mpu);
    using C = CadenceI2c;
    clock.advanceTo(40 * kMs);
    const std::uint32_t slow = (3u << 14) | (63u << 8) | C::kCrMs | C::kCrNea | C::kCrAckEn;
    i2c.write(C::kCr, slow | C::kCrClrFifo);
    i2c.write(C::kData, 0x3B);
    i2c.write(C::kAddr, 0x68);
    while (!(i2c.read(C::kIsr) & C::kIxrComp)) clock.advance(kUs);
    i2c.write(C::kIsr, C::kIxrAll);
    i2c.write(C::kCr, slow | C::kCrRw | C::kCrClrFifo);
    i2c.write(C::kTransSize, 14);
    const Nanos start = clock.now();
    i2c.write(C::kAddr, 0x68);
    std::vector<std::uint8_t> b;
    while (b.size() < 14) {
        if (i2c.read(C::kSr) & C::kSrRxDv) b.push_back(static_cast<std::uint8_t>(i2c.read(C::kData)));
        else clock.advance(kUs);
    }
    EXPECT_GT(clock.now() - start, 6 * kMs);
    EXPECT_EQ(be16(b, 0), -be16(b, 4));    // accel x and z from the same instant
    EXPECT_EQ(be16(b, 8), -be16(b, 12));   // gyro x and z too
    // ... and that instant is the start of the transfer (to within a sample), less the 2 ms
    // delay of setting 1.
    const double accelMs = be16(b, 0) / 16384.0 / 0.01;
    EXPECT_NEAR(accelMs, static_cast<double>(start) * 1e-6 - 2.0, 1.0);
}

TEST(Mpu9150Run, ARunOfBytesReadsAsItsBytesOneByOneWould) {
    // Two sensors with one history: one is read byte by byte, each byte at its own instant, the
    // other takes the same bytes as a run. Runs start inside, at the edges of and outside the
    // burst registers; the bytes after a run show where it left the register pointer. On a slow
    // bus (a byte every 470 us), with an output update every 20 ms that comes `lead` after the
    // address (data ready taken away just before it): INT_STATUS in a run shows data ready only
    // where its own byte's instant is at or after the update, neither the address's nor the
    // run's last.
    const auto source = [](Nanos t) {
        const double ms = static_cast<double>(t) * 1e-6;
        ImuInput in;
        in.specificForce_g = {0.3 + 0.01 * ms, -0.2 - 0.01 * ms, -0.9};
        in.rate_rads = {0.4 + 0.01 * ms, -0.3, 0.2 - 0.01 * ms};
        return in;
    };
    struct Sensor {
        Clock clock;
        Mpu9150 mpu{clock};
        Wire wire{clock, mpu};
    };
    Sensor one, run;
    for (Sensor* s : {&one, &run}) {
        s->mpu.setSource(source);
        ASSERT_TRUE(s->wire.write({0x19, 19, 1, 0, 0}));  // 1 kHz, an update every 20 samples
        ASSERT_TRUE(s->wire.write({0x6B, 0x03}));
    }
    constexpr Nanos kUpdates = 20 * kMs;
    const FixedDivisor byInputClock(108333336);
    const std::int64_t clocksPerBit = 22 * 4 * 64;  // the slowest SCL
    const std::uint8_t firsts[] = {0x38, 0x3A, 0x3B, 0x3C, 0x47, 0x48, 0x49, 0x74, 0xFE};
    const std::size_t lengths[] = {1, 2, 13, 14, 16};
    const Nanos leads[] = {300 * kUs, 1200 * kUs, 3 * kMs};
    int ready[2] = {};  // INT_STATUS bytes of the plain reads that showed 0, and 1
    for (const Nanos lead : leads) {
        for (const std::uint8_t first : firsts) {
            for (const std::size_t n : lengths) {
                SCOPED_TRACE(std::to_string(n) + " bytes from " + std::to_string(first) +
                             ", the update " + std::to_string(lead) + " ns after the address");
                std::vector<std::uint8_t> got[2];
                Nanos intStatusAt = kNever;
                Nanos update = 0;
                for (int k = 0; k < 2; ++k) {
                    Sensor& s = k == 1 ? run : one;
                    update = (s.clock.now() / kUpdates + 1) * kUpdates;
                    s.clock.advanceTo(update - lead);
                    s.wire.read1(0x3A);  // data ready taken away
                    ASSERT_TRUE(s.wire.write({first}));
                    const Nanos at = s.clock.now();
                    s.clock.advance(10 * kMs);  // the run lies behind the clock, as the controller works
                    const ByteTimes times(at, 9, clocksPerBit, byInputClock, n);
                    if (first <= 0x3A && first + n > 0x3A) intStatusAt = times[0x3A - first];
                    s.mpu.atBusTime(at);
                    ASSERT_TRUE(s.mpu.start(true));
                    got[k].resize(n);
                    if (k == 1) {
                        s.mpu.readBytes(times, got[k]);
                    } else {
                        for (std::size_t i = 0; i < n; ++i) {
                            s.mpu.atBusTime(times[i]);
                            got[k][i] = s.mpu.readByte();
                        }
                    }
                    for (int i = 0; i < 2; ++i) got[k].push_back(s.mpu.readByte());
                    s.mpu.stop();
                }
                EXPECT_EQ(got[1], got[0]);
                if (intStatusAt != kNever) {
                    const std::uint8_t shown = got[0][0x3A - first];
                    EXPECT_EQ(shown, intStatusAt >= update ? 0x01 : 0x00);
                    ++ready[shown & 1];
                }
            }
        }
    }
    EXPECT_GT(ready[0], 0);
    EXPECT_GT(ready[1], 0);
}

TEST_F(Mpu9150Test, RawOverrideFillsTheBurstBigEndian) {
    mpu.setRawOverride(ImuCounts{{-1, 0x1234, -32768}, 100, {32767, -2, 7}});
    const auto b = wire.read(0x3B, 14);
    EXPECT_EQ(b, (std::vector<std::uint8_t>{0xFF, 0xFF, 0x12, 0x34, 0x80, 0x00, 0x00, 0x64, 0x7F, 0xFF,
                                            0xFF, 0xFE, 0x00, 0x07}));
    mpu.setRawOverride(std::nullopt);
    EXPECT_EQ(wire.read(0x3B, 2), (std::vector<std::uint8_t>{0, 0}));
}

TEST_F(Mpu9150Test, CompassIsReachableOnlyThroughTheBypass) {
    const struct {
        std::uint8_t intPinCfg, userCtrl;
        bool responding, reachable;
    } cases[] = {{0x00, 0x00, true, false},
                 {0x02, 0x00, true, true},
                 {0x02, 0x20, true, false},
                 {0x02, 0x00, false, false}};
    Wire compass{clock, mpu.compass()};
    for (const auto& c : cases) {
        mpu.setResponding(true);
        ASSERT_TRUE(wire.write({0x37, c.intPinCfg}));
        ASSERT_TRUE(wire.write({0x6A, c.userCtrl}));
        mpu.setResponding(c.responding);
        EXPECT_EQ(mpu.bypass(), c.reachable);
        EXPECT_EQ(compass.read1(0x00), c.reachable ? 0x48 : 0xEE);
    }
}

class Ak8975Test : public Mpu9150Test {
protected:
    Wire compass{clock, mpu.compass()};
    void SetUp() override {
        Mpu9150Test::SetUp();
        ASSERT_TRUE(wire.write({0x37, 0x02}));
    }
};

TEST_F(Ak8975Test, SingleMeasurementIsReadyAfterItsTimeAndReturnsToPowerDown) {
    const struct {
        std::array<double, 3> uT;
        std::array<std::int16_t, 3> counts;
        bool overflow;
    } cases[] = {{{20, 0, 45}, {67, 0, 150}, false},
                 {{-30, 12.3, -0.1}, {-100, 41, 0}, false},
                 {{2000, -2000, 0}, {4095, -4096, 0}, true}};
    EXPECT_EQ(compass.read1(0x00), 0x48);
    for (const auto& c : cases) {
        input.field_uT = c.uT;
        ASSERT_TRUE(compass.write({0x0A, 0x01}));
        const Nanos t0 = clock.now();
        clock.advanceTo(t0 + Ak8975::kMeasurementTime - 10 * kUs);
        EXPECT_EQ(compass.read1(0x02), 0x00);
        EXPECT_EQ(compass.read1(0x0A), 0x01);
        clock.advanceTo(t0 + Ak8975::kMeasurementTime);
        EXPECT_EQ(compass.read1(0x02), 0x01);
        EXPECT_EQ(compass.read1(0x0A), 0x00);
        const auto b = compass.read(0x03, 7);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(le16(b, 2 * i), c.counts[i]);
        EXPECT_EQ((b[6] & 0x08) != 0, c.overflow);      // ST2 HOFL
        EXPECT_EQ(compass.read1(0x02), 0x00);           // the data read cleared DRDY
    }
}

TEST_F(Ak8975Test, FuseRomIsReadableOnlyInItsModeAndScalesTheRawCounts) {
    mpu.compass().setSensitivity({128, 0, 255});
    EXPECT_EQ(compass.read(0x10, 3), (std::vector<std::uint8_t>{0, 0, 0}));
    ASSERT_TRUE(compass.write({0x0A, 0x0F}));
    // The pointer wraps within 0x10..0x12.
    EXPECT_EQ(compass.read(0x10, 4), (std::vector<std::uint8_t>{128, 0, 255, 128}));
    // The sensitivity bytes describe the die: raw counts are what the correction undoes.
    input.field_uT = {30, 30, 30};
    ASSERT_TRUE(compass.write({0x0A, 0x01}));
    clock.advance(Ak8975::kMeasurementTime);
    EXPECT_EQ(compass.read(0x10, 3), (std::vector<std::uint8_t>{0, 0, 0}));
    const auto b = compass.read(0x03, 6);
    EXPECT_EQ(le16(b, 0), 100);
    EXPECT_EQ(le16(b, 2), 200);
    EXPECT_EQ(le16(b, 4), 67);

    mpu.compass().setRawOverride(std::array<std::int16_t, 3>{-1, 4095, -4096});
    ASSERT_TRUE(compass.write({0x0A, 0x01}));
    clock.advance(Ak8975::kMeasurementTime);
    const auto o = compass.read(0x03, 6);
    EXPECT_EQ(o, (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0x0F, 0x00, 0xF0}));
}

}  // namespace
}  // namespace sim
