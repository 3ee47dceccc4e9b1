// UART operations (placeholder until the serial ports land).
#include "uart.h"

XUartPs* _Uart0PS = nullptr;
XUartPs* _Uart1PS = nullptr;

static XUartPs placeholder;

int XUartPs_SetBaudRate_ours(XUartPs* InstancePtr, u32 BaudRate) {
    (void)InstancePtr;
    (void)BaudRate;
    return XST_SUCCESS;
}
XUartPs* uart_init(XUartPs* uartps_ptr, u16 deviceID, int baudRate) {
    (void)deviceID;
    (void)baudRate;
    return uartps_ptr;
}
void uart_clearFIFOs(XUartPs*) {}
void uart_sendByte(XUartPs*, char) {}
void uart_sendStr(XUartPs*, char*) {}
void uart_sendBytes(XUartPs*, char*, int) {}
int uart_isSending(XUartPs*) { return 0; }
int uart_hasData(XUartPs*) { return 0; }
void uart_recvBytes(XUartPs*, char*, int) {}
char uart_recvByte(XUartPs*) { return 0; }

XUartPs* uart0_init(u16 deviceID, int baudRate) {
    _Uart0PS = &placeholder;
    return uart_init(_Uart0PS, deviceID, baudRate);
}
void uart0_clearFIFOs() {}
void uart0_sendByte(unsigned char) {}
void uart0_sendStr(char*) {}
void uart0_sendBytes(char*, int) {}
int uart0_isSending() { return 0; }
int uart0_hasData() { return 0; }
void uart0_recvBytes(char*, int) {}
char uart0_recvByte() { return 0; }

XUartPs* uart1_init(u16 deviceID, int baudRate) {
    _Uart1PS = &placeholder;
    return uart_init(_Uart1PS, deviceID, baudRate);
}
void uart1_clearFIFOs() {}
void uart1_sendByte(char) {}
void uart1_sendStr(char*) {}
void uart1_sendBytes(char*, int) {}
int uart1_isSending() { return 0; }
int uart1_hasData() { return 0; }
void uart1_recvBytes(char*, int) {}
char uart1_recvByte() { return 0; }

// ---- ground-link packets ----

void uart0_sendMetaData(metadata_t md) { (void)md; }
int tryReceivePacket(stringBuilder_t* sb, int echo) {
    (void)sb;
    (void)echo;
    return -1;
}
