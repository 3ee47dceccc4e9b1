// Loop timer (placeholder until the loop timer lands).
#include "timer.h"

float LOOP_TIME = 0.0f;

int timer_init(void) { return 0; }
int timer_start_loop(void) { return 0; }
int timer_end_loop(log_t* log_struct) {
    (void)log_struct;
    return 0;
}
