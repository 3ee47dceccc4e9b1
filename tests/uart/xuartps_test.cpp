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

// One status read decides how much of a buffer goes in: the whole FIFO when it is empty, the room
// above the trigger level (less one) while the level is below it, nothing at or above it, and under
// a trigger level of 0, which bounds nothing, one byte while the FIFO is not full.
TEST(XUartPsTest, SendTakesWhatOneStatusReadShowsRoomFor) {
    struct Case {
        const char* what;
        u32 level, trigger, asked;
        u32 taken;
        std::uint64_t reads;  // status, and the trigger level when the status alone does not say
    };
    const Case cases[] = {
        {"empty", 0, 32, 100, 64, 1},
        {"empty, fewer asked than fit", 0, 32, 5, 5, 1},
        {"below the trigger", 10, 32, 100, 32, 2},
        {"one below the trigger", 31, 32, 100, 32, 2},
        {"below the trigger, fewer asked than fit", 20, 32, 7, 7, 2},
        {"at the trigger", 32, 32, 100, 0, 1},
        {"above the trigger, not full", 50, 32, 100, 0, 1},
        {"full", 64, 32, 100, 0, 1},
        {"below a higher trigger", 40, 48, 100, 16, 2},
        {"trigger 0, not full", 10, 0, 100, 1, 2},
        {"trigger 0, full", 64, 0, 100, 0, 2},
        {"nothing asked", 10, 32, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        XUartPs& inst = rig.init();
        CadenceUart& uart = rig.board.uart0();
        uart.write(XUARTPS_CR_OFFSET, XUARTPS_CR_TX_DIS | XUARTPS_CR_RX_EN);  // nothing drains
        uart.write(XUARTPS_TXWM_OFFSET, c.trigger);
        for (u32 i = 0; i < c.level; ++i) uart.write(XUARTPS_FIFO_OFFSET, 0xEE);
        std::vector<u8> buffer(c.asked);
        for (u32 i = 0; i < c.asked; ++i) buffer[i] = static_cast<u8>(i + 1);

        const std::uint64_t reads0 = rig.board.bus().reads();
        const std::uint64_t writes0 = rig.board.bus().writes();
        EXPECT_EQ(XUartPs_Send(&inst, buffer.data(), c.asked), c.taken);
        EXPECT_EQ(rig.board.bus().reads() - reads0, c.reads);
        EXPECT_EQ(rig.board.bus().writes() - writes0, c.taken);
        EXPECT_EQ(uart.txFifoLevel(), c.level + c.taken);
        EXPECT_EQ(uart.stats().lostTxOverflow, 0u);

        // What was taken is the buffer's start, in order, behind what was queued.
        uart.write(XUARTPS_CR_OFFSET, XUARTPS_CR_TX_EN | XUARTPS_CR_RX_EN);
        rig.board.clock().advance(20 * kMs);
        std::vector<std::uint8_t> expected(c.level, 0xEE);
        expected.insert(expected.end(), buffer.begin(), buffer.begin() + c.taken);
        EXPECT_EQ(rig.peer.bytes, expected);
    }
}

// A long buffer handed over again and again with the rest, as the serial module does: the FIFO is
// refilled before it runs dry, so the characters leave back to back, none is lost, and the status
// is read about once per character rather than three times.
TEST(XUartPsTest, SendAgainAndAgainKeepsTheLineBusyWithAboutOneStatusReadPerCharacter) {
    Rig rig;
    XUartPs& inst = rig.init();
    CadenceUart& uart = rig.board.uart0();
    std::vector<u8> buffer(1000);
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<u8>(i * 7);
    const std::uint64_t reads0 = rig.board.bus().reads();
    u32 taken = 0;
    while (taken < buffer.size()) {
        taken += XUartPs_Send(&inst, buffer.data() + taken,
                              static_cast<u32>(buffer.size()) - taken);
    }
    const std::uint64_t reads = rig.board.bus().reads() - reads0;
    rig.board.clock().advance(200 * kMs);

    EXPECT_EQ(rig.peer.bytes, std::vector<std::uint8_t>(buffer.begin(), buffer.end()));
    EXPECT_EQ(uart.stats().lostTxOverflow, 0u);
    ASSERT_EQ(rig.peer.times.size(), buffer.size());
    const Nanos charTime = uart.characterTime();
    for (std::size_t i = 1; i < rig.peer.times.size(); ++i) {
        ASSERT_EQ(rig.peer.times[i] - rig.peer.times[i - 1], charTime) << "character " << i;
    }
    // Each character's end cuts a poll's jump short, so about one read per character stays.
    EXPECT_LT(reads, buffer.size() * 5 / 4);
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
