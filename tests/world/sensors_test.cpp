// Run alone: ctest -R 'Imu|Radio|Mocap' (or build/host/tests/test_world
// --gtest_filter='Imu*:Radio*:Mocap*') What the aircraft's sensors and links are given: IMU physics
// with offsets and noise, the radio's frames and jitter, and motion capture with its rate, latency,
// noise, frame and dropouts.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "sim/board/board.h"
#include "sim/world/cpu.h"
#include "sim/world/imu.h"
#include "sim/world/mocap.h"
#include "sim/world/radio.h"

namespace sim::world {
namespace {

constexpr double kG = 9.80665;

TEST(ImuTest, ReadsTruthPlusTheRawOffsetsThatTheFirmwareBiasesCancel) {
    ImuConfig c;
    c.accelNoiseDensity = c.gyroNoiseDensity = c.magNoise = 0;
    ImuPhysics imu(c, kG, 1);
    ImuTruth truth;  // level, still
    truth.rate = Vec3(0.1, -0.2, 0.3);
    const ImuInput in = imu.sense(truth, 5 * kMs);
    // The firmware adds 0.023, 0.009, 0.087 g and 0.005, -0.014, 0.045 rad/s.
    const double accelBias[3] = {0.023, 0.009, 0.087}, gyroBias[3] = {0.005, -0.014, 0.045};
    const double level[3] = {0, 0, -1};
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(in.specificForce_g[k] + accelBias[k], level[k], 1e-12) << k;
        EXPECT_NEAR(in.rate_rads[k] + gyroBias[k], truth.rate[k], 1e-12) << k;
    }
}

TEST(ImuTest, CompassFieldTurnsWithTheHeading) {
    ImuConfig c;
    c.magNoise = 0;
    c.earthField = Vec3(20, 0, 45);
    ImuPhysics imu(c, kG, 1);
    ImuTruth truth;
    truth.attitude = quatFromEuler({0, 0, M_PI / 2});  // facing east: north is to the left
    const ImuInput in = imu.sense(truth, 0);
    EXPECT_NEAR(in.field_uT[0], 0.0, 1e-9);
    EXPECT_NEAR(in.field_uT[1], -20.0, 1e-9);
    EXPECT_NEAR(in.field_uT[2], 45.0, 1e-9);
}

TEST(ImuTest, NoiseHasTheDatasheetDensityAndDependsOnlyOnTheInstant) {
    ImuConfig c;
    ImuPhysics imu(c, kG, 3), same(c, kG, 3), other(c, kG, 4);
    const ImuTruth truth;
    // The same instant reads the same, asked twice or by another model with the same seed.
    EXPECT_EQ(imu.sense(truth, 1234567).rate_rads, imu.sense(truth, 1234567).rate_rads);
    EXPECT_EQ(imu.sense(truth, 1234567).rate_rads, same.sense(truth, 1234567).rate_rads);
    EXPECT_NE(imu.sense(truth, 1234567).rate_rads, other.sense(truth, 1234567).rate_rads);
    // Within one sample period the reading holds; the next sample differs.
    EXPECT_EQ(imu.sense(truth, 2 * kMs).specificForce_g,
              imu.sense(truth, 2 * kMs + 999 * kUs).specificForce_g);
    EXPECT_NE(imu.sense(truth, 2 * kMs).specificForce_g, imu.sense(truth, 3 * kMs).specificForce_g);

    double g2 = 0, a2 = 0;
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        const ImuInput in = imu.sense(truth, i * kMs);
        const double gx = in.rate_rads[0] - c.gyroOffset.x();
        const double ax = in.specificForce_g[0] - c.accelOffset.x();
        g2 += gx * gx;
        a2 += ax * ax;
    }
    // rms = density * sqrt(fs / 2) at the 1 kHz internal rate.
    EXPECT_NEAR(std::sqrt(g2 / n), c.gyroNoiseDensity * std::sqrt(500.0),
                0.05 * c.gyroNoiseDensity * std::sqrt(500.0));
    EXPECT_NEAR(std::sqrt(a2 / n), c.accelNoiseDensity * std::sqrt(500.0),
                0.05 * c.accelNoiseDensity * std::sqrt(500.0));
}

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

