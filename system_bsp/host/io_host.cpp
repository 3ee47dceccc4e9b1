// Host side of register access: every Xil_In32/Xil_Out32 of the drivers and the firmware goes to
// the simulated bus.
#include "sim/board/board.h"
#include "xil_io.h"

namespace {

// The argument cut to 32 bits in its own register, opaque to the optimiser. Without it GCC keeps
// a second, zero-extended copy of each argument for the bus's out-of-line ways: one or two more
// instructions on every access, including the plain ones.
std::uint32_t settled(std::uint64_t v) {
    auto w = static_cast<std::uint32_t>(v);
    asm("" : "+r"(w));
    return w;
}

}  // namespace

u32 Xil_In32(UINTPTR addr) { return sim::boardBus().read(settled(addr)); }

void Xil_Out32(UINTPTR addr, u32 value) { sim::boardBus().write(settled(addr), settled(value)); }
