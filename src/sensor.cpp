// Sensor acquisition (placeholder).
#include "sensor.h"

int sensor_init(raw_sensor_t* raw_sensor_struct, sensor_t* sensor_struct) {
    (void)raw_sensor_struct;
    (void)sensor_struct;
    return 0;
}
int get_sensors(log_t* log_struct, user_input_t* user_input_struct, raw_sensor_t* raw_sensor_struct) {
    (void)log_struct;
    (void)user_input_struct;
    (void)raw_sensor_struct;
    return 0;
}
