// The loop timer: pads each iteration to DESIRED_USEC_PER_LOOP on the AXI timer's counter 0 and
// measures it on the global timer; publishes LOOP_TIME and writes the flight time into the log row.
#include "timer.h"

#include "xparameters.h"
#include "xtime_l.h"
#include "xtmrctr.h"

float LOOP_TIME = 0.0f;  // s

static XTime before = 0;  // global-timer counts at the start of the current iteration
static XTime after = 0;   // global-timer counts at the end of the latest padded part
static XTmrCtr axi_timer;
static float time_stamp = 0.0f;  // s, sum of every LOOP_TIME so far

int timer_init(void) {
    XTmrCtr_Initialize(&axi_timer, XPAR_AXI_TIMER_0_DEVICE_ID);
    return 0;
}

int timer_start_loop(void) {
    // The previous iteration's padded part; 0 in the first iteration, when both stamps are 0.
    LOOP_TIME = static_cast<float>(after - before) / 325000000.0f;
    XTime_GetTime(&before);
    XTmrCtr_Reset(&axi_timer, 0);
    XTmrCtr_Start(&axi_timer, 0);
    return 0;
}

int timer_end_loop(log_t* log_struct) {
    // Truncating to whole microseconds means the wait never ends before 5000 us have passed.
    while (XTmrCtr_GetValue(&axi_timer, 0) / PL_CLK_CNTS_PER_USEC < DESIRED_USEC_PER_LOOP) {
    }
    XTime_GetTime(&after);
    time_stamp = time_stamp + LOOP_TIME;
    XTmrCtr_Stop(&axi_timer, 0);
    log_struct->time_stamp = time_stamp;
    log_struct->time_slice = LOOP_TIME;
    return 0;
}
