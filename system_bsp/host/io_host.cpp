// Host side of register access: every Xil_In32/Xil_Out32 of the drivers and the firmware goes to
// the simulated bus.
#include "sim/board/board.h"
#include "xil_io.h"

u32 Xil_In32(UINTPTR addr) { return sim::boardBus().read(static_cast<std::uint32_t>(addr)); }

void Xil_Out32(UINTPTR addr, u32 value) {
    sim::boardBus().write(static_cast<std::uint32_t>(addr), value);
}
