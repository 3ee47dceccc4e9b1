// The motor mixer of the X airframe: throttle, roll, pitch and yaw commands to four pulse widths
// within the motor controllers' range.
#include "actuator_command_processing.h"

#include <cstdint>

#include "controllers.h"

namespace {
// The sums are formed in 64 bits: for every command set whose 32-bit sums are defined the result
// is the same, and a runaway throttle command cannot overflow into a wrong pulse.
int limit_pulse(std::int64_t pwm) {
    if (pwm < min) return min;
    if (pwm > max) return max;
    return static_cast<int>(pwm);
}
}  // namespace

int actuator_command_processing(log_t* log_struct, user_input_t* user_input_struct,
                                raw_actuator_t* raw_actuator_struct,
                                actuator_command_t* actuator_command_struct) {
    (void)log_struct;
    (void)user_input_struct;
    Aero_to_PWMS(actuator_command_struct->pwms, raw_actuator_struct->controller_corrected_motor_commands);
    return 0;
}

void Aero_to_PWMS(int* PWMs, int* aero) {
    const std::int64_t T = aero[0];
    const std::int64_t R = aero[1];
    const std::int64_t P = aero[2];
    const std::int64_t Y = aero[3];

    // Motors 0 and 3 are one diagonal pair (yaw -), motors 1 and 2 the other (yaw +).
    const std::int64_t pwm0 = ((T - P) - R) - Y;
    const std::int64_t pwm1 = ((T + P) - R) + Y;
    const std::int64_t pwm2 = ((T - P) + R) + Y;
    const std::int64_t pwm3 = ((T + P) + R) - Y;

    PWMs[0] = limit_pulse(pwm0);
    PWMs[1] = limit_pulse(pwm1);
    PWMs[2] = limit_pulse(pwm2);
    PWMs[3] = limit_pulse(pwm3);
}
