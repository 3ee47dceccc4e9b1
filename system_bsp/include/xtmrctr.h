// Polled driver for the AXI timer core (register level): two 32-bit counters per device; each
// can be reset to 0, started counting up at the core's clock, stopped and read.
#pragma once

#include "xil_types.h"
#include "xstatus.h"

#define XTC_DEVICE_TIMER_COUNT 2

typedef struct {
    u16 DeviceId;
    UINTPTR BaseAddress;
    u32 SysClockFreqHz;
} XTmrCtr_Config;

typedef struct {
    XTmrCtr_Config Config;
    u32 IsReady;
} XTmrCtr;

// Configuration of a timer device, or null when the board has none with this id.
XTmrCtr_Config* XTmrCtr_LookupConfig(u16 DeviceId);
// Prepares the instance and leaves both counters stopped at 0 with their flags cleared;
// XST_SUCCESS, or XST_DEVICE_NOT_FOUND for an unknown device.
s32 XTmrCtr_Initialize(XTmrCtr* InstancePtr, u16 DeviceId);
// Counter back to 0; a running counter keeps running from there.
void XTmrCtr_Reset(XTmrCtr* InstancePtr, u8 TmrCtrNumber);
// Counts up from the present value, one count per clock of the core.
void XTmrCtr_Start(XTmrCtr* InstancePtr, u8 TmrCtrNumber);
// Holds the value where it is.
void XTmrCtr_Stop(XTmrCtr* InstancePtr, u8 TmrCtrNumber);
u32 XTmrCtr_GetValue(XTmrCtr* InstancePtr, u8 TmrCtrNumber);
