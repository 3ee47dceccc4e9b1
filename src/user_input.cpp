// Pilot input: the six receiver channels, the manual setpoints derived from the sticks, one packet
// from the ground link per iteration, and the kill test.
#include "user_input.h"

#include "uart.h"
#include "util.h"

int get_user_input(log_t* log_struct, user_input_t* user_input_struct) {
    int* rc = user_input_struct->rc_commands;
    read_rec_all(rc);

    log_struct->commands.pitch = rc[PITCH];
    log_struct->commands.roll = rc[ROLL];
    log_struct->commands.throttle = rc[THROTTLE];
    log_struct->commands.yaw = rc[YAW];

    // The yaw stick commands a rate, roll and pitch command angles; throttle stays a raw pulse.
    user_input_struct->yaw_manual_setpoint = convert_from_receiver_cmd(
        rc[YAW], YAW_MAX, YAW_CENTER, YAW_MIN, YAW_RAD_TARGET, -YAW_RAD_TARGET);
    user_input_struct->roll_angle_manual_setpoint = convert_from_receiver_cmd(
        rc[ROLL], ROLL_MAX, ROLL_CENTER, ROLL_MIN, ROLL_RAD_TARGET, -ROLL_RAD_TARGET);
    user_input_struct->pitch_angle_manual_setpoint = convert_from_receiver_cmd(
        rc[PITCH], PITCH_MAX, PITCH_CENTER, PITCH_MIN, PITCH_RAD_TARGET, -PITCH_RAD_TARGET);

    user_input_struct->hasPacket = tryReceivePacket(user_input_struct->sb, 0);
    return 0;
}

int kill_condition(user_input_t* user_input_struct) {
    return read_kill(user_input_struct->rc_commands[GEAR]);
}

float convert_from_receiver_cmd(int receiver_cmd, int max_receiver_cmd, int center_receiver_cmd,
                                int min_receiver_cmd, float max_target, float min_target) {
    const int receiver_cmd_centered = receiver_cmd - center_receiver_cmd;
    float ret;
    // Each half of the stick has its own scale, so full deflection gives exactly the target on
    // both sides even where the halves differ (yaw). No dead band around the centre.
    if (receiver_cmd_centered <= 0) {
        const float scaled = static_cast<float>(receiver_cmd_centered) * min_target;
        ret = scaled / static_cast<float>(min_receiver_cmd - center_receiver_cmd);
        if (ret < min_target) ret = min_target;
    } else {
        const float scaled = static_cast<float>(receiver_cmd_centered) * max_target;
        ret = scaled / static_cast<float>(max_receiver_cmd - center_receiver_cmd);
        if (ret > max_target) ret = max_target;
    }
    return ret;
}
