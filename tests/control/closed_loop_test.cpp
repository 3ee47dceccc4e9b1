// Run alone: ctest --preset host -R 'ClosedLoop'
// The flight stages on the simulated board: start-up, then iterations of pilot input, sensors,
// estimation, control law, mixer and output, checked at the PWM generators and in the log row.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "sim/board/board.h"
#include "src/actuator_command_processing.h"
#include "src/control_algorithm.h"
#include "src/controllers.h"
#include "src/initialize_components.h"
#include "src/send_actuator_commands.h"
#include "src/sensor.h"
#include "src/sensor_processing.h"
#include "src/timer.h"
#include "src/user_input.h"

namespace {

// A fixed transmitter: sticks centred, gear away from kill, flap at manual.
constexpr int kReceiver[6] = {110200, 149800, 149700, 149800, 170800, 192000};

struct Aircraft {
    sim::Board board;
    modular_structs_t s{};

    Aircraft() {
        board.bootEnvironment();
        for (int i = 0; i < 6; i++) board.pwmIn(i).setPulse(kReceiver[i]);
        // The board's IMU as it comes: still and level, no noise.
        board.mpu().setSource([](sim::Nanos) { return sim::ImuInput{}; });
    }

    int startUp() {
        return initializeAllComponents(&s.user_input_struct, &s.log_struct, &s.raw_sensor_struct,
                                       &s.sensor_struct, &s.setpoint_struct, &s.parameter_struct,
                                       &s.user_defined_struct, &s.raw_actuator_struct,
                                       &s.actuator_command_struct);
    }

    void iteration() {
        timer_start_loop();
        get_user_input(&s.log_struct, &s.user_input_struct);
        get_sensors(&s.log_struct, &s.user_input_struct, &s.raw_sensor_struct);
        sensor_processing(&s.log_struct, &s.user_input_struct, &s.raw_sensor_struct, &s.sensor_struct);
        control_algorithm(&s.log_struct, &s.user_input_struct, &s.sensor_struct, &s.setpoint_struct,
                          &s.parameter_struct, &s.user_defined_struct, &s.raw_actuator_struct, &s);
        actuator_command_processing(&s.log_struct, &s.user_input_struct, &s.raw_actuator_struct,
                                    &s.actuator_command_struct);
        send_actuator_commands(&s.log_struct, &s.actuator_command_struct);
        timer_end_loop(&s.log_struct);
    }

    int pulse(int motor) { return static_cast<int>(board.pwmOut(motor).pulse()); }
};

void expectLogRowMatchesTheOutputs(Aircraft& a, int throttle) {
    const log_t& log = a.s.log_struct;
    for (int m = 0; m < 4; m++) {
        EXPECT_EQ(a.pulse(m), a.s.actuator_command_struct.pwms[m]) << "motor " << m;
        EXPECT_EQ(log.motors[m], a.pulse(m)) << "motor " << m;
    }
    EXPECT_EQ(log.commands.throttle, throttle);
    EXPECT_EQ(log.commands.roll, kReceiver[ROLL]);
    EXPECT_EQ(log.commands.pitch, kReceiver[PITCH]);
    EXPECT_EQ(log.commands.yaw, kReceiver[YAW]);
    EXPECT_EQ(0, std::memcmp(&log.gam, &a.s.raw_sensor_struct.gam, sizeof log.gam));
    EXPECT_EQ(log.roll_angle_filtered, a.s.sensor_struct.roll_angle_filtered);
    EXPECT_EQ(log.pitch_angle_filtered, a.s.sensor_struct.pitch_angle_filtered);
    EXPECT_EQ(log.psi_dot, a.s.sensor_struct.psi_dot);
    EXPECT_TRUE(0 == std::memcmp(&log.ang_vel_yaw_PID, &a.s.parameter_struct.yaw_ang_vel_pid,
                                 sizeof log.ang_vel_yaw_PID));
}

TEST(ClosedLoop, IdleThrottleDrivesEveryMotorWithTheRawThrottle) {
    Aircraft a;
    ASSERT_EQ(a.startUp(), 0);
    for (int i = 0; i < 20; i++) a.iteration();
    for (int m = 0; m < 4; m++) EXPECT_EQ(a.pulse(m), 110200) << "motor " << m;
    expectLogRowMatchesTheOutputs(a, 110200);
    EXPECT_EQ(a.s.user_defined_struct.flight_mode, MANUAL_FLIGHT_MODE);
    EXPECT_NEAR(a.s.log_struct.time_slice, 0.005, 1e-5);
}

TEST(ClosedLoop, ThrottleUpMixesTheRateCorrectionsAroundTheThrottle) {
    Aircraft a;
    ASSERT_EQ(a.startUp(), 0);
    const int throttle = 150000;
    a.board.pwmIn(THROTTLE).setPulse(throttle);
    const int iterations = 200;  // one second
    for (int i = 0; i < iterations; i++) a.iteration();

    expectLogRowMatchesTheOutputs(a, throttle);
    const int* cmd = a.s.raw_actuator_struct.controller_corrected_motor_commands;
    EXPECT_EQ(cmd[THROTTLE], throttle);
    int sum = 0;
    for (int m = 0; m < 4; m++) {
        EXPECT_GT(a.pulse(m), 100000);
        EXPECT_LT(a.pulse(m), 200000);
        sum += a.pulse(m);
    }
    // Corrections only redistribute thrust while no motor is at a limit.
    EXPECT_EQ(sum, 4 * throttle);
    // The yaw command opposes the measured heading rate: with a positive rate, the clockwise pair
    // (motors 0 and 3) is driven harder than the counter-clockwise pair.
    const float psi_dot = a.s.sensor_struct.psi_dot;
    ASSERT_NE(psi_dot, 0.0f);
    EXPECT_EQ(cmd[YAW] < 0, psi_dot > 0);
    EXPECT_EQ(a.pulse(0) + a.pulse(3) > a.pulse(1) + a.pulse(2), psi_dot > 0);

    // A second of still, level readings has pulled both filtered angles to their accelerometer
    // angles, apart from the small lean that the constant gyro reading integrates in.
    const gam_t& gam = a.s.raw_sensor_struct.gam;
    EXPECT_NEAR(a.s.sensor_struct.roll_angle_filtered, gam.accel_roll, 5e-3);
    EXPECT_NEAR(a.s.sensor_struct.pitch_angle_filtered, gam.accel_pitch, 5e-3);
    EXPECT_NEAR(a.s.log_struct.time_stamp, (iterations - 1) * 0.005, 1e-3);
}

}  // namespace
