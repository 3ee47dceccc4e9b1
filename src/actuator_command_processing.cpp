// Mixer (placeholder).
#include "actuator_command_processing.h"

int actuator_command_processing(log_t* log_struct, user_input_t* user_input_struct,
                                raw_actuator_t* raw_actuator_struct,
                                actuator_command_t* actuator_command_struct) {
    (void)log_struct;
    (void)user_input_struct;
    Aero_to_PWMS(actuator_command_struct->pwms, raw_actuator_struct->controller_corrected_motor_commands);
    return 0;
}
void Aero_to_PWMS(int* PWMs, int* aero) {
    for (int i = 0; i < 4; i++) PWMs[i] = aero[0];
}
