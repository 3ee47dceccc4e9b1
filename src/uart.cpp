// The two UARTs: generic operations on a driver instance, the per-port families on the ports'
// global instances, and our own rate setting, which unlike the driver's allows the ground link's
// 921600 baud.
#include "uart.h"

#include <cstdlib>
#include <cstring>

#include "xil_assert.h"

XUartPs* _Uart0PS = nullptr;
XUartPs* _Uart1PS = nullptr;

// ---- rate setting ----

int XUartPs_SetBaudRate_ours(XUartPs* InstancePtr, u32 BaudRate) {
    Xil_AssertNonvoid(InstancePtr != nullptr);
    Xil_AssertNonvoid(InstancePtr->IsReady == XIL_COMPONENT_IS_READY);
    Xil_AssertNonvoid(BaudRate >= XUARTPS_MIN_RATE);

    const u32 inputClock = InstancePtr->Config.InputClockHz;
    if (static_cast<u64>(BaudRate) * 2 > inputClock) return XST_UART_BAUD_ERROR;

    const UINTPTR base = InstancePtr->Config.BaseAddress;
    u32 clock = inputClock;
    if (XUartPs_ReadReg(base, XUARTPS_MR_OFFSET) & XUARTPS_MR_CLKSEL) clock /= 8;

    // Closest rate wins; on equal error the first, i.e. smallest, BAUDDIV stays. Products are
    // formed in 64 bits so that they cannot wrap at high rates, and a BRGR of 0 or one that does
    // not fit the 16-bit register (rates below about 150 baud at small BAUDDIV) is not a candidate.
    u64 bestError = 0xFFFFFFFFU;
    u32 bestBrgr = 0;
    u32 bestBaudDiv = 0;
    for (u32 baudDiv = 4; baudDiv < 255; baudDiv++) {
        const u64 brgr = clock / (static_cast<u64>(BaudRate) * (baudDiv + 1));
        if (brgr == 0 || brgr > 0xFFFFU) continue;
        const u64 achieved = clock / (brgr * (baudDiv + 1));
        const u64 error = achieved > BaudRate ? achieved - BaudRate : BaudRate - achieved;
        if (error < bestError) {
            bestError = error;
            bestBrgr = static_cast<u32>(brgr);
            bestBaudDiv = baudDiv;
        }
    }
    if (bestBrgr == 0) return XST_UART_BAUD_ERROR;
    if (bestError * 100 / BaudRate > XUARTPS_MAX_BAUD_ERROR_RATE) return XST_UART_BAUD_ERROR;

    // Both paths stay disabled while the divisors change.
    const u32 cr = XUartPs_ReadReg(base, XUARTPS_CR_OFFSET);
    XUartPs_WriteReg(base, XUARTPS_CR_OFFSET,
                     (cr & ~XUARTPS_CR_EN_DIS_MASK) | XUARTPS_CR_TX_DIS | XUARTPS_CR_RX_DIS);
    XUartPs_WriteReg(base, XUARTPS_BAUDGEN_OFFSET, bestBrgr);
    XUartPs_WriteReg(base, XUARTPS_BAUDDIV_OFFSET, bestBaudDiv);
    XUartPs_WriteReg(base, XUARTPS_CR_OFFSET,
                     (cr & ~XUARTPS_CR_EN_DIS_MASK) | XUARTPS_CR_TX_EN | XUARTPS_CR_RX_EN);

    InstancePtr->BaudRate = BaudRate;
    return XST_SUCCESS;
}

// ---- generic operations ----

XUartPs* uart_init(XUartPs* uartps_ptr, u16 deviceID, int baudRate) {
    XUartPs_Config* config = XUartPs_LookupConfig(deviceID);
    if (config == nullptr) return nullptr;
    if (XUartPs_CfgInitialize(uartps_ptr, config, config->BaseAddress) != XST_SUCCESS) {
        return nullptr;
    }
    // An unreachable rate leaves the driver's 115200 baud in place.
    XUartPs_SetBaudRate_ours(uartps_ptr, static_cast<u32>(baudRate));
    return uartps_ptr;
}

void uart_clearFIFOs(XUartPs* uartps_ptr) {
    const UINTPTR base = uartps_ptr->Config.BaseAddress;
    const u32 cr = XUartPs_ReadReg(base, XUARTPS_CR_OFFSET);
    XUartPs_WriteReg(base, XUARTPS_CR_OFFSET, cr | XUARTPS_CR_TXRST | XUARTPS_CR_RXRST);
}

void uart_sendByte(XUartPs* uartps_ptr, char data) {
    XUartPs_SendByte(uartps_ptr->Config.BaseAddress, static_cast<u8>(data));
}

