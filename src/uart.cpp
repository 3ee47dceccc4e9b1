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

#include <cstdio>

#include "communication.h"
#include "stringBuilder.h"
#include "xtime_l.h"

namespace {

// Once a packet has begun, each byte must follow the one before within this many global-timer
// counts (1000 us, about 90 character times at 921600 baud), so a sender that stalls part-way
// cannot hold the control loop.
constexpr XTime PACKET_BYTE_TIMEOUT = COUNTS_PER_SECOND / 1000;

bool recvPacketByte(unsigned char* byte) {
    XTime start;
    XTime_GetTime(&start);
    while (!uart0_hasData()) {
        XTime now;
        XTime_GetTime(&now);
        if (now - start > PACKET_BYTE_TIMEOUT) return false;
    }
    *byte = static_cast<unsigned char>(uart0_recvByte());
    return true;
}

// Takes the bytes of an abandoned packet back out, so the buffer holds what it held before.
void discardFrom(stringBuilder_t* sb, int start) {
    while (sb->length > start) sb->removeCharAt(sb, sb->length - 1);
}

// Stores b unless an earlier byte of the packet could not be stored: a gap inside the stored
// bytes would be worse than their end missing.
void keepByte(stringBuilder_t* sb, unsigned char b, int* storeResult) {
    if (*storeResult == STRINGBUILDER_SUCCESS) *storeResult = sb->addChar(sb, static_cast<char>(b));
}

}  // namespace

void uart0_sendMetaData(metadata_t md) {
    uart0_sendByte(md.begin_char);
    uart0_sendByte(md.msg_type);
    uart0_sendByte(md.msg_subtype);
    uart0_sendByte(static_cast<unsigned char>(md.msg_id & 0xFF));
    uart0_sendByte(static_cast<unsigned char>((md.msg_id >> 8) & 0xFF));
    uart0_sendByte(static_cast<unsigned char>(md.data_len & 0xFF));
    uart0_sendByte(static_cast<unsigned char>((md.data_len >> 8) & 0xFF));
}

// A packet that cannot be kept whole (longer than the buffer's limit, or no memory to grow it) is
// still read to its end so the stream stays in step, then taken back out and not reported: the
// parser, which trusts the length field, never sees a packet whose end is missing.
int tryReceivePacket(stringBuilder_t* sb, int echo) {
    (void)echo;
    if (!uart0_hasData()) return -1;
    unsigned char byte = static_cast<unsigned char>(uart0_recvByte());
    if (byte != BEGIN_CHAR) return -1;

    const int start = sb->length;
    int storeResult = STRINGBUILDER_SUCCESS;
    keepByte(sb, byte, &storeResult);

    // Offsets 1 to 6 are the header; the length at 5 and 6 then tells how many bytes remain.
    unsigned char header[7] = {byte};
    int total = 7;
    for (int received = 1; received < total; received++) {
        if (!recvPacketByte(&byte)) {
            std::printf("ERROR (tryReceivePacket): Packet stalled after %d bytes; discarded\r\n",
                        received);
            discardFrom(sb, start);
            return -1;
        }
        keepByte(sb, byte, &storeResult);
        if (received < 7) header[received] = byte;
        if (received == 6) total = 7 + header[5] + 256 * header[6] + 1;
    }

    if (storeResult != STRINGBUILDER_SUCCESS) {
        if (storeResult == STRINGBUILDER_AT_MAX_CAPACITY)
            std::printf("ERROR (tryReceivePacket): Packet of %d bytes is too long to keep; dropped\r\n",
                        total);
        else
            std::printf("ERROR (tryReceivePacket): No memory to keep a packet of %d bytes; dropped\r\n",
                        total);
        discardFrom(sb, start);
        return -1;
    }
    return header[1];
}
