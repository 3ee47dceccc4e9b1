// The C++ half of start-up on CPU0 (global timer, console, C library, static initialisers, main,
// exit) and the console path that needs neither the C library nor the heap.
#include <cstdio>
#include <cstdlib>

#include "board.h"
#include "xil_io.h"
#include "xparameters.h"
#include "xuartps.h"

extern "C" {
// The firmware's main, called by its symbol (C++ does not let a program call main by name).
int firmware_main_entry(void) __asm__("main");


// No crtbegin.o is linked: this is the one shared object static destructors register against.
void* __dso_handle = &__dso_handle;
// The C library's exit runs the destructor table and then _fini; no crti.o provides it either.
void _fini(void) {}

using init_function = void (*)(void);
extern init_function __preinit_array_start[], __preinit_array_end[];
extern init_function __init_array_start[], __init_array_end[];
}

namespace {

constexpr UINTPTR GT_BASE = XPAR_PS7_GLOBAL_TIMER_0_BASEADDR;
constexpr UINTPTR GT_COUNTER_LOW = GT_BASE + 0x00;
constexpr UINTPTR GT_COUNTER_HIGH = GT_BASE + 0x04;
constexpr UINTPTR GT_CONTROL = GT_BASE + 0x08;
constexpr u32 GT_CONTROL_ENABLE = 1u << 0;

constexpr UINTPTR CONSOLE = STDOUT_BASEADDRESS;
constexpr u32 CONSOLE_BAUD = 115200;
// Polls of the status register before a character is given up: far longer than one character
// takes at 115200 baud at any core clock this chip runs.
constexpr u32 CONSOLE_POLLS = 1000000;

struct BaudSetting {
    u32 cd;
    u32 bdiv;
    u32 error;  // baud
};

// Divisors for the console rate by the same rule as the serial ports' own search: BAUDDIV upwards
// from 4, truncating division, the first strictly smallest error wins.
constexpr BaudSetting console_baud_setting() {
    BaudSetting best{0, 0, ~0u};
    const u32 clock = XPAR_PS7_UART_1_UART_CLK_FREQ_HZ;
    for (u32 bdiv = 4; bdiv <= 254; bdiv++) {
        const u32 cd = clock / (CONSOLE_BAUD * (bdiv + 1));
        if (cd == 0 || cd > 65535) continue;
        const u32 actual = clock / (cd * (bdiv + 1));
        const u32 error = actual > CONSOLE_BAUD ? actual - CONSOLE_BAUD : CONSOLE_BAUD - actual;
        if (error < best.error) best = {cd, bdiv, error};
    }
    return best;
}
constexpr BaudSetting console_baud = console_baud_setting();
static_assert(console_baud.cd != 0, "no divisor reaches the console rate from this clock");
static_assert(console_baud.error * 100 / CONSOLE_BAUD <= 3, "the console rate must be within 3 %");

// Counter to 0, then running at the private-timer clock with no prescaler.
void start_global_timer() {
    Xil_Out32(GT_CONTROL, 0);
    Xil_Out32(GT_COUNTER_LOW, 0);
    Xil_Out32(GT_COUNTER_HIGH, 0);
    Xil_Out32(GT_CONTROL, GT_CONTROL_ENABLE);
}

void run_static_initialisers() {
    for (init_function* f = __preinit_array_start; f < __preinit_array_end; ++f) (*f)();
    for (init_function* f = __init_array_start; f < __init_array_end; ++f) (*f)();
}

// Fills the unused part of main's stack with a pattern, so a debugger (or the emulator test) can
// see how deep the stack has ever been: the lowest word that no longer holds it.
void paint_stack() {
    UINTPTR sp;
    asm volatile("mov %0, sp" : "=r"(sp));
    u32* const end = reinterpret_cast<u32*>((sp - 64) & ~static_cast<UINTPTR>(7));
    for (u32* p = reinterpret_cast<u32*>(__svc_stack_limit); p < end; ++p) *p = BOARD_STACK_PAINT;
}

}  // namespace

void board_console_ensure(void) {
    const u32 cr = Xil_In32(CONSOLE + XUARTPS_CR_OFFSET);
    if ((cr & XUARTPS_CR_TX_EN) != 0 && (cr & XUARTPS_CR_TX_DIS) == 0) return;
    Xil_Out32(CONSOLE + XUARTPS_IDR_OFFSET, XUARTPS_IXR_MASK);
    Xil_Out32(CONSOLE + XUARTPS_ISR_OFFSET, XUARTPS_IXR_MASK);
    Xil_Out32(CONSOLE + XUARTPS_CR_OFFSET, XUARTPS_CR_TX_DIS | XUARTPS_CR_RX_DIS);
    Xil_Out32(CONSOLE + XUARTPS_MR_OFFSET, XUARTPS_MR_PARITY_NONE);  // 8 bits, 1 stop, reference clock
    Xil_Out32(CONSOLE + XUARTPS_BAUDGEN_OFFSET, console_baud.cd);
    Xil_Out32(CONSOLE + XUARTPS_BAUDDIV_OFFSET, console_baud.bdiv);
    Xil_Out32(CONSOLE + XUARTPS_CR_OFFSET,
              XUARTPS_CR_TX_DIS | XUARTPS_CR_RX_DIS | XUARTPS_CR_TXRST | XUARTPS_CR_RXRST);
    for (u32 i = 0; i < CONSOLE_POLLS; i++)
        if ((Xil_In32(CONSOLE + XUARTPS_CR_OFFSET) & (XUARTPS_CR_TXRST | XUARTPS_CR_RXRST)) == 0) break;
    Xil_Out32(CONSOLE + XUARTPS_RXTOUT_OFFSET, 0);
    Xil_Out32(CONSOLE + XUARTPS_CR_OFFSET,
              XUARTPS_CR_STOPBRK | XUARTPS_CR_TX_EN | XUARTPS_CR_RX_EN);
}

void board_console_putc(char c) {
    for (u32 i = 0; i < CONSOLE_POLLS; i++) {
        if ((Xil_In32(CONSOLE + XUARTPS_SR_OFFSET) & XUARTPS_SR_TXFULL) == 0) {
            Xil_Out32(CONSOLE + XUARTPS_FIFO_OFFSET, static_cast<u8>(c));
            return;
        }
    }
}

void board_console_puts(const char* s) {
    for (; *s != '\0'; ++s) board_console_putc(*s);
}

void board_console_hex(u32 value) {
    board_console_puts("0x");
    for (int shift = 28; shift >= 0; shift -= 4)
        board_console_putc("0123456789abcdef"[(value >> shift) & 0xF]);
}

void board_console_dec(u32 value) {
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) board_console_putc(digits[--n]);
}

void board_console_drain(void) {
    for (u32 i = 0; i < CONSOLE_POLLS; i++) {
        const u32 sr = Xil_In32(CONSOLE + XUARTPS_SR_OFFSET);
        if ((sr & XUARTPS_SR_TXEMPTY) != 0 && (sr & XUARTPS_SR_TACTIVE) == 0) return;
    }
}

void board_halt(void) {
    asm volatile("cpsid aif" ::: "memory");
    for (;;) asm volatile("dsb\n wfi" ::: "memory");
}

extern "C" void quad_board_start(void) {
    paint_stack();
    start_global_timer();
    board_console_ensure();
    // Unbuffered, so printf and the direct console writers never overtake each other and the C
    // library takes no heap for a stdout buffer.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    run_static_initialisers();
    std::exit(firmware_main_entry());
}
