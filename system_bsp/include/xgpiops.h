// Polled driver for the processing system's GPIO block (register level): pin direction, masked
// pin writes and pin reads. Pins 0-53 are MIO, 54-117 EMIO.
#pragma once

#include "xil_types.h"
#include "xstatus.h"

typedef struct {
    u16 DeviceId;
    UINTPTR BaseAddress;
} XGpioPs_Config;

typedef struct {
    XGpioPs_Config GpioConfig;
    u32 IsReady;
} XGpioPs;

// Configuration of a GPIO device, or null when the board has none with this id.
XGpioPs_Config* XGpioPs_LookupConfig(u16 DeviceId);
// Prepares an instance for the device at EffectiveAddr; XST_SUCCESS.
s32 XGpioPs_CfgInitialize(XGpioPs* InstancePtr, const XGpioPs_Config* ConfigPtr,
                          UINTPTR EffectiveAddr);
// Direction 1 makes the pin an output that drives its pad (direction and output driver on);
// 0 makes it an input (both off).
void XGpioPs_SetDirectionPin(const XGpioPs* InstancePtr, u32 Pin, u32 Direction);
// Drives the output pin to Data (0 or 1) without touching any other pin.
void XGpioPs_WritePin(const XGpioPs* InstancePtr, u32 Pin, u32 Data);
// The level on the pin's pad, 0 or 1.
u32 XGpioPs_ReadPin(const XGpioPs* InstancePtr, u32 Pin);
