// The motor mixer of the X airframe.
#pragma once

#include "type_def.h"

int actuator_command_processing(log_t* log_struct, user_input_t* user_input_struct,
                                raw_actuator_t* raw_actuator_struct,
                                actuator_command_t* actuator_command_struct);
void Aero_to_PWMS(int* PWMs, int* aero);
