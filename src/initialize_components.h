// Start-up of every component in its fixed order, and the arming gate.
#pragma once

#include "type_def.h"

int initializeAllComponents(user_input_t* user_input_struct, log_t* log_struct,
                            raw_sensor_t* raw_sensor_struct, sensor_t* sensor_struct,
                            setpoint_t* setpoint_struct, parameter_t* parameter_struct,
                            user_defined_t* user_defined_struct, raw_actuator_t* raw_actuator_struct,
                            actuator_command_t* actuator_command_struct);

// Returns when the receiver is alive, the transmitter safe and the ground station has answered.
int protection_loops(void);
