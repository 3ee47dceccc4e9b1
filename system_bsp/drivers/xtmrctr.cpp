// AXI timer driver on Xil_In32/Xil_Out32, the same code on the board and on the simulated board.
#include "xtmrctr.h"

#include "xil_assert.h"
#include "xil_io.h"
#include "xparameters.h"

namespace {

// Per counter n, at 0x10 n: control/status, load, count.
constexpr u32 TCSR_OFFSET = 0x00;
constexpr u32 TLR_OFFSET = 0x04;
constexpr u32 TCR_OFFSET = 0x08;
constexpr u32 COUNTER_STRIDE = 0x10;
constexpr u32 CSR_LOAD = 0x020;       // count := load register, held while set
constexpr u32 CSR_ENABLE = 0x080;     // run
constexpr u32 CSR_INTERRUPT = 0x100;  // roll-over flag, write 1 to clear

XTmrCtr_Config configs[XPAR_XTMRCTR_NUM_INSTANCES] = {
    {XPAR_AXI_TIMER_0_DEVICE_ID, XPAR_AXI_TIMER_0_BASEADDR, XPAR_AXI_TIMER_0_CLOCK_FREQ_HZ},
};

UINTPTR counter_base(const XTmrCtr* InstancePtr, u8 TmrCtrNumber) {
    return InstancePtr->Config.BaseAddress + TmrCtrNumber * COUNTER_STRIDE;
}

void check(const XTmrCtr* InstancePtr, u8 TmrCtrNumber) {
    Xil_AssertVoid(InstancePtr != nullptr);
    Xil_AssertVoid(InstancePtr->IsReady == XIL_COMPONENT_IS_READY);
    Xil_AssertVoid(TmrCtrNumber < XTC_DEVICE_TIMER_COUNT);
}

}  // namespace

XTmrCtr_Config* XTmrCtr_LookupConfig(u16 DeviceId) {
    for (XTmrCtr_Config& c : configs)
        if (c.DeviceId == DeviceId) return &c;
    return nullptr;
}

s32 XTmrCtr_Initialize(XTmrCtr* InstancePtr, u16 DeviceId) {
    Xil_AssertNonvoid(InstancePtr != nullptr);
    const XTmrCtr_Config* config = XTmrCtr_LookupConfig(DeviceId);
    if (config == nullptr) return XST_DEVICE_NOT_FOUND;
    InstancePtr->Config = *config;
    for (u8 n = 0; n < XTC_DEVICE_TIMER_COUNT; n++) {
        const UINTPTR base = counter_base(InstancePtr, n);
        // Stopped, flag cleared, count loaded with 0 and the load released again.
        Xil_Out32(base + TLR_OFFSET, 0);
        Xil_Out32(base + TCSR_OFFSET, CSR_INTERRUPT | CSR_LOAD);
        Xil_Out32(base + TCSR_OFFSET, 0);
    }
    InstancePtr->IsReady = XIL_COMPONENT_IS_READY;
    return XST_SUCCESS;
}

void XTmrCtr_Reset(XTmrCtr* InstancePtr, u8 TmrCtrNumber) {
    check(InstancePtr, TmrCtrNumber);
    const UINTPTR base = counter_base(InstancePtr, TmrCtrNumber);
    // The flag bit is written as 0 throughout so that a pending roll-over flag survives.
    const u32 csr = Xil_In32(base + TCSR_OFFSET) & ~CSR_INTERRUPT;
    Xil_Out32(base + TLR_OFFSET, 0);
    Xil_Out32(base + TCSR_OFFSET, csr | CSR_LOAD);
    // The load holds the count while set: release it, or the counter would never move.
    Xil_Out32(base + TCSR_OFFSET, csr & ~CSR_LOAD);
}

void XTmrCtr_Start(XTmrCtr* InstancePtr, u8 TmrCtrNumber) {
    check(InstancePtr, TmrCtrNumber);
    const UINTPTR base = counter_base(InstancePtr, TmrCtrNumber);
    const u32 csr = Xil_In32(base + TCSR_OFFSET) & ~(CSR_INTERRUPT | CSR_LOAD);
    Xil_Out32(base + TCSR_OFFSET, csr | CSR_ENABLE);
}

void XTmrCtr_Stop(XTmrCtr* InstancePtr, u8 TmrCtrNumber) {
    check(InstancePtr, TmrCtrNumber);
    const UINTPTR base = counter_base(InstancePtr, TmrCtrNumber);
    const u32 csr = Xil_In32(base + TCSR_OFFSET) & ~(CSR_INTERRUPT | CSR_ENABLE);
    Xil_Out32(base + TCSR_OFFSET, csr);
}

u32 XTmrCtr_GetValue(XTmrCtr* InstancePtr, u8 TmrCtrNumber) {
    Xil_AssertNonvoid(InstancePtr != nullptr);
    Xil_AssertNonvoid(InstancePtr->IsReady == XIL_COMPONENT_IS_READY);
    Xil_AssertNonvoid(TmrCtrNumber < XTC_DEVICE_TIMER_COUNT);
    return Xil_In32(counter_base(InstancePtr, TmrCtrNumber) + TCR_OFFSET);
}
