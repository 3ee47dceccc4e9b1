// Test-only board image: reports what the start-up code left behind, then runs the one check that
// the letter received on the console selects (most of them end in a fault report).
// Built by the zynq preset as quad-bsp-check.elf; driven by tests/qemu/qemu_test.py.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board.h"
#include "sleep.h"
#include "xil_assert.h"
#include "xil_io.h"
#include "xparameters.h"
#include "xtime_l.h"
#include "xuartps.h"

namespace {

// Set by a static initialiser: proves the initialiser table ran before main.
struct Initialised {
    u32 value;
    Initialised() : value(0x5EED) {}
};
Initialised initialised;

// A static that the loader on the board does not clear; start-up must.
u32 zeroed_statics[4096];

u32 read_sctlr() {
    u32 v;
    asm volatile("mrc p15, 0, %0, c1, c0, 0" : "=r"(v));
    return v;
}

char read_console_letter() {
    for (;;) {
        if ((Xil_In32(STDOUT_BASEADDRESS + XUARTPS_SR_OFFSET) & XUARTPS_SR_RXEMPTY) == 0)
            return static_cast<char>(Xil_In32(STDOUT_BASEADDRESS + XUARTPS_FIFO_OFFSET));
    }
}

void report_environment() {
    const u32 sctlr = read_sctlr();
    const auto bit = [sctlr](int n) { return static_cast<unsigned>((sctlr >> n) & 1u); };
    std::printf("sctlr mmu %u dcache %u icache %u branch %u\n", bit(0), bit(2), bit(12), bit(11));
    std::printf("static init 0x%x\n", static_cast<unsigned>(initialised.value));

    u32 nonzero = 0;
    for (u32 word : zeroed_statics) nonzero += word != 0;
    std::printf("nonzero static words %u\n", static_cast<unsigned>(nonzero));

    // Double maths through the hard-float library and printf's floating-point conversion.
    volatile double x = 2.0;
    std::printf("sqrt %.9f atan %.9f\n", std::sqrt(x), std::atan(x));

    XTime before, after;
    XTime_GetTime(&before);
    usleep(100000);
    XTime_GetTime(&after);
    std::printf("usleep 100000 took %llu counts\n", static_cast<unsigned long long>(after - before));

    // An enabled console is the boot environment's: the start-up must leave it as it is.
    const u32 cd = Xil_In32(STDOUT_BASEADDRESS + XUARTPS_BAUDGEN_OFFSET);
    Xil_Out32(STDOUT_BASEADDRESS + XUARTPS_BAUDGEN_OFFSET, cd + 1);
    board_console_ensure();
    const u32 cd_after = Xil_In32(STDOUT_BASEADDRESS + XUARTPS_BAUDGEN_OFFSET);
    Xil_Out32(STDOUT_BASEADDRESS + XUARTPS_BAUDGEN_OFFSET, cd);
    std::printf("enabled console kept %s\n", cd_after == cd + 1 ? "yes" : "no");

    std::printf("line ends a\nb\r\nc\n");
}

void check_heap() {
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(__heap_start);
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(__heap_end);
    void* small = std::malloc(1000);
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(small);
    std::printf("heap small %s\n", small != nullptr && at >= start && at + 1000 <= end ? "inside" : "outside");
    std::free(small);

    void* huge = std::malloc(end - start + 1);
    std::printf("heap larger than the heap %s\n", huge == nullptr ? "refused" : "granted");

    // Take blocks until malloc refuses: the total is what the heap holds, no more.
    constexpr std::size_t block = 64 * 1024;
    std::size_t total = 0;
    bool all_inside = true;
    void* previous = nullptr;
    for (;;) {
        void** p = static_cast<void**>(std::malloc(block));
        if (p == nullptr) break;
        const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p);
        all_inside = all_inside && a >= start && a + block <= end;
        *p = previous;  // chain the blocks so they can be returned
        previous = p;
        total += block;
    }
    std::printf("heap exhausted after %u bytes of %u, all inside %s\n", static_cast<unsigned>(total),
                static_cast<unsigned>(end - start), all_inside ? "yes" : "no");
    while (previous != nullptr) {
        void* next = *static_cast<void**>(previous);
        std::free(previous);
        previous = next;
    }
    void* again = std::malloc(block);
    std::printf("heap after release %s\n", again != nullptr ? "usable" : "lost");
    std::free(again);
}

[[gnu::noinline]] u32 read_null_page() {
    std::uintptr_t address = 0x10;
    asm volatile("" : "+r"(address));  // an address the compiler cannot reason about
    return *reinterpret_cast<volatile u32*>(address);
}

// Kept out of line and free of inlining so its address is where the fault is reported.
[[gnu::noinline, gnu::naked]] void undefined_instruction() { asm volatile("udf #0"); }

[[gnu::noinline]] void call_null() {
    void (*volatile target)() = nullptr;
    target();
    asm volatile("" ::: "memory");  // work after the call: no tail call, so lr stays in here
}

// Each level keeps a frame that is used after the call returns, so no level can be folded away.
[[gnu::noinline]] u32 recurse(u32 depth) {
    if (depth == 0xFFFFFFFFu) return 0;
    volatile u32 frame[64];
    frame[depth % 64] = depth;
    const u32 deeper = recurse(depth + 1);
    frame[(depth + 1) % 64] = deeper;
    return frame[(depth + 3) % 64];
}

}  // namespace

int main(void) {
    std::printf("bsp check: start-up done\n");
    report_environment();
    check_heap();
    std::printf("bsp check: send a letter\n");
    const char letter = read_console_letter();
    std::printf("bsp check: case %c\n", letter);
    switch (letter) {
        case 'd':
            std::printf("value %u\n", static_cast<unsigned>(read_null_page()));
            break;
        case 'u':
            undefined_instruction();
            break;
        case 'p':
            call_null();
            break;
        case 's':
            std::printf("depth %u\n", static_cast<unsigned>(recurse(0)));
            break;
        case 'a':
            Xil_AssertNonvoid(letter != 'a');
            break;
        case 'r':
            return 3;
        default:
            std::printf("unknown case\n");
            break;
    }
    std::printf("bsp check: case returned\n");
    return 0;
}
