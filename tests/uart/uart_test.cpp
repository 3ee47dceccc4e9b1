// Run alone: ctest --preset host -R 'UartModule'
// The firmware's serial-port module on the simulated board: our rate setting's divisor search and
// its register sequence, the port families, FIFO clearing, waits for the peer, and that clock
// skipping leaves every observable time where a run without skipping puts it.
#include "uart.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "recording_peer.h"
#include "sim/board/board.h"
#include "xparameters.h"

extern "C" int fw_printf(const char* format, ...);

namespace sim {
namespace {

using test::RecordingPeer;

// The board is booted and the far end of UART0 connected before a test touches the firmware.
// `board` is declared ahead of `peer`, but both exist by the time the constructor body attaches
// them.
struct Rig {
    explicit Rig(Board::Options options = {}) : board(options) {
        board.bootEnvironment();
        board.uart0().attachPeer(&peer);
        // The receive calls and the drain loops below poll until something happens. This event
        // ends such a wait by throwing StopRun at 600 s of simulated time, so a byte that does not
        // come fails the test instead of hanging it.
        board.clock().schedule(600 * kSec, [] { throw StopRun{"test ran out of time"}; });
        // Firmware statics outlive a board; every rig starts from power-up.
        _Uart0PS = nullptr;
        // Init releases the instance it finds in these pointers, so one left from an earlier test
        // would name a block in the heap of a board that is gone.
        _Uart1PS = nullptr;
    }
    Board board;
    RecordingPeer peer;
};

// One register write as the observer saw it. The defaulted comparison lets whole vectors be
// compared, so a missing, extra or reordered write fails just as a wrong value does.
struct Write {
    std::uint32_t offset, value;
    bool operator==(const Write&) const = default;
};

struct RateCase {
    const char* name;
    u32 baud;
    bool clksel;
    int result;
    // The refused cases carry 0, 0, which is not looked at: the test returns before it compares
    // the pair.
    int brgr, bauddiv;  // -1: any pair whose rate is within the bound
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it a
// failure would show the struct as raw bytes.
void PrintTo(const RateCase& c, std::ostream* os) {
    *os << c.name;
}

class UartModuleRate : public ::testing::TestWithParam<RateCase> {};

// Runs one rate against a freshly initialized port and records the register writes it causes. An
// accepted rate must produce four writes: transmitter and receiver off, BRGR, BAUDDIV, then both
// on again. The rate follows as clock / (BRGR * (BAUDDIV + 1)); for 115200 baud that is 50 MHz /
// (62 * 7), about 115207.
TEST_P(UartModuleRate, SetBaudRateOursSearchesTheDivisorsAndProgramsThemInOrder) {
    const RateCase& c = GetParam();
    Rig rig;
    XUartPs inst{};
    ASSERT_EQ(XUartPs_CfgInitialize(&inst, XUartPs_LookupConfig(0), XPAR_PS7_UART_0_BASEADDR),
              XST_SUCCESS);
    CadenceUart& uart = rig.board.uart0();
    // CLKSEL divides the 50 MHz input by 8, to 6.25 MHz. It has to be set before the call, since
    // the divisors depend on it, and before the observer is installed, so that it is not counted
    // among the writes.
    if (c.clksel) uart.write(XUARTPS_MR_OFFSET, 0x20 | XUARTPS_MR_CLKSEL);
    const std::uint32_t cr = uart.read(XUARTPS_CR_OFFSET);
    std::vector<Write> writes;
    uart.setWriteObserver([&](std::uint32_t off, std::uint32_t v) { writes.push_back({off, v}); });

    EXPECT_EQ(XUartPs_SetBaudRate_ours(&inst, c.baud), c.result);
    if (c.result != XST_SUCCESS) {
        EXPECT_TRUE(writes.empty()) << "a refused rate changes nothing";
        // The instance still holds the rate that XUartPs_CfgInitialize gave it.
        EXPECT_EQ(inst.BaudRate, 115200u);
        return;
    }
    // A fatal check, because the next lines index into the vector.
    ASSERT_EQ(writes.size(), 4u);
    // The divisors are taken from the recording itself, so the comparison below settles only the
    // order and the registers; the checks after it judge the values.
    const std::uint32_t brgr = writes[1].value, bauddiv = writes[2].value;
    const std::vector<Write> expected = {
        {XUARTPS_CR_OFFSET, (cr & ~XUARTPS_CR_EN_DIS_MASK) | XUARTPS_CR_TX_DIS | XUARTPS_CR_RX_DIS},
        {XUARTPS_BAUDGEN_OFFSET, brgr},
        {XUARTPS_BAUDDIV_OFFSET, bauddiv},
        {XUARTPS_CR_OFFSET, (cr & ~XUARTPS_CR_EN_DIS_MASK) | XUARTPS_CR_TX_EN | XUARTPS_CR_RX_EN},
    };
    EXPECT_EQ(writes, expected);
    if (c.brgr >= 0) {
        EXPECT_EQ(brgr, static_cast<std::uint32_t>(c.brgr));
        EXPECT_EQ(bauddiv, static_cast<std::uint32_t>(c.bauddiv));
    }
    // These limits matter for the -1 cases, whose pair is not pinned. At 110 baud from 50 MHz,
    // BAUDDIV 4 would need a BRGR of 90909, too large for 16 bits; BAUDDIV 6 is the first that
    // fits, with 64935.
    EXPECT_LE(brgr, 0xFFFFu);
    EXPECT_GE(bauddiv, 4u);
    // The model works the line rate out from the registers, CLKSEL included. The error is
    // bounded in whole percent, truncated: under 4 % of the rate.
    EXPECT_NEAR(uart.baudRate(), c.baud, c.baud * 0.04);
    // The instance keeps the rate asked for, not the one reached: 921600, though the line runs at
    // 925926.
    EXPECT_EQ(inst.BaudRate, c.baud);
}

// The case names become test names, so they must be unique and hold only letters, digits and
// underscores. As an example of a refusal, 9000000 lies between 50 MHz / 5 = 10 MHz and 50 MHz / 6
// = 8.33 MHz, and even the nearer one is 7.4 % off.
INSTANTIATE_TEST_SUITE_P(
    Cases, UartModuleRate,
    ::testing::Values(
        // BAUDDIV 8 with BRGR 6 reaches the same 925926 baud and loses the tie.
        RateCase{"ground_link_921600", 921600, false, XST_SUCCESS, 9, 5},
        RateCase{"console_115200", 115200, false, XST_SUCCESS, 62, 6},
        RateCase{"clksel_searches_on_6M25", 115200, true, XST_SUCCESS, -1, -1},
        RateCase{"exact_10M", 10000000, false, XST_SUCCESS, 1, 4},
        RateCase{"above_half_the_clock", 25000001, false, XST_UART_BAUD_ERROR, 0, 0},
        RateCase{"beyond_3_percent", 9000000, false, XST_UART_BAUD_ERROR, 0, 0},
        // The bound is on the truncated percent: 47903 baud off 1565000 is 3.06 %, taken as 3
        // and accepted; 80333 off 2003000 is 4.01 %, taken as 4 and refused.
        RateCase{"error_truncated_to_3_percent", 1565000, false, XST_SUCCESS, 1, 30},
        RateCase{"error_truncated_to_4_percent", 2003000, false, XST_UART_BAUD_ERROR, 0, 0},
        // At small BAUDDIV the exact BRGR would not fit the 16-bit register.
        RateCase{"slowest_110", 110, false, XST_SUCCESS, -1, -1},
        RateCase{"slowest_110_clksel", 110, true, XST_SUCCESS, -1, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UartModuleTest, SetBaudRateOursAssertsItsPreconditions) {
    Rig rig;
    XUartPs ready{};
    ASSERT_EQ(XUartPs_CfgInitialize(&ready, XUartPs_LookupConfig(0), XPAR_PS7_UART_0_BASEADDR),
              XST_SUCCESS);
    // A copy of a working instance with just the flag cleared, so that nothing else can be the
    // reason for the stop.
    XUartPs notReady = ready;
    notReady.IsReady = 0;
    struct Case {
        const char* name;
        XUartPs* inst;
        u32 baud;
    };
    for (const Case& c :
         {Case{"null instance", nullptr, 921600}, Case{"not ready", &notReady, 921600},
          Case{"below 110 baud", &ready, 109}}) {
        try {
            XUartPs_SetBaudRate_ours(c.inst, c.baud);
            ADD_FAILURE() << c.name << ": returned";
        } catch (const StopRun& stop) {
            // A failed assertion arrives as StopRun with its place in the reason. Looking for
            // uart.cpp shows that the module's own check fired, not one in the driver beneath it.
            EXPECT_NE(stop.reason.find("uart.cpp"), std::string::npos)
                << c.name << ": " << stop.reason;
        }
    }
    // 110 is the lowest rate allowed, one above the refused 109.
    EXPECT_EQ(XUartPs_SetBaudRate_ours(&ready, 110), XST_SUCCESS);
}

TEST(UartModuleTest, InitReturnsNullWhenThePortOrItsMemoryIsMissing) {
    {
        Board::Options options;
        options.uart0Present = false;
        Rig rig(options);
        rig.board.bus().onUnmapped = [](std::uint32_t, bool) {};
        EXPECT_EQ(uart0_init(0, 921600), nullptr);
        XUartPs inst{};
        EXPECT_EQ(uart_init(&inst, 7, 921600), nullptr);  // no such device
    }
    {
        Rig rig;
        // Set only after the rig has booted, so the refusal meets the allocations of uart0_init
        // and not those of the boot.
        rig.board.heap().failWhen = [](std::uint64_t, std::size_t) { return true; };
        EXPECT_EQ(uart0_init(0, 921600), nullptr);
        EXPECT_EQ(rig.board.heap().liveBlocks(), 0u);
    }
}

TEST(UartModuleTest, InitReplacesThePortsInstanceAndKeeps115200ForAnUnreachableRate) {
    Rig rig;
    XUartPs* first = uart0_init(0, 921600);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, _Uart0PS);
    EXPECT_EQ(first->BaudRate, 921600u);
    EXPECT_NEAR(rig.board.uart0().baudRate(), 925926, 1);

    // An unreachable rate still yields a usable instance, so the null check alone does not tell a
    // caller that the rate was refused; BaudRate does.
    XUartPs* second = uart0_init(0, 9000000);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second, _Uart0PS);
    EXPECT_EQ(rig.board.heap().liveBlocks(), 1u) << "the old instance is released";
    EXPECT_EQ(second->BaudRate, 115200u);
    EXPECT_NEAR(rig.board.uart0().baudRate(), 115200, 115200 * 0.001);
}

TEST(UartModuleTest, ClearFifosSetsBothResetBitsAndLeavesTheRest) {
    Rig rig;
    ASSERT_NE(uart0_init(0, 921600), nullptr);
    CadenceUart& uart = rig.board.uart0();
    rig.peer.bytes.clear();
    // The values differ in their enable bits: 0x114 has both directions on, 0x128 both off, and
    // 0x024 only the receiver on. Clearing must keep each combination as it was.
    for (std::uint32_t cr : {0x114u, 0x194u, 0x128u, 0x024u}) {
        uart.write(XUARTPS_CR_OFFSET, cr);
        const std::vector<std::uint8_t> in = {1, 2};
        uart.sendToDevice(in);
        // Ample time for both bytes: even at 115200 baud two characters take only about 174 us.
        rig.board.clock().advance(kMs);
        uart.write(XUARTPS_CR_OFFSET, 0x128);  // hold a byte in the transmit FIFO
        uart.write(XUARTPS_FIFO_OFFSET, 'h');
        uart.write(XUARTPS_CR_OFFSET, cr);

        std::vector<Write> writes;
        uart.setWriteObserver([&](std::uint32_t off, std::uint32_t v) {
            writes.push_back({off, v});
        });
        uart0_clearFIFOs();
        // The observer refers to this pass's `writes`, so it must come off before that vector goes
        // out of scope and the next pass writes registers again.
        uart.setWriteObserver(nullptr);
        EXPECT_EQ(writes, (std::vector<Write>{{XUARTPS_CR_OFFSET, cr | 0x3u}})) << std::hex << cr;
        // The reset bits clear themselves: 0x117 is written for 0x114, and 0x114 reads back.
        EXPECT_EQ(uart.read(XUARTPS_CR_OFFSET), cr);
        EXPECT_EQ(uart.rxFifoLevel(), 0u);
        EXPECT_EQ(uart.txFifoLevel(), 0u);
    }
}

TEST(UartModuleTest, EachPortFamilyDrivesItsOwnUart) {
    Rig rig;
    RecordingPeer consolePeer;  // stands in for the console to see what UART1 receives
    rig.board.uart1().attachPeer(&consolePeer);
    rig.board.uart0().setPeerBaud(921600);
    rig.board.uart1().setPeerBaud(115200);
    ASSERT_NE(uart0_init(0, 921600), nullptr);
    ASSERT_NE(uart1_init(1, 115200), nullptr);
    EXPECT_NE(_Uart0PS, _Uart1PS);

    // One port's functions under common signatures, so that the same checks run on both families.
    struct Port {
        const char* name;
        CadenceUart& uart;
        RecordingPeer& peer;
        void (*sendStr)(char*);
        void (*sendBytes)(char*, int);
        void (*sendByte)(char);
        int (*hasData)();
        char (*recvByte)();
        void (*recvBytes)(char*, int);
        int (*isSending)();
    };
    const Port ports[] = {
        {"uart0", rig.board.uart0(), rig.peer, uart0_sendStr, uart0_sendBytes,
         [](char c) { uart0_sendByte(static_cast<unsigned char>(c)); }, uart0_hasData,
         uart0_recvByte, uart0_recvBytes, uart0_isSending},
        {"uart1", rig.board.uart1(), consolePeer, uart1_sendStr, uart1_sendBytes, uart1_sendByte,
         uart1_hasData, uart1_recvByte, uart1_recvBytes, uart1_isSending},
    };
    for (const Port& p : ports) {
        char str[] = "str";
        // The zero byte shows that sendBytes goes by the count and not by a terminator, and 0xBE
        // that all eight bits get through.
        char bytes[] = {'\0', 'b', '\xBE'};
        p.sendStr(str);
        p.sendBytes(bytes, 3);
        p.sendByte('!');
        EXPECT_NE(p.isSending(), 0) << p.name;
        // Each poll costs bus time, which moves the simulated clock on until the line has drained.
        // The peer records only completed bytes, so its contents are compared after this.
        while (p.isSending()) {
        }
        EXPECT_EQ(p.peer.bytes, (std::vector<std::uint8_t>{'s', 't', 'r', 0, 'b', 0xBE, '!'}))
            << p.name;

        EXPECT_EQ(p.hasData(), 0) << p.name;
        const std::vector<std::uint8_t> in = {'x', 'y', 'z', 0xFF};
        p.uart.sendToDevice(in);
        EXPECT_EQ(p.recvByte(), 'x') << p.name;
        EXPECT_EQ(p.hasData(), 0) << p.name << ": 'y' is still on the line";
        char rest[3] = {};
        p.recvBytes(rest, 3);
        EXPECT_EQ(std::string(rest, 3), std::string("yz\xFF")) << p.name;
    }
}

TEST(UartModuleTest, HasDataAnswersAtOnceOnAnIdleLine) {
    Rig rig;
    ASSERT_NE(uart0_init(0, 921600), nullptr);
    uart0_clearFIFOs();
    const Nanos t0 = rig.board.clock().now();
    EXPECT_EQ(uart0_hasData(), 0);
    // Exactly one bus access: the answer comes from a single register access, without any waiting.
    EXPECT_EQ(rig.board.clock().now() - t0, rig.board.bus().accessCost());
    const std::uint8_t b = 0xBE;
    rig.board.uart0().sendToDevice({&b, 1});
    // Stops at the very instant the character ends, when it must already count as received.
    rig.board.clock().advance(rig.board.uart0().lineBusyUntil() - rig.board.clock().now());
    EXPECT_EQ(uart0_hasData(), 1);
}

class UartModuleWait : public ::testing::TestWithParam<bool> {};

TEST_P(UartModuleWait, RecvByteReturnsOnlyOnceThePeersByteHasArrived) {
    Board::Options options;
    options.clockSkipping = GetParam();
    Rig rig(options);
    rig.board.uart0().setPeerBaud(921600);
    ASSERT_NE(uart0_init(0, 921600), nullptr);
    uart0_clearFIFOs();
    const Nanos sendAt = 2 * kMs;
    rig.board.clock().schedule(sendAt, [&] {
        const std::uint8_t b = 'G';
        rig.board.uart0().sendToDevice({&b, 1});
    });
    EXPECT_EQ(uart0_recvByte(), 'G');
    // One character at 921600 baud takes 10850 ns, so the byte is complete at 2010850 ns. The call
    // may not return before that, and must return less than 1 us after it.
    const Nanos arrived = sendAt + static_cast<Nanos>(test::characterNs(921600));
    EXPECT_GE(rig.board.clock().now(), arrived);
    EXPECT_LT(rig.board.clock().now(), arrived + kUs);
}

INSTANTIATE_TEST_SUITE_P(Skipping, UartModuleWait, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "on" : "off"; });

// What the firmware and its peers can observe of one exchange: when each call returned and when
// each byte reached the far end.
struct Observed {
    std::vector<Nanos> returns;
    std::vector<Nanos> peerTimes;
    std::vector<std::uint8_t> peerBytes;
    Nanos consoleLast = 0;
    std::string console;
};

// Plays one fixed exchange on a new board and notes the time after each stage, six in all.
// Everything but the skipping option is the same between runs, so any difference in the result
// comes from skipping.
Observed exchange(bool skipping) {
    Board::Options options;
    options.clockSkipping = skipping;
    Rig rig(options);
    rig.board.uart0().setPeerBaud(921600);
    Observed o;
    auto mark = [&] { o.returns.push_back(rig.board.clock().now()); };

    uart0_init(0, 921600);
    uart0_clearFIFOs();
    mark();
    // The ground station answers 1.5 ms after its first byte from us with 40 bytes.
    rig.board.clock().schedule(1500 * kUs, [&] {
        std::vector<std::uint8_t> reply(40);
        for (std::size_t i = 0; i < reply.size(); ++i)
            reply[i] = static_cast<std::uint8_t>(0x30 + i);
        rig.board.uart0().sendToDevice(reply);
    });
    char reply[40];
    uart0_recvBytes(reply, 40);
    mark();
    // More than the 64 characters the transmit FIFO holds, so the call has to wait for room and
    // its return time depends on the line.
    std::vector<char> out(150);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(i);
    uart0_sendBytes(out.data(), static_cast<int>(out.size()));
    mark();
    for (int i = 0; i < 20; ++i) uart0_sendByte(static_cast<unsigned char>(0xA0 + i));
    mark();
    // This goes out on UART1 while UART0 may still be sending.
    fw_printf("status %d of %d, %s\r\n", 3, 7, "waiting for the kill switch");
    mark();
    while (uart0_isSending()) {
    }
    mark();
    // The loop above waits for UART0 only. The console's 44 characters need about 3.8 ms at 115200
    // baud, so this leaves time for the last of them.
    rig.board.clock().advance(50 * kMs);
    o.peerTimes = rig.peer.times;
    o.peerBytes = rig.peer.bytes;
    o.consoleLast = rig.board.console().lastByteAt();
    o.console = rig.board.console().text();
    _Uart0PS = nullptr;  // the instance goes with the board's heap
    return o;
}

TEST(UartModuleTest, ClockSkippingKeepsEveryObservableTimeWithinAMicrosecond) {
    const Observed skip = exchange(true);
    const Observed plain = exchange(false);
    ASSERT_EQ(skip.returns.size(), plain.returns.size());
    for (std::size_t i = 0; i < skip.returns.size(); ++i) {
        EXPECT_NEAR(static_cast<double>(skip.returns[i]), static_cast<double>(plain.returns[i]),
                    1000)
            << "return " << i;
    }
    // Contents must match exactly; only the times are given 1000 ns of slack.
    EXPECT_EQ(skip.peerBytes, plain.peerBytes);
    ASSERT_EQ(skip.peerTimes.size(), plain.peerTimes.size());
    // 150 bytes from the block and 20 sent singly. The fixed count keeps two equally empty
    // recordings from passing.
    ASSERT_EQ(skip.peerTimes.size(), 170u);
    for (std::size_t i = 0; i < skip.peerTimes.size(); ++i) {
        EXPECT_NEAR(static_cast<double>(skip.peerTimes[i]), static_cast<double>(plain.peerTimes[i]),
                    1000)
            << "byte " << i;
    }
    EXPECT_EQ(skip.console, plain.console);
    EXPECT_NEAR(static_cast<double>(skip.consoleLast), static_cast<double>(plain.consoleLast),
                1000);
}

}  // namespace
}  // namespace sim
