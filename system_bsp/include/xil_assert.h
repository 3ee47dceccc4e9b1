// Argument checks of the platform layer. A failed check reports the source and line and never
// returns.
#pragma once

#include "xil_types.h"

[[noreturn]] void Xil_Assert(const char* file, s32 line);

#define Xil_AssertVoid(expr)                          \
    do {                                              \
        if (!(expr)) Xil_Assert(__FILE__, __LINE__);  \
    } while (0)
#define Xil_AssertNonvoid(expr) Xil_AssertVoid(expr)
