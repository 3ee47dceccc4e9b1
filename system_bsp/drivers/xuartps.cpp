// Polled Cadence UART driver: configuration table, careful initialisation, the driver's own rate
// setting (up to 115200 baud), byte and buffer transfers. The same code runs on the board and on
// the simulated bus.
#include "xuartps.h"

#include "xil_assert.h"
#include "xparameters.h"

namespace {

XUartPs_Config configTable[XPAR_XUARTPS_NUM_INSTANCES] = {
    {XPAR_PS7_UART_0_DEVICE_ID, XPAR_PS7_UART_0_BASEADDR, XPAR_PS7_UART_0_UART_CLK_FREQ_HZ, 0},
    {XPAR_PS7_UART_1_DEVICE_ID, XPAR_PS7_UART_1_BASEADDR, XPAR_PS7_UART_1_UART_CLK_FREQ_HZ, 0},
};

// The soft resets clear themselves within a few clock cycles of the reference clock.
constexpr u32 kResetMaxPolls = 1000;

struct Divisors {
    u32 brgr;
    u32 bauddiv;
};

// The divisor pair that comes closest to `baud` from `clock`, ties going to the smaller BAUDDIV.
// false when none comes within XUARTPS_MAX_BAUD_ERROR_RATE percent. Products are formed in 64
// bits so that high rates cannot wrap; pairs whose BRGR is 0 or does not fit the 16-bit register
// cannot be programmed and are skipped.
bool chooseDivisors(u32 clock, u32 baud, Divisors* out) {
    u64 bestError = 0xFFFFFFFFU;
    Divisors best = {0, 0};
    for (u32 bauddiv = 4; bauddiv < 255; bauddiv++) {
        const u64 brgr = clock / (static_cast<u64>(baud) * (bauddiv + 1));
        if (brgr == 0 || brgr > 0xFFFFU) continue;
        const u64 achieved = clock / (brgr * (bauddiv + 1));
        const u64 error = achieved > baud ? achieved - baud : baud - achieved;
        if (error < bestError) {
            bestError = error;
            best = {static_cast<u32>(brgr), bauddiv};
        }
    }
    if (best.brgr == 0) return false;
    if (bestError * 100 / baud > XUARTPS_MAX_BAUD_ERROR_RATE) return false;
    *out = best;
    return true;
}

// Programs a rate known to be reachable; both paths stay disabled while the divisors change.
void writeDivisors(UINTPTR base, const Divisors& d) {
    const u32 cr = XUartPs_ReadReg(base, XUARTPS_CR_OFFSET);
    XUartPs_WriteReg(base, XUARTPS_CR_OFFSET,
                     (cr & ~XUARTPS_CR_EN_DIS_MASK) | XUARTPS_CR_TX_DIS | XUARTPS_CR_RX_DIS);
    XUartPs_WriteReg(base, XUARTPS_BAUDGEN_OFFSET, d.brgr);
    XUartPs_WriteReg(base, XUARTPS_BAUDDIV_OFFSET, d.bauddiv);
    XUartPs_WriteReg(base, XUARTPS_CR_OFFSET,
                     (cr & ~XUARTPS_CR_EN_DIS_MASK) | XUARTPS_CR_TX_EN | XUARTPS_CR_RX_EN);
}

// Soft-resets both data paths (emptying the FIFOs) and waits for the bits to clear themselves.
bool resetPaths(UINTPTR base) {
    XUartPs_WriteReg(
        base, XUARTPS_CR_OFFSET,
        XUartPs_ReadReg(base, XUARTPS_CR_OFFSET) | XUARTPS_CR_TXRST | XUARTPS_CR_RXRST);
    for (u32 polls = 0; polls < kResetMaxPolls; polls++) {
        if ((XUartPs_ReadReg(base, XUARTPS_CR_OFFSET) & (XUARTPS_CR_TXRST | XUARTPS_CR_RXRST)) ==
            0) {
            return true;
        }
    }
    return false;
}

s32 setRate(XUartPs* InstancePtr, u32 BaudRate, Divisors* chosen) {
    if (BaudRate > XUARTPS_MAX_RATE) return XST_UART_BAUD_ERROR;
    if (static_cast<u64>(BaudRate) * 2 > InstancePtr->Config.InputClockHz)
        return XST_UART_BAUD_ERROR;
    const UINTPTR base = InstancePtr->Config.BaseAddress;
    u32 clock = InstancePtr->Config.InputClockHz;
    if (XUartPs_ReadReg(base, XUARTPS_MR_OFFSET) & XUARTPS_MR_CLKSEL) clock /= 8;
    Divisors d;
    if (!chooseDivisors(clock, BaudRate, &d)) return XST_UART_BAUD_ERROR;
    writeDivisors(base, d);
    InstancePtr->BaudRate = BaudRate;
    *chosen = d;
    return XST_SUCCESS;
}

}  // namespace

