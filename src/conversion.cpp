// Reverse conversions from a stick percentage or a setpoint back to a receiver pulse width, for the
// bench tools; the flight path does not call them.
#include "conversion.h"

#include <cmath>

namespace {
// Float to int, truncating toward zero like a cast, but saturating instead of overflowing and
// giving `fallback` for NaN, so nonsensical bench inputs cannot become undefined behaviour.
int truncate_saturated(float value, int fallback) {
    if (std::isnan(value)) return fallback;
    if (value >= 2147483647.0f) return 2147483647;
    if (value <= -2147483648.0f) return -2147483647 - 1;
    return static_cast<int>(value);
}
}  // namespace

int map_to_rx_cmd(float percentage, int min_rx_cmd, int center_rx_cmd, int max_rx_cmd) {
    if (std::isnan(percentage)) return center_rx_cmd;
    if (percentage >= 100) return max_rx_cmd;
    if (percentage <= -100) return min_rx_cmd;
    if (percentage == 0) return center_rx_cmd;

    // Each half of the stick has its own span, so full deflection reaches the limit on both sides.
    const float fraction = percentage / 100.0f;
    const int span = percentage > 0 ? max_rx_cmd - center_rx_cmd : center_rx_cmd - min_rx_cmd;
    const float offset = fraction * static_cast<float>(span);
    return center_rx_cmd + truncate_saturated(offset, 0);
}

int convert_to_receiver_cmd(int var_to_convert, float max_var_to_convert, float min_var_to_convert,
                            int center_receiver_cmd, int max_receiver_cmd, int min_receiver_cmd) {
    if (var_to_convert <= 0) {
        const float scale =
            static_cast<float>(min_receiver_cmd - center_receiver_cmd) / min_var_to_convert;
        const float scaled = scale * static_cast<float>(var_to_convert);
        const float pulse = scaled + static_cast<float>(center_receiver_cmd);
        const int ret = truncate_saturated(pulse, center_receiver_cmd);
        return ret < min_receiver_cmd ? min_receiver_cmd : ret;
    }
    const float scale = static_cast<float>(max_receiver_cmd - center_receiver_cmd) / max_var_to_convert;
    const float scaled = scale * static_cast<float>(var_to_convert);
    const float pulse = scaled + static_cast<float>(center_receiver_cmd);
    const int ret = truncate_saturated(pulse, center_receiver_cmd);
    return ret > max_receiver_cmd ? max_receiver_cmd : ret;
}
