// Polled master driver for the Cadence I2C controller of the processing system (register level).
// Every wait on the controller is bounded in SCL bit times, so a silent bus cannot hang a caller.
#pragma once

#include "xil_io.h"
#include "xil_types.h"
#include "xstatus.h"

// Register offsets (16-bit registers in 32-bit words)
#define XIICPS_CR_OFFSET 0x00U
#define XIICPS_SR_OFFSET 0x04U
#define XIICPS_ADDR_OFFSET 0x08U
#define XIICPS_DATA_OFFSET 0x0CU
#define XIICPS_ISR_OFFSET 0x10U
#define XIICPS_TRANS_SIZE_OFFSET 0x14U
#define XIICPS_SLV_PAUSE_OFFSET 0x18U
#define XIICPS_TIME_OUT_OFFSET 0x1CU
#define XIICPS_IMR_OFFSET 0x20U
#define XIICPS_IER_OFFSET 0x24U
#define XIICPS_IDR_OFFSET 0x28U

// Control register
#define XIICPS_CR_DIV_A_SHIFT 14U
#define XIICPS_CR_DIV_A_MASK 0x0000C000U
#define XIICPS_CR_DIV_B_SHIFT 8U
#define XIICPS_CR_DIV_B_MASK 0x00003F00U
#define XIICPS_CR_CLR_FIFO_MASK 0x00000040U
#define XIICPS_CR_SLVMON_MASK 0x00000020U
#define XIICPS_CR_HOLD_MASK 0x00000010U
#define XIICPS_CR_ACKEN_MASK 0x00000008U
#define XIICPS_CR_NEA_MASK 0x00000004U
#define XIICPS_CR_MS_MASK 0x00000002U
#define XIICPS_CR_RD_WR_MASK 0x00000001U

// Status register
#define XIICPS_SR_BA_MASK 0x00000100U
#define XIICPS_SR_RXOVF_MASK 0x00000080U
#define XIICPS_SR_TXDV_MASK 0x00000040U
#define XIICPS_SR_RXDV_MASK 0x00000020U
#define XIICPS_SR_RXRW_MASK 0x00000008U

// Interrupt status, mask, enable and disable registers
#define XIICPS_IXR_ARB_LOST_MASK 0x00000200U
#define XIICPS_IXR_RX_UNF_MASK 0x00000080U
#define XIICPS_IXR_TX_OVR_MASK 0x00000040U
#define XIICPS_IXR_RX_OVR_MASK 0x00000020U
#define XIICPS_IXR_SLV_RDY_MASK 0x00000010U
#define XIICPS_IXR_TO_MASK 0x00000008U
#define XIICPS_IXR_NACK_MASK 0x00000004U
#define XIICPS_IXR_DATA_MASK 0x00000002U
#define XIICPS_IXR_COMP_MASK 0x00000001U
#define XIICPS_IXR_ALL_INTR_MASK 0x000002FFU

#define XIICPS_FIFO_DEPTH 16U
#define XIICPS_MAX_TRANSFER_SIZE 255U  // master receive: TRANS_SIZE is 8 bits
#define XIICPS_TIME_OUT_RESET 0x1FU
#define XIICPS_MAX_SCLK_HZ 400000U  // fast mode

typedef struct {
    u16 DeviceId;
    UINTPTR BaseAddress;
    u32 InputClockHz;
} XIicPs_Config;

typedef struct {
    XIicPs_Config Config;
    u32 IsReady;
} XIicPs;

#define XIicPs_ReadReg(base, off) Xil_In32((base) + (off))
#define XIicPs_WriteReg(base, off, v) Xil_Out32((base) + (off), (v))

// The configuration of the controller with this device id, or null.
XIicPs_Config* XIicPs_LookupConfig(u16 DeviceId);
// Binds the instance to the controller at EffectiveAddr. XST_FAILURE when the bus shows busy
// before any transfer was started (a device holds it).
s32 XIicPs_CfgInitialize(XIicPs* InstancePtr, XIicPs_Config* ConfigPtr, UINTPTR EffectiveAddr);
// Abandons any transfer and returns the controller to its reset state (divisors included).
void XIicPs_Reset(XIicPs* InstancePtr);
// Sets the divisors for the highest SCL rate not above FsclHz. XST_INVALID_PARAM when FsclHz is 0,
// above 400 kHz or below the slowest rate the divisors reach.
s32 XIicPs_SetSClk(XIicPs* InstancePtr, u32 FsclHz);
// The SCL rate the current divisors give, in Hz.
u32 XIicPs_GetSClk(XIicPs* InstancePtr);
// One complete write of ByteCount bytes to the 7-bit SlaveAddr, ending with STOP.
// XST_SUCCESS, XST_IIC_BUS_BUSY, XST_INVALID_PARAM, or XST_FAILURE (no acknowledge, lost
// arbitration, FIFO fault or timeout).
s32 XIicPs_MasterSendPolled(XIicPs* InstancePtr, u8* MsgPtr, s32 ByteCount, u16 SlaveAddr);
// One complete read of ByteCount (1..255) bytes from SlaveAddr into MsgPtr, ending with STOP. Only
// bytes that arrived are stored. Results as for XIicPs_MasterSendPolled.
s32 XIicPs_MasterRecvPolled(XIicPs* InstancePtr, u8* MsgPtr, s32 ByteCount, u16 SlaveAddr);
