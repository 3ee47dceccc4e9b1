// Receiver channel indices and calibration, motor limits, and the bench tools' motor biases.
#pragma once

constexpr int THROTTLE = 0;
constexpr int ROLL = 1;
constexpr int PITCH = 2;
constexpr int YAW = 3;
constexpr int GEAR = 4;
constexpr int FLAP = 5;

// Stick and switch calibration, counts of 10 ns.
constexpr int ROLL_MAX = 170200;
constexpr int ROLL_CENTER = 149800;
constexpr int ROLL_MIN = 129400;
constexpr int PITCH_MAX = 169900;
constexpr int PITCH_CENTER = 149700;
constexpr int PITCH_MIN = 129500;
constexpr int YAW_MAX = 169400;
constexpr int YAW_CENTER = 149800;
constexpr int YAW_MIN = 129300;
constexpr int THROTTLE_MAX = 191900;
constexpr int THROTTLE_MIN = 110200;
constexpr int GEAR_1 = 170800;
constexpr int GEAR_0 = 118300;
constexpr int GEAR_KILL = GEAR_0;
constexpr int FLAP_1 = 192000;
constexpr int FLAP_0 = 107600;
constexpr int BASE = 150000;

// Motor pulse limits, counts of 10 ns.
constexpr int min = 100000;
constexpr int max = 200000;

// Per-motor offsets of the bench gain tuner, counts; the flight mixer does not read them.
extern int motor0_bias;
extern int motor1_bias;
extern int motor2_bias;
extern int motor3_bias;
