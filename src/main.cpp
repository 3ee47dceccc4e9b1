// The firmware's only thread of control: start-up, the arming gate, the paced control loop until
// the kill switch, then motors off, the log dump and the LED flashes.
#include "main.h"

#include <cstdio>
#include <cstring>

#include "actuator_command_processing.h"
#include "control_algorithm.h"
#include "initialize_components.h"
#include "log_data.h"
#include "mio7_led.h"
#include "send_actuator_commands.h"
#include "sensor.h"
#include "sensor_processing.h"
#include "stringBuilder.h"
#include "timer.h"
#include "type_def.h"
#include "update_gui.h"
#include "user_input.h"
#include "util.h"

// Iterations flown in automatic mode, for the LED blink; kept across changes of flight mode.
static int loop_counter = 0;

int main(void) {
    modular_structs_t s;
    // Until the first position update is accepted, the raw position stays at these zeros.
    std::memset(&s, 0, sizeof s);

    int init_error = initializeAllComponents(
        &s.user_input_struct, &s.log_struct, &s.raw_sensor_struct, &s.sensor_struct,
        &s.setpoint_struct, &s.parameter_struct, &s.user_defined_struct, &s.raw_actuator_struct,
        &s.actuator_command_struct);
    // Each failing start-up step returns before pwm_init, so there are no PWM outputs to shut down
    // here.
    if (init_error != 0) {
        std::puts("ERROR (main): Problem initializing...Goodbye\r");
        return -1;
    }

    protection_loops();
    std::puts("The quad loop is now beginning.");

    do {
        timer_start_loop();
        get_user_input(&s.log_struct, &s.user_input_struct);
        // Needs the packet state from get_user_input; a refused update is cleared here, before
        // control_algorithm could take it for a new one.
        get_sensors(&s.log_struct, &s.user_input_struct, &s.raw_sensor_struct);
        sensor_processing(&s.log_struct, &s.user_input_struct, &s.raw_sensor_struct,
                          &s.sensor_struct);
        control_algorithm(&s.log_struct, &s.user_input_struct, &s.sensor_struct,
                          &s.setpoint_struct, &s.parameter_struct, &s.user_defined_struct,
                          &s.raw_actuator_struct, &s);
        actuator_command_processing(&s.log_struct, &s.user_input_struct, &s.raw_actuator_struct,
                                    &s.actuator_command_struct);
        send_actuator_commands(&s.log_struct, &s.actuator_command_struct);
        update_GUI(&s.log_struct);
        timer_end_loop(&s.log_struct);

        // The row is copied by value, so it is stored only after the last stage has had
        // log_struct. Once 4095 rows are held, further ones are dropped.
        if (s.user_defined_struct.flight_mode == AUTO_FLIGHT_MODE) {
            log_data(&s.log_struct);
            loop_counter++;
            // Ten iterations off, ten on: off at count 10, on again at 20, where the count
            // restarts.
            if (loop_counter == 10) {
                MIO7_led_off();
            } else if (loop_counter >= 20) {
                MIO7_led_on();
                loop_counter = 0;
            }
        }
        if (s.user_defined_struct.flight_mode == MANUAL_FLIGHT_MODE) {
            MIO7_led_on();
        }
    } while (!kill_condition(&s.user_input_struct));

    // Freed only after the loop, because get_sensors reads position updates from this buffer.
    stringBuilder_free(s.user_input_struct.sb);
    // Must precede the dump, which pauses 15 ms per row sent: 4095 rows take over a minute.
    pwm_kill();
    MIO7_led_off();
    printLogging();
    // Ten flashes of 50 ms on and 50 ms off, about one second.
    flash_MIO_7_led(10, 100);
    return 0;
}
