// Sensor acquisition: starts the inertial sensor, applies position updates, takes one reading per
// iteration.
#pragma once

#include "type_def.h"

int sensor_init(raw_sensor_t* raw_sensor_struct, sensor_t* sensor_struct);
int get_sensors(log_t* log_struct, user_input_t* user_input_struct, raw_sensor_t* raw_sensor_struct);