TEST(ImuTest, TheWideSampleGivesTheBitsOfTheBaselineSample) {
    // Every field of every sample, bit for bit, with and without the compass, over enough
    // instants that each of the six deviates meets its second look (taken out of line) hundreds
    // of times; truths from still to beyond the ranges, of both signs, and instants that are not
    // whole periods.
    if (!cpu::wideAvailable()) GTEST_SKIP() << "this processor has no AVX2 and BMI2";
    ImuConfig quiet;
    quiet.accelNoiseDensity = quiet.gyroNoiseDensity = 0;
    ImuConfig other;
    other.accelOffset = Vec3(0.3, -0.1, 0.05);
    other.gyroOffset = Vec3(-0.02, 0.07, 0.001);
    other.accelNoiseDensity = 3e-3;
    other.gyroNoiseDensity = 2e-3;
    other.samplePeriod = 0.00025;
    other.temperature = -12.5;
    const ImuConfig configs[] = {ImuConfig{}, quiet, other};
    const std::uint64_t seeds[] = {1, 77, 0xDEADBEEFull};
    for (const ImuConfig& c : configs) {
        for (const std::uint64_t seed : seeds) {
            const ImuPhysics imu(c, kG, seed);
            for (int i = 0; i < 12000; ++i) {
                ImuTruth truth;
                const double s = std::sin(0.37 * i), r = std::cos(1.3 * i);
                truth.specificForce = Vec3(3 * s, -50 * r * s, -9.80665 + 400 * s * s * r);
                truth.rate = Vec3(-r, 40 * s, 1e-3 * s * r);
                truth.attitude = quatFromEuler({0.1 * s, -0.2 * r, 3 * s});
                const Nanos t = static_cast<Nanos>(i) * 1000 * kUs / 3 + (i % 7) * 91;
                ImuInput wide, plain, wideAll, plainAll;
                {
                    const cpu::WideFor on(true);
                    wide = imu.senseInertial(truth, t);
                    wideAll = imu.sense(truth, t);
                }
                {
                    const cpu::WideFor off(false);
                    plain = imu.senseInertial(truth, t);
                    plainAll = imu.sense(truth, t);
                }
                const std::pair<const ImuInput&, const ImuInput&> pairs[] = {{wide, plain},
                                                                             {wideAll, plainAll}};
                for (const auto& [w, p] : pairs) {
                    for (int k = 0; k < 3; ++k) {
                        ASSERT_EQ(bits(w.specificForce_g[k]), bits(p.specificForce_g[k]))
                            << "sample " << i << " axis " << k;
                        ASSERT_EQ(bits(w.rate_rads[k]), bits(p.rate_rads[k]))
                            << "sample " << i << " axis " << k;
                        ASSERT_EQ(bits(w.field_uT[k]), bits(p.field_uT[k]))
                            << "sample " << i << " axis " << k;
                    }
                    ASSERT_EQ(bits(w.temperature_c), bits(p.temperature_c)) << "sample " << i;
                }
            }
        }
    }
}

TEST(RadioTest, ReceiverIsSilentUntilBoundThenSendsEveryFrameWithJitter) {
    Board board;
    RadioConfig c;
    c.framePeriod = 0.022;
    c.bindTime = 0.5;
    c.jitterUs = 0.5;
    Transmitter tx(board, c, 9);
    tx.start();
    board.clock().advanceTo(499 * kMs);
    for (int ch = 0; ch < 6; ++ch) EXPECT_EQ(board.pwmIn(ch).pulse(), 0u) << ch;
    board.clock().advanceTo(500 * kMs);
    EXPECT_EQ(tx.frames(), 1u);
    // Safe state: throttle low, sticks centred, kill off, manual.
    const double safe[6] = {110200, 149800, 149700, 149800, 170800, 192000};
    for (int ch = 0; ch < 6; ++ch) EXPECT_NEAR(board.pwmIn(ch).pulse(), safe[ch], 250) << ch;

    tx.set(kThrottle, 150000);
    board.clock().advanceTo(510 * kMs);
    EXPECT_NEAR(board.pwmIn(kThrottle).pulse(), 110200, 250);  // not before the next frame
    double sum = 0, sum2 = 0;
    std::vector<std::uint32_t> seen;
    const int frames = 2000;
    for (int i = 1; i <= frames; ++i) {
        board.clock().advanceTo(500 * kMs + i * 22 * kMs);
        const double d = double(board.pwmIn(kThrottle).pulse()) - 150000.0;
        sum += d;
        sum2 += d * d;
        seen.push_back(board.pwmIn(kThrottle).pulse());
    }
    EXPECT_EQ(tx.frames(), frames + 1u);
    EXPECT_NEAR(sum / frames, 0.0, 5.0);
    EXPECT_NEAR(std::sqrt(sum2 / frames), 50.0, 5.0);  // 0.5 us rms
    EXPECT_NE(seen.front(), seen.back());
}

