// Polled master driver for the Cadence I2C controller: set-up, SCL divisors, and complete write
// and read transfers, each ending with STOP. Every wait has a deadline measured on the global
// timer in SCL bit times, so a controller or bus that stops answering cannot hang the caller.
#include "xiicps.h"

#include "xil_assert.h"
#include "xparameters.h"
#include "xtime_l.h"

namespace {

XIicPs_Config configs[XPAR_XIICPS_NUM_INSTANCES] = {
    {XPAR_PS7_I2C_0_DEVICE_ID, XPAR_PS7_I2C_0_BASEADDR, XPAR_PS7_I2C_0_I2C_CLK_FREQ_HZ},
};

// Bounds, in SCL bit times at the divisors in use (see docs/imu.md):
// - the bus must be free (a previous STOP finished) within kBusFreeBits;
// - a transfer of n data bytes must end within twice its own length on the wire,
//   START + 9 (n + 1) + STOP bits, plus kTransferSlackBits.
constexpr u32 kBusFreeBits = 16;
constexpr u32 kTransferSlackBits = 64;
// The global timer is read once every kPollsPerTimeCheck polls: cheap, and a run of identical
// polls lets a simulated bus skip to its next event.
constexpr u32 kPollsPerTimeCheck = 16;
// Should the global timer not be running, a wait also ends after as many polls as the bound
// holds periods of kMinPollNs; no register read on this bus is faster, so this never cuts a
// wait shorter than its bound.
constexpr u64 kMinPollNs = 20;

constexpr u32 kDivisorMask = XIICPS_CR_DIV_A_MASK | XIICPS_CR_DIV_B_MASK;
constexpr u32 kSendErrors =
    XIICPS_IXR_NACK_MASK | XIICPS_IXR_ARB_LOST_MASK | XIICPS_IXR_TO_MASK | XIICPS_IXR_TX_OVR_MASK;
constexpr u32 kRecvErrors = XIICPS_IXR_NACK_MASK | XIICPS_IXR_ARB_LOST_MASK | XIICPS_IXR_TO_MASK |
                            XIICPS_IXR_RX_OVR_MASK | XIICPS_IXR_RX_UNF_MASK;

u32 divisorProduct(u32 cr) {
    const u32 divA = (cr & XIICPS_CR_DIV_A_MASK) >> XIICPS_CR_DIV_A_SHIFT;
    const u32 divB = (cr & XIICPS_CR_DIV_B_MASK) >> XIICPS_CR_DIV_B_SHIFT;
    return (divA + 1U) * (divB + 1U);
}

u32 wireBits(u32 bytes) { return 1U + 9U * (bytes + 1U) + 1U; }

struct Deadline {
    XTime end;
    u64 maxPolls;
    u64 polls;
};

Deadline deadlineAfter(const XIicPs* inst, u32 cr, u32 bits) {
    // One SCL period is 22 (DIV_A + 1)(DIV_B + 1) input clocks; rounded up to whole timer counts.
    const u64 inputClocks = static_cast<u64>(bits) * 22U * divisorProduct(cr);
    const u64 hz = inst->Config.InputClockHz;
    const u64 counts = (inputClocks * COUNTS_PER_SECOND + hz - 1U) / hz;
    const u64 ns = (inputClocks * 1000000000ULL + hz - 1U) / hz;
    XTime now = 0;
    XTime_GetTime(&now);
    return Deadline{now + counts, (ns + kMinPollNs - 1U) / kMinPollNs, 0U};
}

bool expired(Deadline* d) {
    if (++d->polls >= d->maxPolls) return true;
    if (d->polls % kPollsPerTimeCheck != 0U) return false;
    XTime now = 0;
    XTime_GetTime(&now);
    return now >= d->end;
}

bool waitBusFree(const XIicPs* inst) {
    const UINTPTR base = inst->Config.BaseAddress;
    Deadline d = deadlineAfter(inst, XIicPs_ReadReg(base, XIICPS_CR_OFFSET), kBusFreeBits);
    while (XIicPs_ReadReg(base, XIICPS_SR_OFFSET) & XIICPS_SR_BA_MASK) {
        if (expired(&d)) return false;
    }
    return true;
}

void clearInterrupts(UINTPTR base) {
    XIicPs_WriteReg(base, XIICPS_ISR_OFFSET, XIicPs_ReadReg(base, XIICPS_ISR_OFFSET));
}

// Drops what is queued and lets go of the bus, so that the next transfer starts clean.
void abortTransfer(UINTPTR base) {
    const u32 cr = XIicPs_ReadReg(base, XIICPS_CR_OFFSET);
    XIicPs_WriteReg(base, XIICPS_CR_OFFSET, (cr & ~XIICPS_CR_HOLD_MASK) | XIICPS_CR_CLR_FIFO_MASK);
    clearInterrupts(base);
}

// Queues as many of the remaining bytes as the transmit FIFO takes.
void fillFifo(UINTPTR base, const u8* msg, s32* sent, s32 count) {
    const u32 queued = XIicPs_ReadReg(base, XIICPS_TRANS_SIZE_OFFSET);
    u32 space = queued < XIICPS_FIFO_DEPTH ? XIICPS_FIFO_DEPTH - queued : 0U;
    while (space > 0U && *sent < count) {
        XIicPs_WriteReg(base, XIICPS_DATA_OFFSET, msg[*sent]);
        ++*sent;
        --space;
    }
}

// The end of a read: ISR until COMP. A receive error, `lost` (the bus let go before every byte
// came) or the deadline aborts the transfer, and the wait fails.
bool awaitRecvComplete(UINTPTR base, Deadline* d, bool lost) {
    for (;;) {
        const u32 isr = XIicPs_ReadReg(base, XIICPS_ISR_OFFSET);
        if ((isr & kRecvErrors) || lost) {
            abortTransfer(base);
            return false;
        }
        if (isr & XIICPS_IXR_COMP_MASK) return true;
        if (expired(d)) {
            abortTransfer(base);
            return false;
        }
    }
}

// A read that fits the receive FIFO (no HOLD): the controller keeps every byte until STOP, so the
// whole transfer is awaited on ISR alone and the FIFO then emptied in one go. Waiting byte by byte
// would cost two status reads and a data read per byte for nothing. The bytes go to the caller's
// buffer only once the read has succeeded: a failed read leaves it as it was.
s32 recvWhole(UINTPTR base, u8* msg, s32 count, Deadline* d) {
    if (!awaitRecvComplete(base, d, false)) return XST_FAILURE;
    u8 bytes[XIICPS_FIFO_DEPTH];
    for (s32 i = 0; i < count; ++i)
        bytes[i] = static_cast<u8>(XIicPs_ReadReg(base, XIICPS_DATA_OFFSET));
    // A byte short (RX_UNF) or one too many (RX_OVF) shows here; both fail the read.
    const u32 isr = XIicPs_ReadReg(base, XIICPS_ISR_OFFSET);
    if (isr & kRecvErrors) {
        abortTransfer(base);
        return XST_FAILURE;
    }
    XIicPs_WriteReg(base, XIICPS_ISR_OFFSET, isr);
    for (s32 i = 0; i < count; ++i) msg[i] = bytes[i];
    return XST_SUCCESS;
}

void assertReady(const XIicPs* inst) {
    Xil_AssertVoid(inst != nullptr);
    Xil_AssertVoid(inst->IsReady == XIL_COMPONENT_IS_READY);
}

}  // namespace

