// GPIO driver on Xil_In32/Xil_Out32, the same code on the board and on the simulated board.
#include "xgpiops.h"

#include "xil_assert.h"
#include "xil_io.h"
#include "xparameters.h"

namespace {

// Register layout: MASK_DATA_n_LSW/MSW at 8n / 8n+4, DATA_n_RO at 0x60+4n, DIRM_n and OEN_n at
// 0x204+0x40n and 0x208+0x40n.
constexpr u32 MASK_DATA_OFFSET = 0x000;
constexpr u32 DATA_RO_OFFSET = 0x060;
constexpr u32 DIRM_OFFSET = 0x204;
constexpr u32 OEN_OFFSET = 0x208;
constexpr u32 BANK_STRIDE = 0x40;
constexpr u32 PIN_COUNT = 118;
// First pin of each bank and one past the last bank.
constexpr u32 BANK_FIRST_PIN[] = {0, 32, 54, 86, 118};

XGpioPs_Config configs[XPAR_XGPIOPS_NUM_INSTANCES] = {
    {XPAR_PS7_GPIO_0_DEVICE_ID, XPAR_PS7_GPIO_0_BASEADDR},
};

void locate(u32 Pin, u32* bank, u32* bit) {
    u32 b = 0;
    while (Pin >= BANK_FIRST_PIN[b + 1]) b++;
    *bank = b;
    *bit = Pin - BANK_FIRST_PIN[b];
}

void set_bit(UINTPTR addr, u32 bit, u32 on) {
    u32 v = Xil_In32(addr);
    if (on) {
        v |= 1U << bit;
    } else {
        v &= ~(1U << bit);
    }
    Xil_Out32(addr, v);
}

}  // namespace

XGpioPs_Config* XGpioPs_LookupConfig(u16 DeviceId) {
    for (XGpioPs_Config& c : configs)
        if (c.DeviceId == DeviceId) return &c;
    return nullptr;
}

s32 XGpioPs_CfgInitialize(XGpioPs* InstancePtr, const XGpioPs_Config* ConfigPtr,
                          UINTPTR EffectiveAddr) {
    Xil_AssertNonvoid(InstancePtr != nullptr);
    Xil_AssertNonvoid(ConfigPtr != nullptr);
    InstancePtr->GpioConfig.DeviceId = ConfigPtr->DeviceId;
    InstancePtr->GpioConfig.BaseAddress = EffectiveAddr;
    InstancePtr->IsReady = XIL_COMPONENT_IS_READY;
    return XST_SUCCESS;
}

void XGpioPs_SetDirectionPin(const XGpioPs* InstancePtr, u32 Pin, u32 Direction) {
    Xil_AssertVoid(InstancePtr != nullptr);
    Xil_AssertVoid(InstancePtr->IsReady == XIL_COMPONENT_IS_READY);
    Xil_AssertVoid(Pin < PIN_COUNT);
    Xil_AssertVoid(Direction <= 1);
    u32 bank, bit;
    locate(Pin, &bank, &bit);
    const UINTPTR base = InstancePtr->GpioConfig.BaseAddress + bank * BANK_STRIDE;
    // A pin drives its pad only with both its direction and its output driver on, and callers
    // rely on an output pin driving: the two always go together here.
    if (Direction) {
        set_bit(base + DIRM_OFFSET, bit, 1);
        set_bit(base + OEN_OFFSET, bit, 1);
    } else {
        set_bit(base + OEN_OFFSET, bit, 0);
        set_bit(base + DIRM_OFFSET, bit, 0);
    }
}

void XGpioPs_WritePin(const XGpioPs* InstancePtr, u32 Pin, u32 Data) {
    Xil_AssertVoid(InstancePtr != nullptr);
    Xil_AssertVoid(InstancePtr->IsReady == XIL_COMPONENT_IS_READY);
    Xil_AssertVoid(Pin < PIN_COUNT);
    u32 bank, bit;
    locate(Pin, &bank, &bit);
    // One store through the masked register: every pin of the half-bank but this one is
    // protected, so no read-modify-write can race with anything else on the bank.
    const u32 half = bit / 16;
    const u32 shift = bit % 16;
    const u32 value = (~(1U << (shift + 16)) & 0xFFFF0000U) | ((Data & 1U) << shift);
    Xil_Out32(InstancePtr->GpioConfig.BaseAddress + MASK_DATA_OFFSET + bank * 8 + half * 4, value);
}

u32 XGpioPs_ReadPin(const XGpioPs* InstancePtr, u32 Pin) {
    Xil_AssertNonvoid(InstancePtr != nullptr);
    Xil_AssertNonvoid(InstancePtr->IsReady == XIL_COMPONENT_IS_READY);
    Xil_AssertNonvoid(Pin < PIN_COUNT);
    u32 bank, bit;
    locate(Pin, &bank, &bit);
    return (Xil_In32(InstancePtr->GpioConfig.BaseAddress + DATA_RO_OFFSET + bank * 4) >> bit) & 1U;
}
