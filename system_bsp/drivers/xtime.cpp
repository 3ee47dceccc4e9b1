// Global timer access (placeholder until the driver lands).
#include "xtime_l.h"

#include "xil_io.h"

void XTime_GetTime(XTime* Xtime_Global) {
    u32 high = Xil_In32(XPAR_PS7_GLOBAL_TIMER_0_BASEADDR + 4);
    u32 low = Xil_In32(XPAR_PS7_GLOBAL_TIMER_0_BASEADDR + 0);
    *Xtime_Global = (static_cast<u64>(high) << 32) | low;
}

void XTime_SetTime(XTime Xtime_Global) { (void)Xtime_Global; }
