// One evaluation of a PID controller. Controller memory is double, gains, dt and the reported terms
// are float; each narrowing below is deliberate and the flight log depends on it bit for bit.
#include "PID.h"

#include <cmath>

namespace {
// Single-precision machine epsilon: a gain this small is treated as "no integrator at all".
constexpr float KI_OFF = 1.1920929e-7f;
}  // namespace

PID_values pid_computation(PID_t* pid) {
    PID_values ret;

    // Everything below works on the error narrowed to float, not on the double difference.
    const float error = static_cast<float>(pid->setpoint - pid->current_point);

    // A zero integral gain resets the integrator rather than freezing it, so re-enabling the gain in
    // flight starts from a clean sum. The current error is part of this sample's integral.
    if (std::fabs(pid->Ki) <= KI_OFF) {
        pid->acc_error = 0.0;
    } else {
        pid->acc_error = pid->acc_error + static_cast<double>(error);
    }

    const float change_in_error = static_cast<float>(static_cast<double>(error) - pid->prev_error);

    const float P = pid->Kp * error;

    // The integral is a plain sum of errors; dt scales it only here, in double, before narrowing.
    const double ki_acc = static_cast<double>(pid->Ki) * pid->acc_error;
    const float I = static_cast<float>(ki_acc * static_cast<double>(pid->dt));

    // Derivative on the error (a setpoint step kicks for one sample), division before the gain.
    const float slope = change_in_error / pid->dt;
    const float D = pid->Kd * slope;

    const float p_plus_i = P + I;
    const float correction = p_plus_i + D;

    ret.P = P;
    ret.I = I;
    ret.D = D;
    ret.error = error;
    ret.change_in_error = change_in_error;
    ret.pid_correction = correction;

    pid->prev_error = static_cast<double>(error);
    pid->pid_correction = static_cast<double>(correction);
    return ret;
}