XIicPs_Config* XIicPs_LookupConfig(u16 DeviceId) {
    for (XIicPs_Config& c : configs)
        if (c.DeviceId == DeviceId) return &c;
    return nullptr;
}

s32 XIicPs_CfgInitialize(XIicPs* InstancePtr, XIicPs_Config* ConfigPtr, UINTPTR EffectiveAddr) {
    Xil_AssertNonvoid(InstancePtr != nullptr);
    Xil_AssertNonvoid(ConfigPtr != nullptr);
    InstancePtr->IsReady = 0;
    InstancePtr->Config = *ConfigPtr;
    InstancePtr->Config.BaseAddress = EffectiveAddr;

    // A bus that shows busy before this driver has started any transfer is held by a device
    // (SDA or SCL stuck low): nothing can be sent on it. A controller that is not there at all
    // (an emulator without it) reads 0 and passes; its transfers then time out, and the sensor
    // reads as silent.
    if (XIicPs_ReadReg(EffectiveAddr, XIICPS_SR_OFFSET) & XIICPS_SR_BA_MASK) return XST_FAILURE;

    InstancePtr->IsReady = XIL_COMPONENT_IS_READY;
    return XST_SUCCESS;
}

void XIicPs_Reset(XIicPs* InstancePtr) {
    assertReady(InstancePtr);
    const UINTPTR base = InstancePtr->Config.BaseAddress;
    XIicPs_WriteReg(base, XIICPS_IDR_OFFSET, XIICPS_IXR_ALL_INTR_MASK);
    // HOLD off first, so a held bus gets its STOP; then everything back to zero.
    XIicPs_WriteReg(base, XIICPS_CR_OFFSET, XIICPS_CR_CLR_FIFO_MASK);
    XIicPs_WriteReg(base, XIICPS_TRANS_SIZE_OFFSET, 0U);
    XIicPs_WriteReg(base, XIICPS_ISR_OFFSET, XIICPS_IXR_ALL_INTR_MASK);
    XIicPs_WriteReg(base, XIICPS_TIME_OUT_OFFSET, XIICPS_TIME_OUT_RESET);
    XIicPs_WriteReg(base, XIICPS_CR_OFFSET, 0U);
}

