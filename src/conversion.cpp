// Reverse conversions (placeholder).
#include "conversion.h"

int map_to_rx_cmd(float percentage, int min_rx_cmd, int center_rx_cmd, int max_rx_cmd) {
    (void)percentage;
    (void)min_rx_cmd;
    (void)max_rx_cmd;
    return center_rx_cmd;
}
int convert_to_receiver_cmd(int var_to_convert, float max_var_to_convert, float min_var_to_convert,
                            int center_receiver_cmd, int max_receiver_cmd, int min_receiver_cmd) {
    (void)var_to_convert;
    (void)max_var_to_convert;
    (void)min_var_to_convert;
    (void)max_receiver_cmd;
    (void)min_receiver_cmd;
    return center_receiver_cmd;
}
