// The output stage: the four pulse widths to the PWM generators, then into the log row.
#include "send_actuator_commands.h"

#include "util.h"

int send_actuator_commands(log_t* log_struct, actuator_command_t* actuator_command_struct) {
    for (int i = 0; i < 4; i++) pwm_write_channel(actuator_command_struct->pwms[i], i);
    for (int i = 0; i < 4; i++) log_struct->motors[i] = actuator_command_struct->pwms[i];
    return 0;
}
