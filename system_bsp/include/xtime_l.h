// The Cortex-A9 global timer as a 64-bit time base: COUNTS_PER_SECOND counts per second.
#pragma once

#include "xil_types.h"
#include "xparameters.h"

typedef u64 XTime;

void XTime_GetTime(XTime* Xtime_Global);
void XTime_SetTime(XTime Xtime_Global);
