// The control law: the PID cascade (position -> angle -> angular rate) in manual and automatic
// flight, the hand-over to automatic flight driven by the flap switch and position updates, and
// the controllers' entries of the log row.
#include "control_algorithm.h"

#include <cmath>

#include "PID.h"
#include "communication.h"
#include "controllers.h"
#include "stringBuilder.h"
#include "util.h"

namespace {
constexpr int NO_PACKET = -1;
constexpr int POSITION_UPDATE_TYPE = 4;
constexpr int LOW_THROTTLE = 118000;      // counts; at or below it manual flight sends no corrections
constexpr int RATE_COMMAND_LIMIT = 20000;  // counts
constexpr float RATE_DT = 0.005f;          // s, the loop period
constexpr float POSITION_DT = 0.1f;        // s, the motion-capture period

// Flap reading of the previous iteration. Starts at the manual position, which is where the
// arming gate leaves the switch, so the first iteration sees no movement.
int last_fm_switch = 1;
float roll_trim = 0;   // rad, roll stick angle when automatic flight was last selected
float pitch_trim = 0;  // rad, pitch stick angle when automatic flight was last selected

// Truncation toward zero that saturates instead of overflowing and sends NaN to 0, as the board's
// float-to-integer conversion does; a plain cast would be undefined for such values.
int truncate_to_int(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return 2147483647;
    if (value <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(value);
}

int clamp_rate_command(int value) {
    if (value > RATE_COMMAND_LIMIT) return RATE_COMMAND_LIMIT;
    if (value < -RATE_COMMAND_LIMIT) return -RATE_COMMAND_LIMIT;
    return value;
}

double clamp_tilt(double angle) {
    if (angle > ROLL_PITCH_MAX_ANGLE) return ROLL_PITCH_MAX_ANGLE;
    if (angle < -ROLL_PITCH_MAX_ANGLE) return -ROLL_PITCH_MAX_ANGLE;
    return angle;
}

PID_values evaluate(PID_t* pid, double current_point, double setpoint) {
    pid->current_point = current_point;
    pid->setpoint = setpoint;
    return pid_computation(pid);
}

// Engagement holds the position just measured, so the position controllers must start clean.
void reset_memory(PID_t* pid) {
    pid->acc_error = 0.0;
    pid->prev_error = 0.0;
}
}  // namespace

int control_algorithm_init(parameter_t* parameter_struct) {
    parameter_t* p = parameter_struct;
    p->roll_angle_pid.dt = RATE_DT;
    p->roll_ang_vel_pid.dt = RATE_DT;
    p->pitch_angle_pid.dt = RATE_DT;
    p->pitch_ang_vel_pid.dt = RATE_DT;
    p->yaw_ang_vel_pid.dt = RATE_DT;
    p->local_x_pid.dt = POSITION_DT;
    p->local_y_pid.dt = POSITION_DT;
    p->yaw_angle_pid.dt = POSITION_DT;
    p->alt_pid.dt = POSITION_DT;

    setPIDCoeff(&p->roll_angle_pid, ROLL_ANGLE_KP, ROLL_ANGLE_KI, ROLL_ANGLE_KD);
    setPIDCoeff(&p->roll_ang_vel_pid, ROLL_ANGULAR_VELOCITY_KP, ROLL_ANGULAR_VELOCITY_KI,
                ROLL_ANGULAR_VELOCITY_KD);
    setPIDCoeff(&p->pitch_angle_pid, PITCH_ANGLE_KP, PITCH_ANGLE_KI, PITCH_ANGLE_KD);
    setPIDCoeff(&p->pitch_ang_vel_pid, PITCH_ANGULAR_VELOCITY_KP, PITCH_ANGULAR_VELOCITY_KI,
                PITCH_ANGULAR_VELOCITY_KD);
    setPIDCoeff(&p->yaw_ang_vel_pid, YAW_ANGULAR_VELOCITY_KP, YAW_ANGULAR_VELOCITY_KI,
                YAW_ANGULAR_VELOCITY_KD);
    setPIDCoeff(&p->local_x_pid, XPOS_KP, XPOS_KI, XPOS_KD);
    setPIDCoeff(&p->local_y_pid, YPOS_KP, YPOS_KI, YPOS_KD);
    setPIDCoeff(&p->yaw_angle_pid, YAW_ANGLE_KP, YAW_ANGLE_KI, YAW_ANGLE_KD);
    setPIDCoeff(&p->alt_pid, ALT_ZPOS_KP, ALT_ZPOS_KI, ALT_ZPOS_KD);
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
    user_input_t* in = user_input_struct;
    parameter_t* pid = parameter_struct;
    user_defined_t* mode = user_defined_struct;
    quadPosition_t* current = &sensor_struct->currentQuadPosition;
    quadPosition_t* desired = &setpoint_struct->desiredQuadPosition;
    const int hasPacket = in->hasPacket;

    // 1 = manual position. Manual control is taken back in the same iteration.
    const int cur_fm_switch = read_flap(in->rc_commands[FLAP]);
    if (cur_fm_switch == 1) mode->flight_mode = MANUAL_FLIGHT_MODE;

    // The switch has just moved to automatic: the pilot's present stick angles and throttle become
    // the trims of automatic flight, and the next position update is awaited.
    if (cur_fm_switch != last_fm_switch && cur_fm_switch == 0) {
        mode->engaging_auto = 1;
        pitch_trim = in->pitch_angle_manual_setpoint;
        roll_trim = in->roll_angle_manual_setpoint;
        sensor_struct->trims.throttle = static_cast<float>(in->rc_commands[THROTTLE]);
        log_struct->trims = sensor_struct->trims;
    }

    if (hasPacket == POSITION_UPDATE_TYPE && mode->engaging_auto == 1) mode->engaging_auto = 2;

    // Commands first, so a new gain or setpoint is used by this iteration's controllers.
    if (hasPacket != NO_PACKET && hasPacket != POSITION_UPDATE_TYPE) {
        processCommand(reinterpret_cast<unsigned char*>(in->sb->buf), structs);
    }

    // Engage on the first position update after the latest move to automatic: hold the position
    // just measured, heading zero.
    if (cur_fm_switch == 0 && mode->engaging_auto == 2) {
        reset_memory(&pid->alt_pid);
        reset_memory(&pid->local_x_pid);
        reset_memory(&pid->local_y_pid);
        desired->alt_pos = current->alt_pos;
        desired->x_pos = current->x_pos;
        desired->y_pos = current->y_pos;
        desired->yaw = 0.0;
        mode->engaging_auto = 0;
        mode->flight_mode = AUTO_FLIGHT_MODE;
    }

    // Outer loops run once per position update, whatever the mode; between updates their last
    // outputs stay in force.
    if (hasPacket == POSITION_UPDATE_TYPE) {
        log_struct->local_y_PID_values = evaluate(&pid->local_y_pid, current->y_pos, desired->y_pos);
        log_struct->local_x_PID_values = evaluate(&pid->local_x_pid, current->x_pos, desired->x_pos);
        log_struct->altitude_PID_values =
            evaluate(&pid->alt_pid, current->alt_pos, desired->alt_pos);
        log_struct->angle_yaw_PID_values =
            evaluate(&pid->yaw_angle_pid, current->yaw, desired->yaw);
    }

    // Tilt limit on the position loops' outputs, in place; the trims are added after it.
    pid->local_x_pid.pid_correction = clamp_tilt(pid->local_x_pid.pid_correction);
    pid->local_y_pid.pid_correction = clamp_tilt(pid->local_y_pid.pid_correction);

    const bool automatic = mode->flight_mode == AUTO_FLIGHT_MODE;

    const double pitch_setpoint =
        automatic ? pid->local_x_pid.pid_correction + static_cast<double>(pitch_trim)
                  : static_cast<double>(in->pitch_angle_manual_setpoint);
    const double roll_setpoint =
        automatic ? pid->local_y_pid.pid_correction + static_cast<double>(roll_trim)
                  : static_cast<double>(in->roll_angle_manual_setpoint);

    log_struct->angle_pitch_PID_values =
        evaluate(&pid->pitch_angle_pid, sensor_struct->pitch_angle_filtered, pitch_setpoint);
    log_struct->angle_roll_PID_values =
        evaluate(&pid->roll_angle_pid, sensor_struct->roll_angle_filtered, roll_setpoint);

    // In manual flight the yaw stick commands a rate directly.
    const double yaw_rate_setpoint = automatic ? pid->yaw_angle_pid.pid_correction
                                               : static_cast<double>(in->yaw_manual_setpoint);

    log_struct->ang_vel_pitch_PID_values = evaluate(
        &pid->pitch_ang_vel_pid, sensor_struct->theta_dot, pid->pitch_angle_pid.pid_correction);
    log_struct->ang_vel_roll_PID_values = evaluate(
        &pid->roll_ang_vel_pid, sensor_struct->phi_dot, pid->roll_angle_pid.pid_correction);
    log_struct->ang_vel_yaw_PID_values =
        evaluate(&pid->yaw_ang_vel_pid, sensor_struct->psi_dot, yaw_rate_setpoint);

    int* cmd = raw_actuator_struct->controller_corrected_motor_commands;
    for (int i = 0; i < 6; i++) cmd[i] = in->rc_commands[i];

    if (in->rc_commands[THROTTLE] > LOW_THROTTLE || automatic) {
        if (automatic) {
            // The altitude correction is truncated before the hover trim is added.
            const float correction =
                static_cast<float>(truncate_to_int(pid->alt_pid.pid_correction));
            const float throttle = correction + sensor_struct->trims.throttle;
            cmd[THROTTLE] = truncate_to_int(throttle);
        }
        cmd[ROLL] = truncate_to_int(pid->roll_ang_vel_pid.pid_correction);
        cmd[PITCH] = truncate_to_int(pid->pitch_ang_vel_pid.pid_correction);
        cmd[YAW] = truncate_to_int(pid->yaw_ang_vel_pid.pid_correction);
        if (cmd[THROTTLE] < 0) cmd[THROTTLE] = 0;
        cmd[ROLL] = clamp_rate_command(cmd[ROLL]);
        cmd[PITCH] = clamp_rate_command(cmd[PITCH]);
        cmd[YAW] = clamp_rate_command(cmd[YAW]);
    } else {
        // Sitting on idle throttle in manual flight: the controllers run and are logged, but
        // nothing of them reaches the motors.
        cmd[ROLL] = 0;
        cmd[PITCH] = 0;
        cmd[YAW] = 0;
    }

    log_struct->local_x_PID = pid->local_x_pid;
    log_struct->local_y_PID = pid->local_y_pid;
    log_struct->altitude_PID = pid->alt_pid;
    log_struct->angle_yaw_PID = pid->yaw_angle_pid;
    log_struct->angle_roll_PID = pid->roll_angle_pid;
    log_struct->angle_pitch_PID = pid->pitch_angle_pid;
    log_struct->ang_vel_yaw_PID = pid->yaw_ang_vel_pid;
    log_struct->ang_vel_roll_PID = pid->roll_ang_vel_pid;
    log_struct->ang_vel_pitch_PID = pid->pitch_ang_vel_pid;

    last_fm_switch = cur_fm_switch;

    // The packet has been consumed by its handler (here or by the position decoder); the buffer is
    // emptied whether or not that succeeded.
    if (in->hasPacket != NO_PACKET) {
        in->sb->clear(in->sb);
        in->hasPacket = NO_PACKET;
    }
    return 0;
}
