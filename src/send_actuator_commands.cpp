// Output stage (placeholder).
#include "send_actuator_commands.h"

int send_actuator_commands(log_t* log_struct, actuator_command_t* actuator_command_struct) {
    (void)log_struct;
    (void)actuator_command_struct;
    return 0;
}