XUartPs_Config* XUartPs_LookupConfig(u16 DeviceId) {
    for (u32 i = 0; i < XPAR_XUARTPS_NUM_INSTANCES; i++) {
        if (configTable[i].DeviceId == DeviceId) return &configTable[i];
    }
    return nullptr;
}

s32 XUartPs_SetBaudRate(XUartPs* InstancePtr, u32 BaudRate) {
    Xil_AssertNonvoid(InstancePtr != nullptr);
    Xil_AssertNonvoid(InstancePtr->IsReady == XIL_COMPONENT_IS_READY);
    Xil_AssertNonvoid(BaudRate >= XUARTPS_MIN_RATE);
    Divisors d;
    return setRate(InstancePtr, BaudRate, &d);
}

s32 XUartPs_CfgInitialize(XUartPs* InstancePtr, XUartPs_Config* Config, UINTPTR EffectiveAddr) {
    Xil_AssertNonvoid(InstancePtr != nullptr);
    Xil_AssertNonvoid(Config != nullptr);

    InstancePtr->IsReady = 0;
    InstancePtr->Config = *Config;
    InstancePtr->Config.BaseAddress = EffectiveAddr;
    InstancePtr->InputClockHz = Config->InputClockHz;
    InstancePtr->BaudRate = 0;
    const UINTPTR base = EffectiveAddr;

    // Quiet the device first: no interrupt may fire, neither path may run, and nothing stale may
    // go out once the rate routine enables the paths again.
    XUartPs_WriteReg(base, XUARTPS_IDR_OFFSET, XUARTPS_IXR_MASK);
    const u32 cr = XUartPs_ReadReg(base, XUARTPS_CR_OFFSET);
    XUartPs_WriteReg(base, XUARTPS_CR_OFFSET,
                     (cr & ~XUARTPS_CR_EN_DIS_MASK) | XUARTPS_CR_TX_DIS | XUARTPS_CR_RX_DIS);
    if (!resetPaths(base)) return XST_FAILURE;

    const u32 mode = XUARTPS_MR_CHMODE_NORM | XUARTPS_MR_STOPMODE_1_BIT | XUARTPS_MR_PARITY_NONE |
                     XUARTPS_MR_CHARLEN_8_BIT;
    XUartPs_WriteReg(base, XUARTPS_MR_OFFSET, mode);
    XUartPs_WriteReg(base, XUARTPS_RXTOUT_OFFSET, 0);

    InstancePtr->IsReady = XIL_COMPONENT_IS_READY;
    Divisors d;
    if (setRate(InstancePtr, XUARTPS_DFT_BAUDRATE, &d) != XST_SUCCESS) {
        InstancePtr->IsReady = 0;
        return XST_FAILURE;
    }

    // A device that is absent, unclocked or held in reset does not keep what was written to it.
    if (XUartPs_ReadReg(base, XUARTPS_MR_OFFSET) != mode ||
        XUartPs_ReadReg(base, XUARTPS_BAUDGEN_OFFSET) != d.brgr ||
        XUartPs_ReadReg(base, XUARTPS_BAUDDIV_OFFSET) != d.bauddiv) {
        InstancePtr->IsReady = 0;
        return XST_FAILURE;
    }

    // Both data paths restart after the divisors changed.
    if (!resetPaths(base)) {
        InstancePtr->IsReady = 0;
        return XST_FAILURE;
    }
    XUartPs_WriteReg(base, XUARTPS_CR_OFFSET,
                     XUARTPS_CR_STOPBRK | XUARTPS_CR_TX_EN | XUARTPS_CR_RX_EN);
    XUartPs_WriteReg(base, XUARTPS_ISR_OFFSET, XUARTPS_IXR_MASK);
    return XST_SUCCESS;
}

