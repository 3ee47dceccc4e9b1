// Global timer access: consistent 64-bit reads and setting the count.
#include "xil_assert.h"
#include "xil_io.h"
#include "xtime_l.h"

namespace {
constexpr UINTPTR COUNTER_LOW = XPAR_PS7_GLOBAL_TIMER_0_BASEADDR + 0x00;
constexpr UINTPTR COUNTER_HIGH = XPAR_PS7_GLOBAL_TIMER_0_BASEADDR + 0x04;
constexpr UINTPTR CONTROL = XPAR_PS7_GLOBAL_TIMER_0_BASEADDR + 0x08;
constexpr u32 CONTROL_ENABLE = 0x1;
}  // namespace

void XTime_GetTime(XTime* Xtime_Global) {
    Xil_AssertVoid(Xtime_Global != nullptr);
    // The halves are separate 32-bit reads: the low half may carry into the high half between
    // them. Reading the high half on both sides of the low half and retrying until they agree
    // gives a pair that was true at one instant.
    u32 high = Xil_In32(COUNTER_HIGH);
    for (;;) {
        const u32 low = Xil_In32(COUNTER_LOW);
        const u32 again = Xil_In32(COUNTER_HIGH);
        if (again == high) {
            *Xtime_Global = (static_cast<u64>(high) << 32) | low;
            return;
        }
        high = again;
    }
}

void XTime_SetTime(XTime Xtime_Global) {
    // The counter takes writes only while stopped.
    const u32 control = Xil_In32(CONTROL);
    Xil_Out32(CONTROL, control & ~CONTROL_ENABLE);
    Xil_Out32(COUNTER_LOW, static_cast<u32>(Xtime_Global));
    Xil_Out32(COUNTER_HIGH, static_cast<u32>(Xtime_Global >> 32));
    Xil_Out32(CONTROL, control | CONTROL_ENABLE);
}
