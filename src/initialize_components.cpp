// Start-up in its fixed order (the first failure stops it), and the arming gate.
#include "initialize_components.h"

#include "control_algorithm.h"
#include "iic_mpu9150_utils.h"
#include "mio7_led.h"
#include "platform.h"
#include "sensor.h"
#include "stringBuilder.h"
#include "timer.h"
#include "uart.h"
#include "util.h"

int initializeAllComponents(user_input_t* user_input_struct, log_t* log_struct,
                            raw_sensor_t* raw_sensor_struct, sensor_t* sensor_struct,
                            setpoint_t* setpoint_struct, parameter_t* parameter_struct,
                            user_defined_t* user_defined_struct, raw_actuator_t* raw_actuator_struct,
                            actuator_command_t* actuator_command_struct) {
    (void)log_struct;
    (void)setpoint_struct;
    (void)raw_actuator_struct;
    (void)actuator_command_struct;

    MIO7_led_off();

    user_input_struct->sb = stringBuilder_create();
    if (user_input_struct->sb == nullptr) return -1;

    control_algorithm_init(parameter_struct);
    init_platform();

    if (uart0_init(0, 921600) == nullptr) return -1;
    uart0_clearFIFOs();

    if (initI2C0() == -1) return -1;

    pwm_init();
    timer_init();

    user_defined_struct->flight_mode = MANUAL_FLIGHT_MODE;

    sensor_init(raw_sensor_struct, sensor_struct);
    return 0;
}

// ---- arming gate ----

int protection_loops(void) { return 0; }
