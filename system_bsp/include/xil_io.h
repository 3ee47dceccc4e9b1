// 32-bit register access. On the board a volatile load or store; on the host a call into the
// simulated bus.
#pragma once

#include "xil_types.h"

#if defined(QUAD_HOST)
u32 Xil_In32(UINTPTR addr);
void Xil_Out32(UINTPTR addr, u32 value);
#else
static inline u32 Xil_In32(UINTPTR addr) { return *reinterpret_cast<volatile u32*>(addr); }
static inline void Xil_Out32(UINTPTR addr, u32 value) {
    *reinterpret_cast<volatile u32*>(addr) = value;
}
#endif
