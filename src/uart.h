// The two UARTs: generic operations on a driver instance, the per-port families, our own baud-rate
// routine, and the packet receiver and header writer of the ground link.
#pragma once

#include "type_def.h"
#include "xuartps.h"

extern XUartPs* _Uart0PS;
extern XUartPs* _Uart1PS;

int XUartPs_SetBaudRate_ours(XUartPs* InstancePtr, u32 BaudRate);

XUartPs* uart_init(XUartPs* uartps_ptr, u16 deviceID, int baudRate);
void uart_clearFIFOs(XUartPs* uartps_ptr);
void uart_sendByte(XUartPs* uartps_ptr, char data);
void uart_sendStr(XUartPs* uartps_ptr, char* str);
void uart_sendBytes(XUartPs* uartps_ptr, char* data, int numBytes);
int uart_isSending(XUartPs* uartps_ptr);
int uart_hasData(XUartPs* uartps_ptr);
void uart_recvBytes(XUartPs* uartps_ptr, char* buffer, int numBytes);
char uart_recvByte(XUartPs* uartps_ptr);

XUartPs* uart0_init(u16 deviceID, int baudRate);
void uart0_clearFIFOs();
void uart0_sendByte(unsigned char data);
void uart0_sendStr(char* str);
void uart0_sendBytes(char* data, int numBytes);
int uart0_isSending();
int uart0_hasData();
void uart0_recvBytes(char* buffer, int numBytes);
char uart0_recvByte();

XUartPs* uart1_init(u16 deviceID, int baudRate);
void uart1_clearFIFOs();
void uart1_sendByte(char data);
void uart1_sendStr(char* str);
void uart1_sendBytes(char* data, int numBytes);
int uart1_isSending();
int uart1_hasData();
void uart1_recvBytes(char* buffer, int numBytes);
char uart1_recvByte();

// Ground-link packets on UART0.
void uart0_sendMetaData(metadata_t md);
int tryReceivePacket(stringBuilder_t* sb, int echo);
