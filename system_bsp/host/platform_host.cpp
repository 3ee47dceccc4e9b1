// Host versions of the board-only operations: assertions end the run, caches do not exist.
#include <cstdio>
#include <string>

#include "sim/board/board.h"
#include "xil_assert.h"
#include "xil_cache.h"
#include "xil_printf.h"

void Xil_Assert(const char* file, s32 line) {
    char text[256];
    std::snprintf(text, sizeof text, "Xil_Assert: %s line %d", file, static_cast<int>(line));
    xil_printf("%s\r\n", text);
    throw sim::StopRun{text};
}

void Xil_DCacheEnable(void) {}
void Xil_DCacheDisable(void) {}
void Xil_ICacheEnable(void) {}
void Xil_ICacheDisable(void) {}