s32 XIicPs_SetSClk(XIicPs* InstancePtr, u32 FsclHz) {
    assertReady(InstancePtr);
    if (FsclHz == 0U || FsclHz > XIICPS_MAX_SCLK_HZ) return XST_INVALID_PARAM;
    // f = f_in / (22 (A + 1)(B + 1)) <= FsclHz  <=>  (A + 1)(B + 1) >= f_in / (22 FsclHz).
    const u64 perScl = 22ULL * FsclHz;
    const u64 fin = InstancePtr->Config.InputClockHz;
    const u64 minProduct = (fin + perScl - 1U) / perScl;
    u32 bestA = 0, bestB1 = 0;
    u64 bestProduct = 0;
    for (u32 a1 = 1; a1 <= 4; ++a1) {
        u64 b1 = (minProduct + a1 - 1U) / a1;
        if (b1 < 1U) b1 = 1U;
        if (b1 > 64U) continue;
        const u64 product = a1 * b1;
        // Smallest product wins: the highest rate. On a tie the larger DIV_A, keeping DIV_B small.
        if (bestProduct == 0U || product <= bestProduct) {
            bestProduct = product;
            bestA = a1 - 1U;
            bestB1 = static_cast<u32>(b1);
        }
    }
    if (bestProduct == 0U) return XST_INVALID_PARAM;
    const UINTPTR base = InstancePtr->Config.BaseAddress;
    const u32 cr = XIicPs_ReadReg(base, XIICPS_CR_OFFSET) & ~kDivisorMask;
    XIicPs_WriteReg(base, XIICPS_CR_OFFSET,
                    cr | (bestA << XIICPS_CR_DIV_A_SHIFT) | ((bestB1 - 1U) << XIICPS_CR_DIV_B_SHIFT));
    return XST_SUCCESS;
}

u32 XIicPs_GetSClk(XIicPs* InstancePtr) {
    assertReady(InstancePtr);
    const u32 cr = XIicPs_ReadReg(InstancePtr->Config.BaseAddress, XIICPS_CR_OFFSET);
    return static_cast<u32>(InstancePtr->Config.InputClockHz / (22ULL * divisorProduct(cr)));
}

