// The control law: the PID cascade in manual and automatic flight and the hand-over between them.
#pragma once

#include "type_def.h"

constexpr double ROLL_PITCH_MAX_ANGLE = 0.3490;  // rad

int control_algorithm_init(parameter_t* parameter_struct);
void setPIDCoeff(PID_t* p, float pValue, float iValue, float dValue);
int control_algorithm(log_t* log_struct, user_input_t* user_input_struct, sensor_t* sensor_struct,
                      setpoint_t* setpoint_struct, parameter_t* parameter_struct,
                      user_defined_t* user_defined_struct, raw_actuator_t* raw_actuator_struct,
                      modular_structs_t* structs);
