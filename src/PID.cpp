// PID evaluation (placeholder).
#include "PID.h"

PID_values pid_computation(PID_t* pid) {
    (void)pid;
    return PID_values{};
}
