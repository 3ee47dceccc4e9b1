// The output stage: four pulse widths to the PWM generators and into the log row.
#pragma once

#include "type_def.h"

int send_actuator_commands(log_t* log_struct, actuator_command_t* actuator_command_struct);
