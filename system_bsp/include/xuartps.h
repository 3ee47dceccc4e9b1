// Polled driver for the Cadence UART of the processing system (register level): configuration
// table, initialisation to 8N1 at 115200 baud, byte and buffer transfers, status tests.
#pragma once

#include "xil_io.h"
#include "xil_types.h"
#include "xstatus.h"

// Register offsets
#define XUARTPS_CR_OFFSET 0x00U
#define XUARTPS_MR_OFFSET 0x04U
#define XUARTPS_IER_OFFSET 0x08U
#define XUARTPS_IDR_OFFSET 0x0CU
#define XUARTPS_IMR_OFFSET 0x10U
#define XUARTPS_ISR_OFFSET 0x14U
#define XUARTPS_BAUDGEN_OFFSET 0x18U
#define XUARTPS_RXTOUT_OFFSET 0x1CU
#define XUARTPS_RXWM_OFFSET 0x20U
#define XUARTPS_MODEMCR_OFFSET 0x24U
#define XUARTPS_MODEMSR_OFFSET 0x28U
#define XUARTPS_SR_OFFSET 0x2CU
#define XUARTPS_FIFO_OFFSET 0x30U
#define XUARTPS_BAUDDIV_OFFSET 0x34U
#define XUARTPS_FLOWDEL_OFFSET 0x38U
#define XUARTPS_TXWM_OFFSET 0x44U

// Control register bits
#define XUARTPS_CR_STOPBRK 0x00000100U
#define XUARTPS_CR_STARTBRK 0x00000080U
#define XUARTPS_CR_TORST 0x00000040U
#define XUARTPS_CR_TX_DIS 0x00000020U
#define XUARTPS_CR_TX_EN 0x00000010U
#define XUARTPS_CR_RX_DIS 0x00000008U
#define XUARTPS_CR_RX_EN 0x00000004U
#define XUARTPS_CR_EN_DIS_MASK 0x0000003CU
#define XUARTPS_CR_TXRST 0x00000002U
#define XUARTPS_CR_RXRST 0x00000001U

// Mode register bits
#define XUARTPS_MR_CHMODE_MASK 0x00000300U
#define XUARTPS_MR_CHMODE_NORM 0x00000000U
#define XUARTPS_MR_STOPMODE_MASK 0x000000C0U
#define XUARTPS_MR_STOPMODE_1_BIT 0x00000000U
#define XUARTPS_MR_PARITY_MASK 0x00000038U
#define XUARTPS_MR_PARITY_NONE 0x00000020U
#define XUARTPS_MR_CHARLEN_MASK 0x00000006U
#define XUARTPS_MR_CHARLEN_8_BIT 0x00000000U
#define XUARTPS_MR_CLKSEL 0x00000001U

// Channel status register bits (live FIFO and state-machine levels)
#define XUARTPS_SR_TNFUL 0x00004000U
#define XUARTPS_SR_TTRIG 0x00002000U
#define XUARTPS_SR_FLOWDEL 0x00001000U
#define XUARTPS_SR_TACTIVE 0x00000800U
#define XUARTPS_SR_RACTIVE 0x00000400U
#define XUARTPS_SR_TXFULL 0x00000010U
#define XUARTPS_SR_TXEMPTY 0x00000008U
#define XUARTPS_SR_RXFULL 0x00000004U
#define XUARTPS_SR_RXEMPTY 0x00000002U
#define XUARTPS_SR_RXTRIG 0x00000001U

// Interrupt bits, shared by IER, IDR, IMR and ISR
#define XUARTPS_IXR_TOVR 0x00001000U
#define XUARTPS_IXR_TNFUL 0x00000800U
#define XUARTPS_IXR_TTRIG 0x00000400U
#define XUARTPS_IXR_DMS 0x00000200U
#define XUARTPS_IXR_TOUT 0x00000100U
#define XUARTPS_IXR_PARITY 0x00000080U
#define XUARTPS_IXR_FRAMING 0x00000040U
#define XUARTPS_IXR_RXOVR 0x00000020U
#define XUARTPS_IXR_TXFULL 0x00000010U
#define XUARTPS_IXR_TXEMPTY 0x00000008U
#define XUARTPS_IXR_RXFULL 0x00000004U
#define XUARTPS_IXR_RXEMPTY 0x00000002U
#define XUARTPS_IXR_RXFIFO 0x00000001U
#define XUARTPS_IXR_MASK 0x00001FFFU

// Transmit FIFO trigger level register: its 6-bit level
#define XUARTPS_TXWM_MASK 0x0000003FU
// Bytes each FIFO holds
#define XUARTPS_FIFO_DEPTH 64U

#define XUARTPS_MIN_RATE 110U
#define XUARTPS_MAX_RATE 115200U
#define XUARTPS_MAX_BAUD_ERROR_RATE 3U
#define XUARTPS_DFT_BAUDRATE 115200U

typedef struct {
    u16 DeviceId;
    UINTPTR BaseAddress;
    u32 InputClockHz;
    s32 ModemPinsConnected;
} XUartPs_Config;

typedef struct {
    XUartPs_Config Config;
    u32 InputClockHz;
    u32 IsReady;
    u32 BaudRate;
} XUartPs;

#define XUartPs_ReadReg(base, off) Xil_In32((base) + (off))
#define XUartPs_WriteReg(base, off, v) Xil_Out32((base) + (off), (v))

// The configuration of a device id, or null when there is none.
XUartPs_Config* XUartPs_LookupConfig(u16 DeviceId);
// Masks and clears every interrupt, sets 8N1 at 115200 baud, resets and enables both paths.
// XST_FAILURE when the device does not hold what was written to it (absent or unclocked).
s32 XUartPs_CfgInitialize(XUartPs* InstancePtr, XUartPs_Config* Config, UINTPTR EffectiveAddr);
// The driver's own rate setting, XUARTPS_MIN_RATE to XUARTPS_MAX_RATE within 3 %; else
// XST_UART_BAUD_ERROR and nothing is changed.
s32 XUartPs_SetBaudRate(XUartPs* InstancePtr, u32 BaudRate);
// Waits for room in the transmit FIFO, then writes the byte. The wait is bounded (see
// XUARTPS_SEND_BYTE_MAX_POLLS): a transmitter that never drains cannot hang the caller; the byte
// is then dropped.
void XUartPs_SendByte(UINTPTR BaseAddress, u8 Data);
// Waits, without limit, for a received byte and returns it.
u8 XUartPs_RecvByte(UINTPTR BaseAddress);
// Writes as many bytes as one status read shows the transmit FIFO has room for (all of it when
// empty, the room above its trigger level while below it, else none); returns how many. Callers
// repeat with the rest.
u32 XUartPs_Send(XUartPs* InstancePtr, u8* BufferPtr, u32 NumBytes);
// Reads the bytes waiting in the receive FIFO, at most NumBytes; returns how many.
u32 XUartPs_Recv(XUartPs* InstancePtr, u8* BufferPtr, u32 NumBytes);
// Non-zero while the transmitter is active or its FIFO is not empty.
u32 XUartPs_IsSending(XUartPs* InstancePtr);
// Non-zero when a received byte is waiting.
u32 XUartPs_IsReceiveData(UINTPTR BaseAddress);

// Status polls XUartPs_SendByte makes before it gives up on a full transmit FIFO.
#define XUARTPS_SEND_BYTE_MAX_POLLS 8000000U
