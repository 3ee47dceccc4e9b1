// Reports of the exceptions the firmware never expects (aborts, undefined instructions, SVC, IRQ,
// FIQ): what happened, where, and the interrupted mode's stack and link registers; then a stop.
#include "board.h"

namespace {

// Order as the kind numbers in start.S.
enum fault_kind : u32 {
    FAULT_UNDEFINED = 0,
    FAULT_SVC,
    FAULT_PREFETCH_ABORT,
    FAULT_DATA_ABORT,
    FAULT_UNUSED_VECTOR,
    FAULT_IRQ,
    FAULT_FIQ,
};

constexpr const char* fault_names[] = {
    "undefined instruction", "supervisor call", "prefetch abort", "data abort",
    "reserved vector", "interrupt (IRQ)", "fast interrupt (FIQ)",
};

constexpr u32 PSR_T = 1u << 5;

// Set on the first report: a fault inside the report itself stops without a second one.
volatile bool reporting = false;

// A Thumb-2 instruction is 32 bits when its first halfword starts 0b11101, 0b11110 or 0b11111.
bool thumb_wide(u32 first_halfword) { return (first_halfword >> 11) >= 0x1D; }

void field(const char* name, u32 value) {
    board_console_puts(name);
    board_console_hex(value);
}

}  // namespace

// Saved by the entry stubs of start.S, which rely on this layout.
struct fault_frame {
    u32 r[13];
    u32 sp, lr, pc, psr, far, fsr, kind;
};
static_assert(sizeof(fault_frame) == 80, "start.S builds this frame with fixed offsets");
static_assert(__builtin_offsetof(fault_frame, sp) == 52 && __builtin_offsetof(fault_frame, kind) == 76);

extern "C" [[noreturn]] void quad_fault_report(fault_frame* f) {
    if (reporting) board_halt();
    reporting = true;

    u32 pc = f->pc;
    if (f->kind == FAULT_UNDEFINED && (f->psr & PSR_T) != 0) {
        // The stub took lr - 4; in Thumb state lr is the next instruction, 2 or 4 bytes on.
        const u32 narrow_start = pc + 2;
        u16 first;
        __builtin_memcpy(&first, reinterpret_cast<const void*>(static_cast<UINTPTR>(pc)), sizeof first);
        if (!thumb_wide(first)) pc = narrow_start;
    }
    const u32 kind = f->kind < sizeof fault_names / sizeof fault_names[0] ? f->kind : FAULT_UNUSED_VECTOR;

    board_console_ensure();
    board_console_puts("\r\nEXCEPTION: ");
    board_console_puts(fault_names[kind]);
    field(" at pc ", pc);
    if (kind == FAULT_DATA_ABORT) {
        field(", DFAR ", f->far);
        field(", DFSR ", f->fsr);
    } else if (kind == FAULT_PREFETCH_ABORT) {
        field(", IFAR ", f->far);
        field(", IFSR ", f->fsr);
    }
    board_console_puts("\r\n");
    field("  lr ", f->lr);
    field(" sp ", f->sp);
    field(" psr ", f->psr);
    board_console_puts("\r\n");
    for (int i = 0; i < 13; i++) {
        board_console_puts(i % 4 == 0 ? "  " : " ");
        board_console_putc('r');
        board_console_dec(static_cast<u32>(i));
        board_console_putc(' ');
        board_console_hex(f->r[i]);
        if (i % 4 == 3 || i == 12) board_console_puts("\r\n");
    }
    board_console_puts("Stopped.\r\n");
    board_console_drain();
    board_halt();
}
