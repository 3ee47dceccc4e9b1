// Control law (placeholder).
#include "control_algorithm.h"

int control_algorithm_init(parameter_t* parameter_struct) {
    (void)parameter_struct;
    return 0;
}
void setPIDCoeff(PID_t* p, float pValue, float iValue, float dValue) {
    p->Kp = pValue;
    p->Ki = iValue;
    p->Kd = dValue;
}
int control_algorithm(log_t* log_struct, user_input_t* user_input_struct, sensor_t* sensor_struct,
                      setpoint_t* setpoint_struct, parameter_t* parameter_struct,
                      user_defined_t* user_defined_struct, raw_actuator_t* raw_actuator_struct,
                      modular_structs_t* structs) {
    (void)log_struct;
    (void)user_input_struct;
    (void)sensor_struct;
    (void)setpoint_struct;
    (void)parameter_struct;
    (void)user_defined_struct;
    (void)raw_actuator_struct;
    (void)structs;
    return 0;
}
