// The loop timer: pads every iteration to DESIRED_USEC_PER_LOOP on the AXI timer and measures it
// on the global timer.
#pragma once

#include "type_def.h"

constexpr unsigned DESIRED_USEC_PER_LOOP = 5000;  // us
constexpr unsigned PL_CLK_CNTS_PER_USEC = 100;    // AXI timer counts per us

extern float LOOP_TIME;  // s, measured length of the previous iteration

int timer_init(void);
int timer_start_loop(void);
int timer_end_loop(log_t* log_struct);
