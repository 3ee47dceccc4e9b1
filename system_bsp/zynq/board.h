// What the board's start-up pieces share: the linker script's symbols, the assembly routines and
// the raw console used by start-up and the fault reports.
#pragma once

#include "xil_types.h"

extern "C" {
// Linker script symbols (addresses only).
extern char __bss_start__[], __bss_end__[];
extern char __heap_start[], __heap_end[];
extern char __stack_guard_start[], __stack_guard_end[];
extern char __svc_stack_limit[], __svc_stack_top[];
extern char __image_start[], __image_end[];
extern u32 __mmu_table[];

// start.S
void quad_dcache_clean_invalidate_all(void);
void quad_dcache_invalidate_all(void);
void quad_dcache_disable(void);
void quad_dcache_enable(void);
void quad_icache_enable(void);
void quad_icache_disable(void);

// Called from start.S.
void quad_mmu_enable(void);
[[noreturn]] void quad_board_start(void);
}

// What start-up writes into the unused part of main's stack (see docs/board-image.md).
constexpr u32 BOARD_STACK_PAINT = 0x5A5AA5A5u;

// UART1, the console: set it up at 115200 8N1 unless the boot environment has already enabled it.
// Safe to call again; it changes nothing once the transmitter is on.
void board_console_ensure(void);
// One character or a text on the console with no C library and no heap: usable from a fault.
// Each waits a bounded time for room in the transmit FIFO, so a dead UART cannot hang a report.
void board_console_putc(char c);
void board_console_puts(const char* s);
void board_console_hex(u32 value);
void board_console_dec(u32 value);
// Waits (bounded) until the transmit FIFO has drained, so a report is on the wire before a stop.
void board_console_drain(void);
// Stops the processor for good: interrupts masked, waiting for an event that is never taken.
[[noreturn]] void board_halt(void);
