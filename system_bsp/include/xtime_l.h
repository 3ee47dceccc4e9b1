// The Cortex-A9 global timer as a 64-bit time base: COUNTS_PER_SECOND counts per second.
#pragma once

#include "xil_types.h"
#include "xparameters.h"

typedef u64 XTime;

// The present count, read so that the two halves belong together.
void XTime_GetTime(XTime* Xtime_Global);
// Stops the timer, sets the count and starts it again.
void XTime_SetTime(XTime Xtime_Global);