void XUartPs_SendByte(UINTPTR BaseAddress, u8 Data) {
    // One character at the slowest supported rate (110 baud, 12-bit frame) lasts 109 ms; the
    // bound allows 0.4 s of 50 ns polls, more than any real drain of one FIFO slot needs.
    u32 polls = 0;
    while (XUartPs_ReadReg(BaseAddress, XUARTPS_SR_OFFSET) & XUARTPS_SR_TXFULL) {
        if (++polls >= XUARTPS_SEND_BYTE_MAX_POLLS) return;
    }
    XUartPs_WriteReg(BaseAddress, XUARTPS_FIFO_OFFSET, Data);
}

u8 XUartPs_RecvByte(UINTPTR BaseAddress) {
    while (XUartPs_ReadReg(BaseAddress, XUARTPS_SR_OFFSET) & XUARTPS_SR_RXEMPTY) {
    }
    return static_cast<u8>(XUartPs_ReadReg(BaseAddress, XUARTPS_FIFO_OFFSET));
}

// Room the transmit FIFO is known to have from one status read, so a buffer goes in as bursts
// rather than one status read per byte. Empty: all of it. Below the trigger level (TTRIG clear):
// at least depth - TXWM + 1; one fewer is taken, so that a trigger that counted "above" rather than
// "at or above" would still not overflow. At or above the trigger: nothing, so the FIFO drains to
// the trigger level and is refilled in one burst while the characters still in it keep the line
// busy (32 characters last about 350 us at 921600 baud, a burst of writes a few us). A trigger
// level of 0 bounds nothing: then one byte when the FIFO is not full.
static u32 transmitRoom(UINTPTR base) {
    const u32 sr = XUartPs_ReadReg(base, XUARTPS_SR_OFFSET);
    if (sr & XUARTPS_SR_TXEMPTY) return XUARTPS_FIFO_DEPTH;
    if (sr & XUARTPS_SR_TTRIG) return 0;
    const u32 trigger = XUartPs_ReadReg(base, XUARTPS_TXWM_OFFSET) & XUARTPS_TXWM_MASK;
    if (trigger != 0) return XUARTPS_FIFO_DEPTH - trigger;
    return (sr & XUARTPS_SR_TXFULL) ? 0 : 1;
}

u32 XUartPs_Send(XUartPs* InstancePtr, u8* BufferPtr, u32 NumBytes) {
    Xil_AssertNonvoid(InstancePtr != nullptr);
    Xil_AssertNonvoid(InstancePtr->IsReady == XIL_COMPONENT_IS_READY);
    Xil_AssertNonvoid(BufferPtr != nullptr || NumBytes == 0);
    if (NumBytes == 0) return 0;
    const UINTPTR base = InstancePtr->Config.BaseAddress;
    const u32 room = transmitRoom(base);
    const u32 take = room < NumBytes ? room : NumBytes;
    for (u32 i = 0; i < take; i++) XUartPs_WriteReg(base, XUARTPS_FIFO_OFFSET, BufferPtr[i]);
    return take;
}

u32 XUartPs_Recv(XUartPs* InstancePtr, u8* BufferPtr, u32 NumBytes) {
    Xil_AssertNonvoid(InstancePtr != nullptr);
    Xil_AssertNonvoid(InstancePtr->IsReady == XIL_COMPONENT_IS_READY);
    Xil_AssertNonvoid(BufferPtr != nullptr || NumBytes == 0);
    const UINTPTR base = InstancePtr->Config.BaseAddress;
    u32 received = 0;
    while (received < NumBytes &&
           !(XUartPs_ReadReg(base, XUARTPS_SR_OFFSET) & XUARTPS_SR_RXEMPTY)) {
        BufferPtr[received] = static_cast<u8>(XUartPs_ReadReg(base, XUARTPS_FIFO_OFFSET));
        received++;
    }
    return received;
}

u32 XUartPs_IsSending(XUartPs* InstancePtr) {
    Xil_AssertNonvoid(InstancePtr != nullptr);
    const u32 sr = XUartPs_ReadReg(InstancePtr->Config.BaseAddress, XUARTPS_SR_OFFSET);
    return ((sr & XUARTPS_SR_TACTIVE) != 0 || (sr & XUARTPS_SR_TXEMPTY) == 0) ? 1U : 0U;
}

u32 XUartPs_IsReceiveData(UINTPTR BaseAddress) {
    return (XUartPs_ReadReg(BaseAddress, XUARTPS_SR_OFFSET) & XUARTPS_SR_RXEMPTY) == 0 ? 1U : 0U;
}
