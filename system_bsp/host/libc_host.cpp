// The host platform's console, heap and sleep for the firmware. The firmware's objects call these
// under the names printf, puts, putchar, malloc, calloc, realloc, free and usleep (renamed at build
// time), so its console goes through the simulated UART1, its heap through HeapControl, and its
// waits advance virtual time.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sim/board/board.h"
#include "xil_printf.h"

extern "C" {

int fw_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) {
        va_end(args);
        return n;
    }
    std::vector<char> text(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    for (int i = 0; i < n; i++) outbyte(text[static_cast<std::size_t>(i)]);
    return n;
}

int fw_puts(const char* s) {
    for (; *s; ++s) outbyte(*s);
    outbyte('\n');
    return 1;
}

int fw_putchar(int c) {
    outbyte(static_cast<char>(c));
    return static_cast<unsigned char>(c);
}

void* fw_malloc(std::size_t size) { return sim::board().heap().allocate(size, false); }

void* fw_calloc(std::size_t n, std::size_t size) {
    return sim::board().heap().allocate(n * size, true);
}

void* fw_realloc(void* p, std::size_t size) { return sim::board().heap().reallocate(p, size); }

void fw_free(void* p) { sim::board().heap().release(p); }

int fw_usleep(unsigned int us) {
    sim::board().clock().advance(static_cast<sim::Nanos>(us) * sim::kUs);
    return 0;
}

}  // extern "C"
