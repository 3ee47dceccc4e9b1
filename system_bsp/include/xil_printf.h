// The small console printer: %d %i %u %x %X %c %s %%, with width, zero padding and '-', on UART1.
#pragma once

void xil_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// One character to the console (UART1), waiting for room in its transmit FIFO.
void outbyte(char c);
