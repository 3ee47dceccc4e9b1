// The console on UART1: one character at a time into its transmit FIFO, and the small printer.
// The printer formats straight onto the line, so it needs neither a buffer limit nor the heap.
#include <cstdarg>
#include <cstring>

#include "xil_printf.h"
#include "xparameters.h"
#include "xuartps.h"

void outbyte(char c) {
    XUartPs_SendByte(STDOUT_BASEADDRESS, static_cast<u8>(c));
}

namespace {

constexpr int kMaxWidth = 1000;  // a wider field is a format mistake, not a layout

struct Spec {
    bool left = false;
    bool zero = false;
    int width = 0;
};

void repeat(char c, int n) {
    for (int i = 0; i < n; i++) outbyte(c);
}

// One converted field; a minus sign stays ahead of zero padding.
void field(const char* body, int len, bool negative, const Spec& spec) {
    const int pad = spec.width - len - (negative ? 1 : 0);
    if (spec.left) {
        if (negative) outbyte('-');
        for (int i = 0; i < len; i++) outbyte(body[i]);
        repeat(' ', pad);
    } else if (spec.zero) {
        if (negative) outbyte('-');
        repeat('0', pad);
        for (int i = 0; i < len; i++) outbyte(body[i]);
    } else {
        repeat(' ', pad);
        if (negative) outbyte('-');
        for (int i = 0; i < len; i++) outbyte(body[i]);
    }
}

// Digits of v, most significant first, into buf (at least 22 bytes); returns their count.
int digits(unsigned long long v, unsigned base, bool upper, char* buf) {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char rev[24];
    int n = 0;
    do {
        rev[n++] = set[v % base];
        v /= base;
    } while (v != 0);
    for (int i = 0; i < n; i++) buf[i] = rev[n - 1 - i];
    return n;
}

}  // namespace

void xil_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    for (const char* p = format; *p != '\0'; p++) {
        if (*p != '%') {
            outbyte(*p);
            continue;
        }
        p++;
        Spec spec;
        for (;; p++) {
            if (*p == '-') {
                spec.left = true;
            } else if (*p == '0') {
                spec.zero = true;
            } else {
                break;
            }
        }
        while (*p >= '0' && *p <= '9') {
            spec.width = spec.width * 10 + (*p - '0');
            if (spec.width > kMaxWidth) spec.width = kMaxWidth;
            p++;
        }
        int longs = 0;
        while (*p == 'l') {
            longs++;
            p++;
        }
        char buf[24];
        switch (*p) {
            case 'd':
            case 'i': {
                const long long v = longs >= 2   ? va_arg(args, long long)
                                    : longs == 1 ? va_arg(args, long)
                                                 : va_arg(args, int);
                const bool negative = v < 0;
                const unsigned long long magnitude = negative
                                                         ? 0ULL - static_cast<unsigned long long>(v)
                                                         : static_cast<unsigned long long>(v);
                field(buf, digits(magnitude, 10, false, buf), negative, spec);
                break;
            }
            case 'u':
            case 'x':
            case 'X': {
                const unsigned long long v = longs >= 2   ? va_arg(args, unsigned long long)
                                             : longs == 1 ? va_arg(args, unsigned long)
                                                          : va_arg(args, unsigned int);
                const unsigned base = *p == 'u' ? 10 : 16;
                field(buf, digits(v, base, *p == 'X', buf), false, spec);
                break;
            }
            case 'c': {
                const char c = static_cast<char>(va_arg(args, int));
                spec.zero = false;
                field(&c, 1, false, spec);
                break;
            }
            case 's': {
                const char* s = va_arg(args, const char*);
                if (s == nullptr) s = "(null)";
                spec.zero = false;
                field(s, static_cast<int>(std::strlen(s)), false, spec);
                break;
            }
            case '%':
                outbyte('%');
                break;
            case '\0':
                // A lone '%' ends the format.
                va_end(args);
                return;
            default:
                // Unsupported conversions are shown as written, so the mistake is visible.
                outbyte('%');
                outbyte(*p);
                break;
        }
    }
    va_end(args);
}