s32 XIicPs_MasterSendPolled(XIicPs* InstancePtr, u8* MsgPtr, s32 ByteCount, u16 SlaveAddr) {
    assertReady(InstancePtr);
    Xil_AssertNonvoid(MsgPtr != nullptr || ByteCount == 0);
    if (ByteCount < 0 || SlaveAddr > 0x7FU) return XST_INVALID_PARAM;
    const UINTPTR base = InstancePtr->Config.BaseAddress;
    if (!waitBusFree(InstancePtr)) return XST_IIC_BUS_BUSY;

    // More than a FIFO's worth: HOLD keeps the bus while the FIFO is refilled.
    bool hold = ByteCount > static_cast<s32>(XIICPS_FIFO_DEPTH);
    u32 cr = (XIicPs_ReadReg(base, XIICPS_CR_OFFSET) & kDivisorMask) | XIICPS_CR_MS_MASK |
             XIICPS_CR_NEA_MASK | XIICPS_CR_ACKEN_MASK;
    if (hold) cr |= XIICPS_CR_HOLD_MASK;
    XIicPs_WriteReg(base, XIICPS_CR_OFFSET, cr | XIICPS_CR_CLR_FIFO_MASK);
    clearInterrupts(base);

    Deadline d = deadlineAfter(InstancePtr, cr, 2U * wireBits(static_cast<u32>(ByteCount)) +
                                                    kTransferSlackBits);
    s32 sent = 0;
    fillFifo(base, MsgPtr, &sent, ByteCount);
    XIicPs_WriteReg(base, XIICPS_ADDR_OFFSET, SlaveAddr);

    for (;;) {
        const u32 isr = XIicPs_ReadReg(base, XIICPS_ISR_OFFSET);
        if (isr & kSendErrors) {
            abortTransfer(base);
            return XST_FAILURE;
        }
        if (isr & XIICPS_IXR_COMP_MASK) {
            if (sent == ByteCount && !hold) break;
            // Held with the FIFO drained: queue the next part; let go once the last is queued.
            XIicPs_WriteReg(base, XIICPS_ISR_OFFSET, XIICPS_IXR_COMP_MASK);
            fillFifo(base, MsgPtr, &sent, ByteCount);
            if (sent == ByteCount) {
                cr &= ~XIICPS_CR_HOLD_MASK;
                hold = false;
                XIicPs_WriteReg(base, XIICPS_CR_OFFSET, cr);
            }
            continue;
        }
        if (expired(&d)) {
            abortTransfer(base);
            return XST_FAILURE;
        }
    }
    clearInterrupts(base);
    return XST_SUCCESS;
}

s32 XIicPs_MasterRecvPolled(XIicPs* InstancePtr, u8* MsgPtr, s32 ByteCount, u16 SlaveAddr) {
    assertReady(InstancePtr);
    Xil_AssertNonvoid(MsgPtr != nullptr);
    if (ByteCount < 1 || ByteCount > static_cast<s32>(XIICPS_MAX_TRANSFER_SIZE) || SlaveAddr > 0x7FU)
        return XST_INVALID_PARAM;
    const UINTPTR base = InstancePtr->Config.BaseAddress;
    if (!waitBusFree(InstancePtr)) return XST_IIC_BUS_BUSY;

    bool hold = ByteCount > static_cast<s32>(XIICPS_FIFO_DEPTH);
    u32 cr = (XIicPs_ReadReg(base, XIICPS_CR_OFFSET) & kDivisorMask) | XIICPS_CR_MS_MASK |
             XIICPS_CR_NEA_MASK | XIICPS_CR_ACKEN_MASK | XIICPS_CR_RD_WR_MASK;
    if (hold) cr |= XIICPS_CR_HOLD_MASK;
    XIicPs_WriteReg(base, XIICPS_CR_OFFSET, cr | XIICPS_CR_CLR_FIFO_MASK);
    clearInterrupts(base);
    XIicPs_WriteReg(base, XIICPS_TRANS_SIZE_OFFSET, static_cast<u32>(ByteCount));

    Deadline d = deadlineAfter(InstancePtr, cr, 2U * wireBits(static_cast<u32>(ByteCount)) +
                                                    kTransferSlackBits);
    XIicPs_WriteReg(base, XIICPS_ADDR_OFFSET, SlaveAddr);

    if (!hold) return recvWhole(base, MsgPtr, ByteCount, &d);

    s32 received = 0;
    bool begun = false;
    while (received < ByteCount) {
        const u32 sr = XIicPs_ReadReg(base, XIICPS_SR_OFFSET);
        if (sr & XIICPS_SR_RXDV_MASK) {
            MsgPtr[received++] = static_cast<u8>(XIicPs_ReadReg(base, XIICPS_DATA_OFFSET));
            // Once the rest fits in the FIFO the bus may end with STOP.
            if (hold && ByteCount - received <= static_cast<s32>(XIICPS_FIFO_DEPTH)) {
                cr &= ~XIICPS_CR_HOLD_MASK;
                hold = false;
                XIicPs_WriteReg(base, XIICPS_CR_OFFSET, cr);
            }
            continue;
        }
        // SR.BA rises only with the START, which on the chip may come some time after the ADDR
        // write: the bus counts as let go early (refused, lost) only once it has been active.
        if (sr & XIICPS_SR_BA_MASK) {
            begun = true;
        } else if (begun) {
            break;
        }
        if (expired(&d)) {
            abortTransfer(base);
            return XST_FAILURE;
        }
    }
    if (!awaitRecvComplete(base, &d, received < ByteCount)) return XST_FAILURE;
    clearInterrupts(base);
    return XST_SUCCESS;
}
