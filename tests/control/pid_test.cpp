// Run alone: ctest --preset host -R 'Pid'
// One PID evaluation: the integrator gate, the float narrowing of the error, the derivative on the
// error and the state it leaves behind.
#include <gtest/gtest.h>

#include <ostream>

#include <cmath>

#include "src/PID.h"

namespace {

struct PidCase {
    const char* name;
    float Kp, Ki, Kd, dt;
    double prev_error, acc_error;  // state before the call
    double setpoint, current_point;
    PID_values expected;
    double prev_error_after, acc_error_after;
};

// Test output names the case instead of dumping its bytes.
void PrintTo(const PidCase& c, std::ostream* os) { *os << c.name; }

// Dyadic inputs keep every expected value exact, so the checks are equalities.
const PidCase kCases[] = {
    {"FreshControllerDerivativeIsKdTimesErrorOverDt", 2.0f, 0.0f, 0.25f, 0.125f, 0.0, 0.0, 1.5, 1.0,
     {1.0f, 0.0f, 1.0f, 0.5f, 0.5f, 2.0f}, 0.5, 0.0},
    {"ProportionalOnlyExample", 2.0f, 0.0f, 0.0f, 0.1f, 0.0, 0.0, 1.5, 1.0,
     {1.0f, 0.0f, 0.0f, 0.5f, 0.5f, 1.0f}, 0.5, 0.0},
    {"ZeroKiResetsTheIntegrator", 1.0f, 0.0f, 0.0f, 0.5f, 0.0, 7.0, 0.25, 0.0,
     {0.25f, 0.0f, 0.0f, 0.25f, 0.25f, 0.25f}, 0.25, 0.0},
    {"KiAtMachineEpsilonStillResets", 0.0f, 1.1920929e-7f, 0.0f, 0.5f, 0.0, 7.0, 0.25, 0.0,
     {0.0f, 0.0f, 0.0f, 0.25f, 0.25f, 0.0f}, 0.25, 0.0},
    {"NegativeKiAtMachineEpsilonStillResets", 0.0f, -1.1920929e-7f, 0.0f, 0.5f, 0.0, 7.0, 0.25, 0.0,
     {0.0f, 0.0f, 0.0f, 0.25f, 0.25f, 0.0f}, 0.25, 0.0},
    {"NegativeKiIntegratesIncludingThisError", 0.0f, -0.5f, 0.0f, 0.5f, 0.25, 1.0, 0.5, 0.0,
     {0.0f, -0.375f, 0.0f, 0.5f, 0.25f, -0.375f}, 0.5, 1.5},
    {"DerivativeActsOnTheErrorChange", 0.0f, 0.0f, 1.0f, 0.25f, 1.0, 0.0, 0.0, -0.5,
     {0.0f, 0.0f, -2.0f, 0.5f, -0.5f, -2.0f}, 0.5, 0.0},
    {"TermsSumInOrder", 1.0f, 2.0f, 0.5f, 0.5f, 0.0, 0.5, 1.0, 0.5,
     {0.5f, 1.0f, 0.5f, 0.5f, 0.5f, 2.0f}, 0.5, 1.0},
};

class PidCaseTest : public ::testing::TestWithParam<PidCase> {};

TEST_P(PidCaseTest, EvaluatesAsTabled) {
    const PidCase& c = GetParam();
    PID_t pid{};
    pid.Kp = c.Kp;
    pid.Ki = c.Ki;
    pid.Kd = c.Kd;
    pid.dt = c.dt;
    pid.prev_error = c.prev_error;
    pid.acc_error = c.acc_error;
    pid.setpoint = c.setpoint;
    pid.current_point = c.current_point;

    const PID_values v = pid_computation(&pid);

    EXPECT_EQ(v.P, c.expected.P);
    EXPECT_EQ(v.I, c.expected.I);
    EXPECT_EQ(v.D, c.expected.D);
    EXPECT_EQ(v.error, c.expected.error);
    EXPECT_EQ(v.change_in_error, c.expected.change_in_error);
    EXPECT_EQ(v.pid_correction, c.expected.pid_correction);
    EXPECT_EQ(pid.prev_error, c.prev_error_after);
    EXPECT_EQ(pid.acc_error, c.acc_error_after);
    EXPECT_EQ(pid.pid_correction, static_cast<double>(v.pid_correction));
    // Inputs and gains are left as they were.
    EXPECT_EQ(pid.setpoint, c.setpoint);
    EXPECT_EQ(pid.current_point, c.current_point);
}

INSTANTIATE_TEST_SUITE_P(Pid, PidCaseTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Pid, GainJustAboveTheGateIntegrates) {
    PID_t pid{};
    pid.Ki = std::nextafter(1.1920929e-7f, 1.0f);
    pid.dt = 0.5f;
    pid.acc_error = 7.0;
    pid.setpoint = 0.25;
    pid_computation(&pid);
    EXPECT_EQ(pid.acc_error, 7.25);
}

TEST(Pid, ErrorIsNarrowedToFloatBeforeUse) {
    // 0.1 is not a float: the stored error and the integrator see the float value, not the double.
    PID_t pid{};
    pid.Kp = 1.0f;
    pid.Ki = 1.0f;
    pid.dt = 1.0f;
    pid.setpoint = 0.1;
    const PID_values v = pid_computation(&pid);
    EXPECT_EQ(v.error, 0.1f);
    EXPECT_EQ(pid.prev_error, static_cast<double>(0.1f));
    EXPECT_EQ(pid.acc_error, static_cast<double>(0.1f));
    EXPECT_NE(pid.prev_error, 0.1);
}

TEST(Pid, IntegralTermIsFormedInDoubleThenNarrowed) {
    PID_t pid{};
    pid.Ki = 0.5f;
    pid.dt = 0.005f;
    pid.acc_error = 0.1;  // not a float value; error of this sample is 0
    const PID_values v = pid_computation(&pid);
    const float in_double = static_cast<float>((0.5 * 0.1) * static_cast<double>(0.005f));
    const float in_float = 0.5f * static_cast<float>(0.1) * 0.005f;
    ASSERT_NE(in_double, in_float);  // the inputs tell the two apart
    EXPECT_EQ(v.I, in_double);
}

TEST(Pid, TwoEqualErrorsIntegrateTheirSumAndHaveNoChange) {
    const float k = 0.5f, h = 0.125f;
    const double e = 0.25;
    PID_t pid{};
    pid.Ki = k;
    pid.dt = h;
    pid.setpoint = e;
    pid_computation(&pid);
    const PID_values second = pid_computation(&pid);
    EXPECT_EQ(second.I, 0.03125f);  // k * 2e * h
    EXPECT_EQ(second.change_in_error, 0.0f);
    EXPECT_EQ(pid.acc_error, 2 * e);
}

// The terms' own order and precision: the derivative divides before it multiplies, and the three
// terms are summed in float as (P + I) + D. The error is chosen so that every other order or a
// sum in double gives other bits.
TEST(Pid, DerivativeDividesFirstAndTheTermsSumInFloatInTheirOrder) {
    const float e = 0.128769994f;
    PID_t pid{};
    pid.Kp = 1.3f;
    pid.Ki = 0.7f;
    pid.Kd = 0.2f;
    pid.dt = 0.005f;
    pid.setpoint = static_cast<double>(e);
    const PID_values v = pid_computation(&pid);
    ASSERT_EQ(v.error, e);
    EXPECT_EQ(v.P, 1.3f * e);
    EXPECT_EQ(v.I, static_cast<float>((0.7 * static_cast<double>(e)) * static_cast<double>(0.005f)));
    const float divideFirst = 0.2f * (e / 0.005f);
    ASSERT_NE(divideFirst, (0.2f * e) / 0.005f);
    EXPECT_EQ(v.D, divideFirst);
    const float inOrder = (v.P + v.I) + v.D;
    ASSERT_NE(inOrder, v.P + (v.I + v.D));
    ASSERT_NE(inOrder, (v.P + v.D) + v.I);
    ASSERT_NE(inOrder, static_cast<float>(double{v.P} + double{v.I} + double{v.D}));
    EXPECT_EQ(v.pid_correction, inOrder);
    EXPECT_EQ(pid.pid_correction, static_cast<double>(inOrder));
}

}  // namespace
