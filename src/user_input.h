// Pilot input: the receiver's six channels, the manual setpoints, one packet from the ground
// link per iteration, and the kill test.
#pragma once

#include "controllers.h"
#include "type_def.h"

constexpr float ROLL_DEG_TARGET = 10.0f;
constexpr float PITCH_DEG_TARGET = 12.0f;
constexpr float YAW_DEG_TARGET = 60.0f;
constexpr float ROLL_RAD_TARGET = static_cast<float>((ROLL_DEG_TARGET * 3.141592) / 180);
constexpr float PITCH_RAD_TARGET = static_cast<float>((PITCH_DEG_TARGET * 3.141592) / 180);
constexpr float YAW_RAD_TARGET = static_cast<float>((YAW_DEG_TARGET * 3.141592) / 180);

int get_user_input(log_t* log_struct, user_input_t* user_input_struct);
int kill_condition(user_input_t* user_input_struct);
float convert_from_receiver_cmd(int receiver_cmd, int max_receiver_cmd, int center_receiver_cmd,
                                int min_receiver_cmd, float max_target, float min_target);
