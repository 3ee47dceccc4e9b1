// Reverse conversions from setpoints to receiver pulse widths (bench use only).
#pragma once

int map_to_rx_cmd(float percentage, int min_rx_cmd, int center_rx_cmd, int max_rx_cmd);
int convert_to_receiver_cmd(int var_to_convert, float max_var_to_convert, float min_var_to_convert,
                            int center_receiver_cmd, int max_receiver_cmd, int min_receiver_cmd);
