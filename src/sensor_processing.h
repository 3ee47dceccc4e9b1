// Attitude estimation: the heading-aligned position, Euler-angle rates, the complementary filter.
#pragma once

#include "controllers.h"
#include "type_def.h"

int sensor_processing(log_t* log_struct, user_input_t* user_input_struct,
                      raw_sensor_t* raw_sensor_struct, sensor_t* sensor_struct);
void deep_copy_Qpos(quadPosition_t* dest, quadPosition_t* src);
void set_pitch_angle_filtered(sensor_t* sensor_struct, float pitch_angle);
void set_roll_angle_filtered(sensor_t* sensor_struct, float roll_angle);
