// Cadence UART driver (placeholder until the driver lands).
#include "xuartps.h"

#include "xparameters.h"

static XUartPs_Config configs[XPAR_XUARTPS_NUM_INSTANCES] = {
    {XPAR_PS7_UART_0_DEVICE_ID, XPAR_PS7_UART_0_BASEADDR, XPAR_PS7_UART_0_UART_CLK_FREQ_HZ, 0},
    {XPAR_PS7_UART_1_DEVICE_ID, XPAR_PS7_UART_1_BASEADDR, XPAR_PS7_UART_1_UART_CLK_FREQ_HZ, 0},
};

XUartPs_Config* XUartPs_LookupConfig(u16 DeviceId) {
    for (auto& c : configs)
        if (c.DeviceId == DeviceId) return &c;
    return nullptr;
}

s32 XUartPs_CfgInitialize(XUartPs* InstancePtr, XUartPs_Config* Config, UINTPTR EffectiveAddr) {
    InstancePtr->Config = *Config;
    InstancePtr->Config.BaseAddress = EffectiveAddr;
    InstancePtr->InputClockHz = Config->InputClockHz;
    InstancePtr->IsReady = XIL_COMPONENT_IS_READY;
    return XST_SUCCESS;
}

void XUartPs_SendByte(UINTPTR BaseAddress, u8 Data) {
    while (XUartPs_ReadReg(BaseAddress, XUARTPS_SR_OFFSET) & XUARTPS_SR_TXFULL) {
    }
    XUartPs_WriteReg(BaseAddress, XUARTPS_FIFO_OFFSET, Data);
}

u8 XUartPs_RecvByte(UINTPTR BaseAddress) {
    while (XUartPs_ReadReg(BaseAddress, XUARTPS_SR_OFFSET) & XUARTPS_SR_RXEMPTY) {
    }
    return static_cast<u8>(XUartPs_ReadReg(BaseAddress, XUARTPS_FIFO_OFFSET));
}

u32 XUartPs_Send(XUartPs*, u8*, u32 NumBytes) { return NumBytes; }
u32 XUartPs_Recv(XUartPs*, u8*, u32) { return 0; }
u32 XUartPs_IsSending(XUartPs*) { return 0; }
u32 XUartPs_IsReceiveData(UINTPTR BaseAddress) {
    return (XUartPs_ReadReg(BaseAddress, XUARTPS_SR_OFFSET) & XUARTPS_SR_RXEMPTY) == 0;
}