void uart_sendStr(XUartPs* uartps_ptr, char* str) {
    uart_sendBytes(uartps_ptr, str, static_cast<int>(std::strlen(str)));
}

void uart_sendBytes(XUartPs* uartps_ptr, char* data, int numBytes) {
    while (uart_isSending(uartps_ptr)) {
    }
    // unsigned char may alias the caller's chars.
    u8* bytes = reinterpret_cast<u8*>(data);
    int taken = 0;
    while (taken < numBytes) {
        taken += static_cast<int>(
            XUartPs_Send(uartps_ptr, bytes + taken, static_cast<u32>(numBytes - taken)));
    }
}

int uart_isSending(XUartPs* uartps_ptr) {
    return XUartPs_IsSending(uartps_ptr) != 0 ? 1 : 0;
}

int uart_hasData(XUartPs* uartps_ptr) {
    return XUartPs_IsReceiveData(uartps_ptr->Config.BaseAddress) != 0 ? 1 : 0;
}

void uart_recvBytes(XUartPs* uartps_ptr, char* buffer, int numBytes) {
    u8* bytes = reinterpret_cast<u8*>(buffer);
    int received = 0;
    while (received < numBytes) {
        received += static_cast<int>(
            XUartPs_Recv(uartps_ptr, bytes + received, static_cast<u32>(numBytes - received)));
    }
}

char uart_recvByte(XUartPs* uartps_ptr) {
    return static_cast<char>(XUartPs_RecvByte(uartps_ptr->Config.BaseAddress));
}

// ---- UART0, the ground link ----

// The old instance goes first; a zeroed record reads as not ready should set-up stop half-way.
static XUartPs* replaceInstance(XUartPs** slot) {
    if (*slot != nullptr) {
        std::free(*slot);
        *slot = nullptr;
    }
    *slot = static_cast<XUartPs*>(std::calloc(1, sizeof(XUartPs)));
    return *slot;
}

XUartPs* uart0_init(u16 deviceID, int baudRate) {
    if (replaceInstance(&_Uart0PS) == nullptr) return nullptr;
    return uart_init(_Uart0PS, deviceID, baudRate);
}
void uart0_clearFIFOs() {
    uart_clearFIFOs(_Uart0PS);
}
void uart0_sendByte(unsigned char data) {
    uart_sendByte(_Uart0PS, static_cast<char>(data));
}
void uart0_sendStr(char* str) {
    uart_sendStr(_Uart0PS, str);
}
void uart0_sendBytes(char* data, int numBytes) {
    uart_sendBytes(_Uart0PS, data, numBytes);
}
int uart0_isSending() {
    return uart_isSending(_Uart0PS);
}
int uart0_hasData() {
    return uart_hasData(_Uart0PS);
}
void uart0_recvBytes(char* buffer, int numBytes) {
    uart_recvBytes(_Uart0PS, buffer, numBytes);
}
char uart0_recvByte() {
    return uart_recvByte(_Uart0PS);
}

// ---- UART1, the console port ----

XUartPs* uart1_init(u16 deviceID, int baudRate) {
    if (replaceInstance(&_Uart1PS) == nullptr) return nullptr;
    return uart_init(_Uart1PS, deviceID, baudRate);
}
void uart1_clearFIFOs() {
    uart_clearFIFOs(_Uart1PS);
}
void uart1_sendByte(char data) {
    uart_sendByte(_Uart1PS, data);
}
void uart1_sendStr(char* str) {
    uart_sendStr(_Uart1PS, str);
}
void uart1_sendBytes(char* data, int numBytes) {
    uart_sendBytes(_Uart1PS, data, numBytes);
}
int uart1_isSending() {
    return uart_isSending(_Uart1PS);
}
int uart1_hasData() {
    return uart_hasData(_Uart1PS);
}
void uart1_recvBytes(char* buffer, int numBytes) {
    uart_recvBytes(_Uart1PS, buffer, numBytes);
}
char uart1_recvByte() {
    return uart_recvByte(_Uart1PS);
}

// ---- ground-link packets ----

#include <cstdio>

#include "communication.h"
#include "stringBuilder.h"
#include "xtime_l.h"

