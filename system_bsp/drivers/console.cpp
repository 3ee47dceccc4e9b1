// The console on UART1: one character at a time into its transmit FIFO, and the small printer.
#include <cstdarg>
#include <cstdio>

#include "xil_printf.h"
#include "xparameters.h"
#include "xuartps.h"

void outbyte(char c) {
    XUartPs_SendByte(STDOUT_BASEADDRESS, static_cast<u8>(c));
}

void xil_printf(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return;
    if (n >= static_cast<int>(sizeof text)) n = sizeof text - 1;
    for (int i = 0; i < n; i++) outbyte(text[i]);
}
