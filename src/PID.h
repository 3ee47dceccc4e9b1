// One PID controller evaluation, and the start-up gains of the nine controllers.
#pragma once

#include "type_def.h"

// Compile-time float gains for the controllers that pid_computation() evaluates; a KI of zero
// makes each evaluation clear that controller's error sum.
constexpr float ROLL_ANGLE_KP = 15.0f;
constexpr float ROLL_ANGLE_KI = 0.0f;
constexpr float ROLL_ANGLE_KD = 0.2f;
constexpr float PITCH_ANGLE_KP = 15.0f;
constexpr float PITCH_ANGLE_KI = 0.0f;
constexpr float PITCH_ANGLE_KD = 0.2f;
constexpr float ROLL_ANGULAR_VELOCITY_KP = 100 * 46.0f;
constexpr float ROLL_ANGULAR_VELOCITY_KI = 0.0f;
constexpr float ROLL_ANGULAR_VELOCITY_KD = 100 * 5.5f;
constexpr float PITCH_ANGULAR_VELOCITY_KP = 100 * 46.0f;
constexpr float PITCH_ANGULAR_VELOCITY_KI = 0.0f;
constexpr float PITCH_ANGULAR_VELOCITY_KD = 100 * 5.5f;
constexpr float YAW_ANGULAR_VELOCITY_KP = 190 * 2292.0f;
constexpr float YAW_ANGULAR_VELOCITY_KI = 0.0f;
constexpr float YAW_ANGULAR_VELOCITY_KD = 0.0f;
constexpr float YAW_ANGLE_KP = 2.6f;
constexpr float YAW_ANGLE_KI = 0.0f;
constexpr float YAW_ANGLE_KD = 0.0f;
constexpr float YPOS_KP = 0.015f;
constexpr float YPOS_KI = 0.005f;
constexpr float YPOS_KD = 0.03f;
// The X gains are Y's negated, so raising YPOS_KP to 0.02 also moves XPOS_KP to -0.02.
constexpr float XPOS_KP = -YPOS_KP;
constexpr float XPOS_KI = -YPOS_KI;
constexpr float XPOS_KD = -YPOS_KD;
constexpr float ALT_ZPOS_KP = 9804.0f;
constexpr float ALT_ZPOS_KI = 817.0f;
constexpr float ALT_ZPOS_KD = 7353.0f;

// Call once per sample: it adds to acc_error and replaces prev_error, so a repeat call sees no
// change in error. dt must be nonzero, as the derivative divides by it.
PID_values pid_computation(PID_t* pid);
