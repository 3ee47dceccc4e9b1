// Run alone: ctest --preset host -R 'XUartPs'
// The UART driver against the board's UART model: configuration, initialisation (and its failure
// on a port that does not answer), buffer transfers, status tests, the bounded wait for room.
#include "xuartps.h"

#include <gtest/gtest.h>

#include <vector>

#include "recording_peer.h"
#include "sim/board/board.h"
#include "xparameters.h"

namespace sim {
namespace {

using test::RecordingPeer;

constexpr UINTPTR kBase = XPAR_PS7_UART_0_BASEADDR;

// A board with a recording peer on UART0 and, as in every run, an end that lies ahead.
struct Rig {
    explicit Rig(Board::Options options = {}) : board(options) {
        board.uart0().attachPeer(&peer);
        board.uart0().setPeerBaud(115200);
        board.clock().schedule(600 * kSec, [] { throw StopRun{"test ran out of time"}; });
    }
    XUartPs& init() {
        EXPECT_EQ(XUartPs_CfgInitialize(&inst, XUartPs_LookupConfig(0), kBase), XST_SUCCESS);
        return inst;
    }
    Board board;
    RecordingPeer peer;
    XUartPs inst{};
};

TEST(XUartPsTest, LookupConfigKnowsExactlyTheTwoPorts) {
    struct Case {
        u16 id;
        UINTPTR base;
    };
    for (const Case& c : {Case{0, 0xE0000000}, Case{1, 0xE0001000}}) {
        const XUartPs_Config* cfg = XUartPs_LookupConfig(c.id);
        ASSERT_NE(cfg, nullptr) << c.id;
        EXPECT_EQ(cfg->DeviceId, c.id);
        EXPECT_EQ(cfg->BaseAddress, c.base);
        EXPECT_EQ(cfg->InputClockHz, 50000000u);
    }
    EXPECT_EQ(XUartPs_LookupConfig(2), nullptr);
}

TEST(XUartPsTest, InitialisationLeavesAQuietEmptyPortAt115200Baud8N1) {
    Rig rig;
    CadenceUart& uart = rig.board.uart0();
    // Leftovers of an earlier user: interrupts enabled, bytes in both FIFOs, stale status.
    uart.write(XUARTPS_IER_OFFSET, XUARTPS_IXR_MASK);
    uart.write(XUARTPS_BAUDGEN_OFFSET, 62);
    uart.write(XUARTPS_BAUDDIV_OFFSET, 6);
    uart.write(XUARTPS_MR_OFFSET, 0x20);
    uart.write(XUARTPS_RXTOUT_OFFSET, 0x40);
    uart.write(XUARTPS_CR_OFFSET, XUARTPS_CR_RX_EN | XUARTPS_CR_TX_DIS | XUARTPS_CR_STOPBRK);
    for (char c : {'o', 'l', 'd'}) uart.write(XUARTPS_FIFO_OFFSET, static_cast<u8>(c));
    const std::vector<std::uint8_t> stale = {1, 2, 3};
    uart.sendToDevice(stale);
    rig.board.clock().advance(kMs);
    ASSERT_EQ(uart.rxFifoLevel(), 3u);

    XUartPs& inst = rig.init();
    EXPECT_EQ(inst.IsReady, XIL_COMPONENT_IS_READY);
    EXPECT_EQ(inst.BaudRate, 115200u);
    EXPECT_EQ(inst.Config.BaseAddress, kBase);
    EXPECT_EQ(uart.read(XUARTPS_MR_OFFSET), 0x20u);
    EXPECT_EQ(uart.read(XUARTPS_CR_OFFSET),
              XUARTPS_CR_STOPBRK | XUARTPS_CR_TX_EN | XUARTPS_CR_RX_EN);
    EXPECT_EQ(uart.read(XUARTPS_IMR_OFFSET), 0u);
    EXPECT_EQ(uart.read(XUARTPS_ISR_OFFSET), 0u);
    EXPECT_NEAR(uart.baudRate(), 115200, 115200 * 0.001);
    // Of the divisor pairs that come equally close, the one with the smaller BAUDDIV.
    EXPECT_EQ(uart.read(XUARTPS_BAUDGEN_OFFSET), 62u);
    EXPECT_EQ(uart.read(XUARTPS_BAUDDIV_OFFSET), 6u);
    EXPECT_EQ(uart.read(XUARTPS_RXTOUT_OFFSET), 0u) << "receive time-out off";
    EXPECT_EQ(uart.rxFifoLevel(), 0u);
    EXPECT_EQ(uart.txFifoLevel(), 0u);
    rig.board.clock().advance(10 * kMs);
    EXPECT_TRUE(rig.peer.bytes.empty()) << "stale bytes went out";
    EXPECT_EQ(uart.stats().sentToPeer, 0u);
}

TEST(XUartPsTest, InitialisationFailsWhenThePortDoesNotAnswer) {
    Board::Options options;
    options.uart0Present = false;
    Rig rig(options);
    rig.board.bus().onUnmapped = [](std::uint32_t, bool) {};
    XUartPs inst{};
    EXPECT_EQ(XUartPs_CfgInitialize(&inst, XUartPs_LookupConfig(0), kBase), XST_FAILURE);
    EXPECT_NE(inst.IsReady, XIL_COMPONENT_IS_READY);
    EXPECT_GT(rig.board.bus().unmappedAccesses(), 0u);
    // UART1 on the same board still initialises.
    EXPECT_EQ(XUartPs_CfgInitialize(&inst, XUartPs_LookupConfig(1), XPAR_PS7_UART_1_BASEADDR),
              XST_SUCCESS);
}

TEST(XUartPsTest, DriversOwnRateSettingRefusesRatesAbove115200) {
    Rig rig;
    XUartPs& inst = rig.init();
    std::vector<std::uint32_t> writes;
    rig.board.uart0().setWriteObserver(
        [&](std::uint32_t off, std::uint32_t) { writes.push_back(off); });
    EXPECT_EQ(XUartPs_SetBaudRate(&inst, 921600), XST_UART_BAUD_ERROR);
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(inst.BaudRate, 115200u);
    EXPECT_EQ(XUartPs_SetBaudRate(&inst, 9600), XST_SUCCESS);
    EXPECT_NEAR(rig.board.uart0().baudRate(), 9600, 9600 * 0.03);
}

TEST(XUartPsTest, SendTakesWhatFitsAndRecvTakesWhatIsWaiting) {
    Rig rig;
    XUartPs& inst = rig.init();
    CadenceUart& uart = rig.board.uart0();

    std::vector<u8> out(100);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<u8>(i);
    uart.write(XUARTPS_CR_OFFSET, XUARTPS_CR_TX_DIS | XUARTPS_CR_RX_EN);
    EXPECT_EQ(XUartPs_Send(&inst, out.data(), 100), CadenceUart::kFifoDepth);
    EXPECT_NE(XUartPs_IsSending(&inst), 0u);  // queued counts as sending
    EXPECT_EQ(XUartPs_Send(&inst, out.data(), 100), 0u);
    uart.write(XUARTPS_CR_OFFSET, XUARTPS_CR_TX_EN | XUARTPS_CR_RX_EN);
    rig.board.clock().advance(10 * kMs);
    EXPECT_EQ(rig.peer.bytes, std::vector<std::uint8_t>(out.begin(), out.begin() + 64));

    u8 in[10] = {};
    EXPECT_EQ(XUartPs_Recv(&inst, in, 10), 0u);
    const std::vector<std::uint8_t> from = {'a', 'b', 'c', 'd', 'e'};
    uart.sendToDevice(from);
    rig.board.clock().advance(kMs);
    EXPECT_NE(XUartPs_IsReceiveData(kBase), 0u);
    ASSERT_EQ(XUartPs_Recv(&inst, in, 3), 3u);  // no more than asked
    ASSERT_EQ(XUartPs_Recv(&inst, in + 3, 7), 2u);
    EXPECT_EQ(std::vector<std::uint8_t>(in, in + 5), from);
    EXPECT_EQ(XUartPs_IsReceiveData(kBase), 0u);
}

TEST(XUartPsTest, IsSendingUntilTheLastStopBitEnds) {
    Rig rig;
    XUartPs& inst = rig.init();
    EXPECT_EQ(XUartPs_IsSending(&inst), 0u);
    XUartPs_SendByte(kBase, 'k');
    const Nanos end = rig.board.clock().now() + rig.board.uart0().characterTime();
    // The FIFO is already empty again: only the shift register is busy.
    EXPECT_EQ(rig.board.uart0().txFifoLevel(), 0u);
    while (XUartPs_IsSending(&inst)) {
    }
    EXPECT_GE(rig.board.clock().now(), end);
    EXPECT_LT(rig.board.clock().now(), end + kUs);
    EXPECT_EQ(rig.peer.bytes, std::vector<std::uint8_t>{'k'});
}

TEST(XUartPsTest, RecvByteWaitsForThePeer) {
    Rig rig;
    rig.init();
    const Nanos sendAt = 3 * kMs;
    rig.board.clock().schedule(sendAt, [&] {
        const std::uint8_t b = 'Q';
        rig.board.uart0().sendToDevice({&b, 1});
    });
    EXPECT_EQ(XUartPs_RecvByte(kBase), 'Q');
    const Nanos arrived = sendAt + rig.board.uart0().characterTime();
    EXPECT_GE(rig.board.clock().now(), arrived);
    EXPECT_LT(rig.board.clock().now(), arrived + kUs);
}

// The longest wait for one FIFO slot that a working port can need: one character of the longest
// frame (start, 8 data, parity, 2 stop bits) at the lowest rate the driver sets.
constexpr Nanos kLongestLegitimateWait = 12 * kSec / XUARTPS_MIN_RATE;

TEST(XUartPsTest, SendByteGivesUpOnAStalledTransmitterAfterTheBound) {
    Rig rig;
    XUartPs& inst = rig.init();
    CadenceUart& uart = rig.board.uart0();
    uart.write(XUARTPS_CR_OFFSET, XUARTPS_CR_TX_DIS | XUARTPS_CR_RX_EN);
    std::vector<u8> fill(64, 'f');
    ASSERT_EQ(XUartPs_Send(&inst, fill.data(), 64), 64u);

    const Nanos t0 = rig.board.clock().now();
    const std::uint64_t reads0 = rig.board.bus().reads();
    XUartPs_SendByte(kBase, 'x');  // must return
    EXPECT_GE(rig.board.bus().reads() - reads0, XUARTPS_SEND_BYTE_MAX_POLLS);
    EXPECT_GT(rig.board.clock().now() - t0, kLongestLegitimateWait);
    EXPECT_EQ(uart.txFifoLevel(), 64u);
    EXPECT_EQ(uart.stats().lostTxOverflow, 0u) << "the byte must be dropped, not forced in";
}

TEST(XUartPsTest, SendByteWaitsOutTheSlowestLineWithoutSkipping) {
    Board::Options options;
    options.clockSkipping = false;  // every poll costs its plain time: the most polls per wait
    Rig rig(options);
    XUartPs& inst = rig.init();
    ASSERT_EQ(XUartPs_SetBaudRate(&inst, XUARTPS_MIN_RATE), XST_SUCCESS);
    // The longest frame: 8 data bits, even parity, 2 stop bits.
    rig.board.uart0().write(XUARTPS_MR_OFFSET, 0x80);
    ASSERT_NEAR(static_cast<double>(rig.board.uart0().characterTime()), kLongestLegitimateWait,
                kLongestLegitimateWait * 0.001);
    // One byte goes straight to the shift register and 64 fill the FIFO: the 66th waits for the
    // first character's stop bit.
    for (int i = 0; i < 66; ++i) XUartPs_SendByte(kBase, static_cast<u8>(i));
    rig.board.clock().advance(67 * kLongestLegitimateWait);
    EXPECT_EQ(rig.board.uart0().stats().lostTxOverflow, 0u);
    EXPECT_EQ(rig.board.uart0().stats().sentToPeer, 66u);
}

TEST(XUartPsTest, EntriesRefuseAMissingInstanceAndAMissingBufferWithBytesToMove) {
    Rig rig;
    rig.board.bootEnvironment();  // the console up, so each report leaves UART1 at once
    XUartPs& inst = rig.init();
    XUartPs notReady = inst;
    notReady.IsReady = 0;
    u8 byte = 'x';
    EXPECT_EQ(XUartPs_Send(&inst, nullptr, 0), 0u);
    EXPECT_EQ(XUartPs_Recv(&inst, nullptr, 0), 0u);
    EXPECT_THROW(XUartPs_Send(&inst, nullptr, 1), StopRun);
    EXPECT_THROW(XUartPs_Recv(&inst, nullptr, 1), StopRun);
    EXPECT_THROW(XUartPs_Send(nullptr, &byte, 1), StopRun);
    EXPECT_THROW(XUartPs_Recv(nullptr, &byte, 1), StopRun);
    EXPECT_THROW(XUartPs_Send(&notReady, &byte, 1), StopRun);
    EXPECT_THROW(XUartPs_Recv(&notReady, &byte, 1), StopRun);
    EXPECT_THROW(XUartPs_IsSending(nullptr), StopRun);
    EXPECT_THROW(XUartPs_SetBaudRate(nullptr, 9600), StopRun);
    EXPECT_THROW(XUartPs_CfgInitialize(nullptr, XUartPs_LookupConfig(0), kBase), StopRun);
    EXPECT_THROW(XUartPs_CfgInitialize(&notReady, nullptr, kBase), StopRun);
}

}  // namespace
}  // namespace sim