namespace {

// A packet must be complete within twice its wire time at the port's rate, plus 1 ms, counted
// from the call that takes its begin character. At line rate its remaining bytes come within one
// wire time, so a working sender always makes it: the factor of two covers a sender slower than
// nominal or with gaps between characters, the millisecond a pause such as a serial adapter's
// transfer interval. A packet that stops arriving or dribbles in thus holds the loop for a time
// its own length bounds (at 921600 baud: 1.17 ms for the shortest packet, 23.2 ms for the longest
// the buffer keeps). Until the length field is in, the shortest packet's bound applies.
constexpr u64 PACKET_BITS_PER_BYTE = 10;  // 8N1, the only frame the driver sets
constexpr u64 PACKET_SLACK_NS = 1000000;
constexpr int PACKET_HEADER_BYTES = 7;
constexpr int PACKET_SHORTEST = PACKET_HEADER_BYTES + 1;
// Besides, each byte must follow the one before within 1000 us (about 90 character times): a
// packet cut short, or a false one begun by noise, is given up after that pause rather than at
// its whole bound.
constexpr u64 PACKET_GAP_NS = 1000000;
// Should the global timer not be running, the waits also end after as many polls as they hold
// periods of PACKET_MIN_POLL_NS. Each poll makes four register reads (the status and the timer's
// three) and none takes less than 20 ns, so this never cuts a packet short.
constexpr u64 PACKET_MIN_POLL_NS = 4 * 20;
constexpr XTime PACKET_GAP_COUNTS = PACKET_GAP_NS * COUNTS_PER_SECOND / 1000000000;
constexpr u64 PACKET_GAP_POLLS = PACKET_GAP_NS / PACKET_MIN_POLL_NS;

struct PacketDeadline {
    XTime start;
    XTime limit;  // global-timer counts after start
    u64 polls;
    u64 maxPolls;
};

void setPacketBound(PacketDeadline* d, int totalBytes) {
    const u64 bits = 2 * PACKET_BITS_PER_BYTE * static_cast<u64>(totalBytes);
    const u64 baud = _Uart0PS->BaudRate;
    d->limit = bits * COUNTS_PER_SECOND / baud + PACKET_SLACK_NS * COUNTS_PER_SECOND / 1000000000;
    d->maxPolls = (bits * 1000000000 / baud + PACKET_SLACK_NS) / PACKET_MIN_POLL_NS;
}

bool recvPacketByte(PacketDeadline* d, unsigned char* byte) {
    XTime waitStart;
    XTime_GetTime(&waitStart);
    for (u64 gapPolls = 0; !uart0_hasData(); gapPolls++) {
        XTime now;
        XTime_GetTime(&now);
        if (now - waitStart > PACKET_GAP_COUNTS || gapPolls >= PACKET_GAP_POLLS) return false;
        if (now - d->start > d->limit || ++d->polls >= d->maxPolls) return false;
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

// A packet too long for the buffer is dropped as soon as its header shows it: reading it to its
// end would hold the loop for as long as any length field says (712 ms for 65535), and its
// remaining bytes are stray bytes like any others. One that cannot be kept for want of memory is
// read to its end within its bound, so the stream stays in step, then taken back out. Either way
// the parser, which trusts the length field, never sees a packet whose end is missing.
int tryReceivePacket(stringBuilder_t* sb, int echo) {
    (void)echo;
    if (!uart0_hasData()) return -1;
    unsigned char byte = static_cast<unsigned char>(uart0_recvByte());
    if (byte != BEGIN_CHAR) return -1;

    PacketDeadline deadline{};
    XTime_GetTime(&deadline.start);
    setPacketBound(&deadline, PACKET_SHORTEST);

    const int start = sb->length;
    int storeResult = STRINGBUILDER_SUCCESS;
    keepByte(sb, byte, &storeResult);

    // Offsets 1 to 6 are the header; the length at 5 and 6 then tells how many bytes remain.
    unsigned char header[PACKET_HEADER_BYTES] = {byte};
    int total = PACKET_HEADER_BYTES;
    for (int received = 1; received < total; received++) {
        if (!recvPacketByte(&deadline, &byte)) {
            std::printf("ERROR (tryReceivePacket): Packet stalled after %d bytes; discarded\r\n",
                        received);
            discardFrom(sb, start);
            return -1;
        }
        keepByte(sb, byte, &storeResult);
        if (received < PACKET_HEADER_BYTES) header[received] = byte;
        if (received == PACKET_HEADER_BYTES - 1) {
            total = PACKET_SHORTEST + header[5] + 256 * header[6];
            // The buffer keeps one byte for its terminator.
            if (total > sb->maxCapacity - 1 - start) {
                storeResult = STRINGBUILDER_AT_MAX_CAPACITY;
                break;
            }
            setPacketBound(&deadline, total);
        }
    }

    if (storeResult != STRINGBUILDER_SUCCESS) {
        if (storeResult == STRINGBUILDER_AT_MAX_CAPACITY)
            std::printf(
                "ERROR (tryReceivePacket): Packet of %d bytes is too long to keep; dropped\r\n",
                total);
        else
            std::printf(
                "ERROR (tryReceivePacket): No memory to keep a packet of %d bytes; dropped\r\n",
                total);
        discardFrom(sb, start);
        return -1;
    }
    return header[1];
}
