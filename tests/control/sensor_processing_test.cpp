// Run alone: ctest --preset host -R 'SensorProcessing'
// The estimator: the heading turn of the position, the Euler-angle rates and the complementary
// filter, driven directly with records filled in by the test.
#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <cstring>
#include <numbers>

#include "src/sensor_processing.h"
#include "src/timer.h"

namespace {

struct Estimator {
    log_t log{};
    user_input_t input{};
    raw_sensor_t raw{};
    sensor_t sensor{};

    void step() { sensor_processing(&log, &input, &raw, &sensor); }
};

struct RateCase {
    const char* name;
    float roll, pitch;  // filter state before the step
    float p, q, r;
    float phi_dot, theta_dot, psi_dot;
};

// Test output names the case instead of dumping its bytes.
void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

const RateCase kRateCases[] = {
    {"LevelRatesAreBodyRates", 0.0f, 0.0f, 0.1f, -0.2f, 0.3f, 0.1f, -0.2f, 0.3f},
    // Rolled on its side the pitch rate is the negative yaw-axis rate and the heading rate the
    // pitch-axis rate.
    {"RolledQuarterTurn", static_cast<float>(std::numbers::pi / 2), 0.0f, 0.1f, -0.2f, 0.3f, 0.1f,
     -0.3f, -0.2f},
    {"PitchedOnlyCouplesYawIntoRoll", 0.0f, static_cast<float>(std::numbers::pi / 4), 0.1f, -0.2f,
     0.3f, 0.4f, -0.2f, static_cast<float>(0.3 * std::numbers::sqrt2)},
};

class SensorProcessingRates : public ::testing::TestWithParam<RateCase> {};

TEST_P(SensorProcessingRates, BodyRatesToEulerRatesFromThePreviousAttitude) {
    const RateCase& c = GetParam();
    Estimator e;
    e.sensor.roll_angle_filtered = c.roll;
    e.sensor.pitch_angle_filtered = c.pitch;
    e.raw.gam.gyro_xVel_p = c.p;
    e.raw.gam.gyro_yVel_q = c.q;
    e.raw.gam.gyro_zVel_r = c.r;
    e.step();
    EXPECT_NEAR(e.sensor.phi_dot, c.phi_dot, 1e-6);
    EXPECT_NEAR(e.sensor.theta_dot, c.theta_dot, 1e-6);
    EXPECT_NEAR(e.sensor.psi_dot, c.psi_dot, 1e-6);
    EXPECT_EQ(e.log.phi_dot, e.sensor.phi_dot);
    EXPECT_EQ(e.log.theta_dot, e.sensor.theta_dot);
    EXPECT_EQ(e.log.psi_dot, e.sensor.psi_dot);
}

INSTANTIATE_TEST_SUITE_P(SensorProcessing, SensorProcessingRates, ::testing::ValuesIn(kRateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SensorProcessing, LevelRatesAreExactlyTheBodyRates) {
    Estimator e;
    e.raw.gam.gyro_xVel_p = 0.1f;
    e.raw.gam.gyro_yVel_q = -0.2f;
    e.raw.gam.gyro_zVel_r = 0.3f;
    e.step();
    EXPECT_EQ(e.sensor.phi_dot, 0.1f);
    EXPECT_EQ(e.sensor.theta_dot, -0.2f);
    EXPECT_EQ(e.sensor.psi_dot, 0.3f);
}

struct TurnCase {
    const char* name;
    double yaw;
    double x, y;
    double x_turned, y_turned;
};

// Test output names the case instead of dumping its bytes.
void PrintTo(const TurnCase& c, std::ostream* os) { *os << c.name; }

const TurnCase kTurnCases[] = {
    {"ZeroHeadingKeepsThePosition", 0.0, 1.5, -2.0, 1.5, -2.0},
    {"QuarterTurn", std::numbers::pi / 2, 1.5, -2.0, 2.0, 1.5},
    {"HalfTurn", std::numbers::pi, 1.5, -2.0, -1.5, 2.0},
};

class SensorProcessingTurn : public ::testing::TestWithParam<TurnCase> {};

TEST_P(SensorProcessingTurn, TurnsTheCopyNotTheRawPosition) {
    const TurnCase& c = GetParam();
    Estimator e;
    const quadPosition_t raw{17, c.y, c.x, 2.5, c.yaw, 0.125, -0.25};
    e.raw.currentQuadPosition = raw;
    // Twice: the turn is applied afresh, it does not accumulate.
    for (int i = 0; i < 2; i++) {
        e.step();
        const quadPosition_t& got = e.sensor.currentQuadPosition;
        EXPECT_NEAR(got.x_pos, c.x_turned, 1e-12);
        EXPECT_NEAR(got.y_pos, c.y_turned, 1e-12);
        EXPECT_EQ(got.packetId, 17);
        EXPECT_EQ(got.alt_pos, 2.5);
        EXPECT_EQ(got.yaw, c.yaw);
        EXPECT_EQ(got.roll, 0.125);
        EXPECT_EQ(got.pitch, -0.25);
        EXPECT_EQ(0, std::memcmp(&e.log.currentQuadPosition, &got, sizeof got));
        EXPECT_EQ(0, std::memcmp(&e.raw.currentQuadPosition, &raw, sizeof raw));
    }
}

INSTANTIATE_TEST_SUITE_P(SensorProcessing, SensorProcessingTurn, ::testing::ValuesIn(kTurnCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SensorProcessing, FilterApproachesTheAccelerometerAnglesGeometrically) {
    Estimator e;
    LOOP_TIME = 0.005f;
    e.raw.gam.accel_roll = 0.1f;
    e.raw.gam.accel_pitch = -0.05f;
    double roll_gap = 0.1, pitch_gap = -0.05;  // filter starts at 0
    for (int i = 1; i <= 114; i++) {
        e.step();
        const double new_roll_gap = 0.1f - e.sensor.roll_angle_filtered;
        const double new_pitch_gap = -0.05f - e.sensor.pitch_angle_filtered;
        ASSERT_NEAR(new_roll_gap / roll_gap, 0.98, 1e-4) << "iteration " << i;
        ASSERT_NEAR(new_pitch_gap / pitch_gap, 0.98, 1e-4) << "iteration " << i;
        roll_gap = new_roll_gap;
        pitch_gap = new_pitch_gap;
    }
    // After 114 iterations less than a tenth of the start-up difference remains.
    EXPECT_LT(std::fabs(roll_gap), 0.1 * 0.1);
    EXPECT_GT(std::fabs(roll_gap), 0.09 * 0.1);
    EXPECT_EQ(e.log.roll_angle_filtered, e.sensor.roll_angle_filtered);
    EXPECT_EQ(e.log.pitch_angle_filtered, e.sensor.pitch_angle_filtered);
}

TEST(SensorProcessing, FilterIntegratesEachAngleWithItsOwnRate) {
    // Level, so theta_dot = q feeds pitch and phi_dot = p feeds roll.
    Estimator e;
    LOOP_TIME = 0.005f;
    e.raw.gam.gyro_xVel_p = -1.0f;
    e.raw.gam.gyro_yVel_q = 2.0f;
    e.step();
    EXPECT_NEAR(e.sensor.pitch_angle_filtered, 0.98 * 0.01, 1e-7);
    EXPECT_NEAR(e.sensor.roll_angle_filtered, 0.98 * -0.005, 1e-7);
}

TEST(SensorProcessing, FilterWeightsInDoubleAndStoresFloat) {
    Estimator e;
    LOOP_TIME = 0.005f;
    e.sensor.pitch_angle_filtered = 0.01f;
    e.raw.gam.accel_pitch = 0.02f;
    e.step();
    const float in_double = static_cast<float>(0.98 * static_cast<double>(0.01f) +
                                               0.02 * static_cast<double>(0.02f));
    const float in_float = 0.98f * 0.01f + 0.02f * 0.02f;
    ASSERT_NE(in_double, in_float);  // the inputs tell the two apart
    EXPECT_EQ(e.sensor.pitch_angle_filtered, in_double);
}

TEST(SensorProcessing, FirstIterationBlendsSeedAndAccelerometerWithoutIntegrating) {
    Estimator e;
    LOOP_TIME = 0.0f;
    e.sensor.pitch_angle_filtered = 0.5f;
    e.sensor.roll_angle_filtered = -0.5f;
    e.raw.gam.gyro_xVel_p = 3.0f;
    e.raw.gam.gyro_yVel_q = 3.0f;
    e.raw.gam.accel_pitch = 0.25f;
    e.raw.gam.accel_roll = 0.75f;
    e.step();
    EXPECT_FLOAT_EQ(e.sensor.pitch_angle_filtered, 0.98f * 0.5f + 0.02f * 0.25f);
    EXPECT_FLOAT_EQ(e.sensor.roll_angle_filtered, 0.98f * -0.5f + 0.02f * 0.75f);
}

// The bracket (angle plus rate times the loop time) is formed in float from the float rate; only
// the weighting is in double. These inputs give other bits when the bracket is formed in double.
TEST(SensorProcessing, FilterBracketIsFormedInFloat) {
    Estimator e;
    LOOP_TIME = 0.005f;
    const float angle = 0.0359999985f, rate = 0.298600018f, accel = 0.05f;
    e.sensor.pitch_angle_filtered = angle;
    e.raw.gam.gyro_yVel_q = rate;  // level in roll: theta_dot is q exactly
    e.raw.gam.accel_pitch = accel;
    e.step();
    ASSERT_EQ(e.sensor.theta_dot, rate);
    const float bracket = angle + rate * 0.005f;
    const float inFloat = static_cast<float>(0.98 * double{bracket} + 0.02 * double{accel});
    const double bracketInDouble = double{angle} + double{rate} * double{0.005f};
    ASSERT_NE(inFloat, static_cast<float>(0.98 * bracketInDouble + 0.02 * double{accel}));
    EXPECT_EQ(e.sensor.pitch_angle_filtered, inFloat);
}

}  // namespace
