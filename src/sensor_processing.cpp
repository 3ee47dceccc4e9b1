// Attitude estimation (placeholder).
#include "sensor_processing.h"

int sensor_processing(log_t* log_struct, user_input_t* user_input_struct,
                      raw_sensor_t* raw_sensor_struct, sensor_t* sensor_struct) {
    (void)log_struct;
    (void)user_input_struct;
    (void)raw_sensor_struct;
    (void)sensor_struct;
    return 0;
}
void deep_copy_Qpos(quadPosition_t* dest, quadPosition_t* src) { *dest = *src; }
void set_pitch_angle_filtered(sensor_t* sensor_struct, float pitch_angle) {
    sensor_struct->pitch_angle_filtered = pitch_angle;
}
void set_roll_angle_filtered(sensor_t* sensor_struct, float roll_angle) {
    sensor_struct->roll_angle_filtered = roll_angle;
}
