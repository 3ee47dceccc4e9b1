// Board versions of the platform operations that differ from the host: usleep on the global
// timer, Xil_Assert that reports and stops, and the L1 cache switches.
#include <unistd.h>

#include "board.h"
#include "xil_assert.h"
#include "xil_cache.h"
#include "xtime_l.h"

extern "C" int usleep(useconds_t us) {
    constexpr u64 counts_per_us = COUNTS_PER_SECOND / 1000000;
    static_assert(counts_per_us * 1000000 == COUNTS_PER_SECOND, "the global timer ticks whole counts per us");
    const u64 wait = static_cast<u64>(us) * counts_per_us;
    XTime start;
    XTime_GetTime(&start);
    // Strictly more counts than asked: the first reading may fall at the end of a count.
    XTime now;
    do {
        XTime_GetTime(&now);
    } while (now - start <= wait);
    return 0;
}

void Xil_Assert(const char* file, s32 line) {
    board_console_ensure();
    board_console_puts("Xil_Assert: ");
    board_console_puts(file != nullptr ? file : "?");
    board_console_puts(" line ");
    if (line < 0) {
        board_console_putc('-');
        board_console_dec(static_cast<u32>(-static_cast<s64>(line)));
    } else {
        board_console_dec(static_cast<u32>(line));
    }
    board_console_puts("\r\n");
    board_console_drain();
    board_halt();
}

void Xil_DCacheEnable(void) { quad_dcache_enable(); }
void Xil_DCacheDisable(void) { quad_dcache_disable(); }
void Xil_ICacheEnable(void) { quad_icache_enable(); }
void Xil_ICacheDisable(void) { quad_icache_disable(); }
