// A test-only board image that fails in the one way FAILURE names at build time, so the emulated
// run's report of each failure can be checked: the image's own fault report and a stop, an access
// no device answers, or a start that never reaches a control loop.
#include <cstdio>

#include "xil_io.h"

#define DATA_ABORT 1
#define UNDEFINED 2
#define PREFETCH_ABORT 3
#define UNMAPPED_DEVICE 4
#define NO_LOOP 5

namespace {
// Volatile, so the compiler cannot see the null pointers and replace the accesses with traps.
u32* volatile null_data = nullptr;
// A call into the unmapped first megabyte, not at 0, so the fault address is seen to be the target.
void (*volatile null_code)(void) = reinterpret_cast<void (*)(void)>(0x100);
volatile u32 spins = 0;
}  // namespace

int main(void) {
    std::puts("failing image: start-up done");
#if FAILURE == DATA_ABORT
    return static_cast<int>(null_data[4]);  // address 0x10, in the unmapped first megabyte
#elif FAILURE == UNDEFINED
    asm volatile("udf #0x42");
#elif FAILURE == PREFETCH_ABORT
    null_code();
#elif FAILURE == UNMAPPED_DEVICE
    // Inside the I/O peripherals' window the translation table maps, where no device sits.
    return static_cast<int>(Xil_In32(0xE0009000));
#elif FAILURE == NO_LOOP
    // Computes for ever without touching a device and without entering a control loop.
    for (;;) spins = spins + 1;
#endif
    return 0;
}
