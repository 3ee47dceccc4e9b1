// Pilot input and the kill test.
#include "user_input.h"

#include "util.h"

int get_user_input(log_t* log_struct, user_input_t* user_input_struct) {
    (void)log_struct;
    read_rec_all(user_input_struct->rc_commands);
    user_input_struct->hasPacket = -1;
    return 0;
}

int kill_condition(user_input_t* user_input_struct) {
    return read_kill(user_input_struct->rc_commands[GEAR]);
}

float convert_from_receiver_cmd(int receiver_cmd, int max_receiver_cmd, int center_receiver_cmd,
                                int min_receiver_cmd, float max_target, float min_target) {
    (void)receiver_cmd;
    (void)max_receiver_cmd;
    (void)center_receiver_cmd;
    (void)min_receiver_cmd;
    (void)max_target;
    (void)min_target;
    return 0.0f;
}
