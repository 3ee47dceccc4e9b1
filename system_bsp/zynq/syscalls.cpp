// The C library's system calls on the board: stdout and stderr to the console with CR LF line
// ends, a heap bounded by the linker script, no files, and an exit that stops the processor.
#include <cerrno>
#include <cstddef>
#include <sys/stat.h>
#include <sys/types.h>

#include "board.h"
#include "xil_printf.h"

namespace {

char* heap_top = nullptr;
// The console's previous character: a '\n' after '\r' is already a CR LF and gets no second CR.
char last_written = '\0';

bool is_console(int fd) { return fd >= 0 && fd <= 2; }

}  // namespace

extern "C" {

void* _sbrk(ptrdiff_t increment) {
    if (heap_top == nullptr) heap_top = __heap_start;
    const ptrdiff_t room = __heap_end - heap_top;
    const ptrdiff_t used = heap_top - __heap_start;
    if (increment > room || -increment > used) {
        errno = ENOMEM;
        return reinterpret_cast<void*>(-1);
    }
    char* previous = heap_top;
    heap_top += increment;
    return previous;
}

// Signatures as the C library's own prototypes for these names.
int _write(int fd, const void* buffer, size_t length) {
    if (fd != 1 && fd != 2) {
        errno = EBADF;
        return -1;
    }
    const char* text = static_cast<const char*>(buffer);
    for (size_t i = 0; i < length; i++) {
        const char c = text[i];
        if (c == '\n' && last_written != '\r') outbyte('\r');
        outbyte(c);
        last_written = c;
    }
    return static_cast<int>(length);
}

// No console input: standard input is at its end.
int _read(int fd, void*, size_t) {
    if (fd != 0) {
        errno = EBADF;
        return -1;
    }
    return 0;
}

int _open(const char*, int, ...) {
    errno = ENOENT;
    return -1;
}

int _close(int fd) {
    if (is_console(fd)) return 0;
    errno = EBADF;
    return -1;
}

int _fstat(int fd, struct stat* st) {
    if (!is_console(fd)) {
        errno = EBADF;
        return -1;
    }
    *st = {};
    st->st_mode = S_IFCHR;
    return 0;
}

int _isatty(int fd) {
    if (is_console(fd)) return 1;
    errno = EBADF;
    return 0;
}

off_t _lseek(int fd, off_t, int) {
    errno = is_console(fd) ? ESPIPE : EBADF;
    return -1;
}

pid_t _getpid(void) { return 1; }

int _kill(int, int) {
    errno = EINVAL;
    return -1;
}

[[noreturn]] void _exit(int) {
    board_console_drain();
    board_halt();
}

}  // extern "C"
