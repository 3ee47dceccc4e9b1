// The flat translation table of the CPU0 image (virtual = physical, 1 MB sections) and the switch
// that turns the MMU, the L1 caches and branch prediction on.
#include "board.h"

namespace {

// Short-descriptor section entry fields.
constexpr u32 SECTION = 0x2;
constexpr u32 B = 1u << 2;
constexpr u32 C = 1u << 3;
constexpr u32 XN = 1u << 4;
constexpr u32 AP_FULL = 3u << 10;  // read/write at every privilege level (domain 0 is a client)
constexpr u32 TEX_1 = 1u << 12;

// Normal memory, inner and outer write-back write-allocate, not shared (one core).
constexpr u32 NORMAL_WB = SECTION | AP_FULL | TEX_1 | C | B;
// Shareable device: accesses in program order, writes may be buffered, never cached.
constexpr u32 DEVICE = SECTION | AP_FULL | B | XN;
// Strongly ordered: every access completes before the next; used for the logic's own cores,
// whose bus behaviour is the design's, not the chip's.
constexpr u32 STRONGLY_ORDERED = SECTION | AP_FULL | XN;
// No entry: any access is a translation fault, reported by the abort handlers.
constexpr u32 FAULT = 0;

struct Region {
    u32 first_mb;
    u32 last_mb;
    u32 attributes;
};

// Address map of the Zynq-7000 as CPU0 sees it. Reserved holes stay unmapped, so a stray pointer
// faults instead of reading zeros.
constexpr Region regions[] = {
    {0x000, 0x000, FAULT},             // boot loader's OCM / low DDR; also catches null pointers
    {0x001, 0x3FF, NORMAL_WB},         // DDR
    {0x400, 0xBFF, STRONGLY_ORDERED},  // programmable logic, M_AXI_GP0 and GP1
    {0xC00, 0xDFF, FAULT},
    {0xE00, 0xE02, DEVICE},            // I/O peripherals: UART, I2C, GPIO, ...
    {0xE03, 0xE0F, FAULT},
    {0xE10, 0xE5F, DEVICE},            // static memory controller
    {0xE60, 0xF7F, FAULT},
    {0xF80, 0xF8F, DEVICE},            // SLCR, PS system registers, CPU private region
    {0xF90, 0xFBF, FAULT},
    {0xFC0, 0xFDF, DEVICE},            // Quad-SPI linear window
    {0xFE0, 0xFFE, FAULT},
    {0xFFF, 0xFFF, NORMAL_WB},         // OCM mapped high
};

constexpr bool regions_cover_every_megabyte() {
    u32 next = 0;
    for (const Region& r : regions) {
        if (r.first_mb != next || r.last_mb < r.first_mb) return false;
        next = r.last_mb + 1;
    }
    return next == 4096;
}
static_assert(regions_cover_every_megabyte(), "the address map must cover 4 GB once, in order");

inline void write_sctlr(u32 v) { asm volatile("mcr p15, 0, %0, c1, c0, 0\n isb" ::"r"(v) : "memory"); }
inline u32 read_sctlr() {
    u32 v;
    asm volatile("mrc p15, 0, %0, c1, c0, 0" : "=r"(v));
    return v;
}

}  // namespace

extern "C" void quad_mmu_enable(void) {
    u32* table = __mmu_table;
    for (const Region& r : regions)
        for (u32 mb = r.first_mb; mb <= r.last_mb; mb++)
            table[mb] = r.attributes == FAULT ? FAULT : (mb << 20) | r.attributes;
    const u32 guard_first = reinterpret_cast<UINTPTR>(__stack_guard_start) >> 20;
    const u32 guard_end = reinterpret_cast<UINTPTR>(__stack_guard_end) >> 20;
    for (u32 mb = guard_first; mb < guard_end; mb++) table[mb] = FAULT;

    // Table walks through the inner and outer write-back caches (IRGN 01, RGN 01).
    const u32 ttbr0 = reinterpret_cast<UINTPTR>(table) | (1u << 6) | (1u << 3);
    asm volatile(
        "dsb\n"
        "mcr p15, 0, %0, c2, c0, 0\n"    // TTBR0
        "mcr p15, 0, %1, c2, c0, 2\n"    // TTBCR: TTBR0 only, 4 GB
        "mcr p15, 0, %2, c3, c0, 0\n"    // DACR: domain 0 client, the rest no access
        "mcr p15, 0, %1, c8, c7, 0\n"    // TLBIALL
        "mcr p15, 0, %1, c7, c5, 6\n"    // BPIALL
        "dsb\n"
        "isb\n" ::"r"(ttbr0),
        "r"(0u), "r"(1u)
        : "memory");

    constexpr u32 M = 1u << 0, A = 1u << 1, DC = 1u << 2, Z = 1u << 11, IC = 1u << 12;
    constexpr u32 TRE = 1u << 28, AFE = 1u << 29, TE = 1u << 30;
    u32 sctlr = read_sctlr();
    sctlr &= ~(A | TRE | AFE | TE);  // unaligned normal accesses allowed, as the compiler assumes
    sctlr |= M | DC | Z | IC;
    write_sctlr(sctlr);
}