TEST(MocapTest, DeliversNoisyPosesInTheGroundStationFrameAfterItsLatency) {
    Clock clock;
    MocapConfig c;
    c.rate = 100;
    c.latency = 0.008;
    c.positionNoise = 0.001;
    c.angleNoise = 0.002;
    MotionCapture mocap(clock, c, 5);
    std::vector<MocapSample> delivered;
    mocap.onDelivery([&](const MocapSample& s) { delivered.push_back(s); });

    BodyState truth;
    truth.position = Vec3(1.5, -2.0, -0.8);  // 1.5 m north, 2 m west, 0.8 m up
    truth.attitude = quatFromEuler({0.05, -0.02, 0.7});
    clock.advanceTo(10 * kMs);
    mocap.capture(clock.now(), truth);
    // The delivery changes no register: a poll's jump on the board goes over it.
    EXPECT_EQ(clock.nextEventTime(), 18 * kMs);
    EXPECT_EQ(clock.nextRegisterEventTime(), kNever);
    clock.advanceTo(17 * kMs);
    EXPECT_FALSE(mocap.latest().has_value());
    clock.advanceTo(18 * kMs);
    ASSERT_TRUE(mocap.latest().has_value());
    ASSERT_EQ(delivered.size(), 1u);
    const MocapSample& s = *mocap.latest();
    EXPECT_EQ(s.measuredAt, 10 * kMs);
    EXPECT_EQ(s.availableAt, 18 * kMs);
    EXPECT_NEAR(s.x, 1.5, 0.005);
    EXPECT_NEAR(s.y, -2.0, 0.005);
    EXPECT_NEAR(s.alt, 0.8, 0.005);
    EXPECT_NEAR(s.roll, 0.05, 0.01);
    EXPECT_NEAR(s.pitch, -0.02, 0.01);
    EXPECT_NEAR(s.yaw, 0.7, 0.01);
    EXPECT_NE(s.x, 1.5);  // noisy
}

TEST(MocapTest, DropoutsSilenceTheSystemForTheirWindows) {
    Clock clock;
    MocapConfig c;
    c.dropouts.push_back({0.2, 0.1});
    MotionCapture mocap(clock, c, 5);
    int delivered = 0;
    mocap.onDelivery([&](const MocapSample&) { ++delivered; });
    clock.every(mocap.period(), mocap.period(), [&] { mocap.capture(clock.now(), BodyState{}); });
    clock.advanceTo(kSec);
    EXPECT_EQ(mocap.captured() + mocap.dropped(), 100u);
    EXPECT_EQ(mocap.dropped(), 10u);
    EXPECT_EQ(delivered, 90 - 1);  // the sample of 1.000 s is still on its way
    EXPECT_TRUE(mocap.inDropout(250 * kMs));
    EXPECT_FALSE(mocap.inDropout(300 * kMs));
}

TEST(MocapTest, RandomDropoutsComeAtAboutTheirRateAndRepeatWithTheSeed) {
    Clock clock;
    MocapConfig c;
    c.randomDropoutRate = 0.5;
    c.randomDropoutLength = 0.2;
    MotionCapture a(clock, c, 11), b(clock, c, 11);
    int windows = 0;
    bool was = false;
    for (Nanos t = 0; t < 200 * kSec; t += 10 * kMs) {
        EXPECT_EQ(a.inDropout(t), b.inDropout(t));
        const bool now = a.inDropout(t);
        windows += now && !was;
        was = now;
    }
    // 0.5 per second over 200 s, with back-to-back slots merging: about 90.
    EXPECT_GT(windows, 60);
    EXPECT_LT(windows, 110);
}

}  // namespace
}  // namespace sim::world
