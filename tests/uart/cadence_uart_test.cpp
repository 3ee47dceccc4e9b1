// Run alone: ctest --preset host -R 'CadenceUart'
// The UART model: reset values, control semantics, FIFO depth and overflow, character timing on
// the virtual clock, the peer's line, rate mismatch, and poll skipping.
#include "sim/board/cadence_uart.h"

#include <gtest/gtest.h>

#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "recording_peer.h"
#include "sim/board/bus.h"
#include "sim/board/clock.h"
#include "xuartps.h"

namespace sim {
namespace {

using test::characterNs;
using test::RecordingPeer;

constexpr std::uint32_t kRefHz = 50000000;

class CadenceUartTest : public ::testing::Test {
protected:
    CadenceUartTest() {
        bus.map(0, 0x1000, uart, "uart");
        uart.attachPeer(&peer);
    }
    // 8N1 at clock / (cd * (bdiv + 1)), both paths enabled; the peer speaks the nominal rate.
    void program(std::uint32_t cd, std::uint32_t bdiv, std::uint32_t peerBaud) {
        uart.write(XUARTPS_MR_OFFSET, 0x20);
        uart.write(XUARTPS_BAUDGEN_OFFSET, cd);
        uart.write(XUARTPS_BAUDDIV_OFFSET, bdiv);
        uart.write(XUARTPS_CR_OFFSET, 0x114);
        uart.setPeerBaud(peerBaud);
    }
    void send(std::vector<std::uint8_t> bytes) { uart.sendToDevice(bytes); }
    std::uint32_t sr() { return uart.read(XUARTPS_SR_OFFSET); }
    std::vector<std::uint8_t> drainRx() {
        std::vector<std::uint8_t> out;
        while (!(sr() & XUARTPS_SR_RXEMPTY)) out.push_back(uart.read(XUARTPS_FIFO_OFFSET) & 0xFF);
        return out;
    }

    Clock clock;
    Bus bus{clock, 50};
    CadenceUart uart{clock, "uart", kRefHz};
    RecordingPeer peer;
};

TEST_F(CadenceUartTest, RegistersHoldTheirResetValues) {
    struct Case {
        std::uint32_t offset;
        std::uint32_t value;
    };
    const Case cases[] = {
        {XUARTPS_CR_OFFSET, 0x128},
        {XUARTPS_MR_OFFSET, 0},
        {XUARTPS_IMR_OFFSET, 0},
        {XUARTPS_ISR_OFFSET, 0},
        {XUARTPS_BAUDGEN_OFFSET, 0x28B},
        {XUARTPS_RXTOUT_OFFSET, 0},
        {XUARTPS_RXWM_OFFSET, 0x20},
        {XUARTPS_MODEMCR_OFFSET, 0},
        {XUARTPS_SR_OFFSET, XUARTPS_SR_TXEMPTY | XUARTPS_SR_RXEMPTY},
        {XUARTPS_BAUDDIV_OFFSET, 0xF},
        {XUARTPS_FLOWDEL_OFFSET, 0},
        {XUARTPS_TXWM_OFFSET, 0x20},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(uart.read(c.offset), c.value) << "offset 0x" << std::hex << c.offset;
    }
    // Reset leaves both paths disabled: a written byte stays queued.
    uart.write(XUARTPS_FIFO_OFFSET, 'a');
    clock.advance(kSec);
    EXPECT_TRUE(peer.bytes.empty());
    EXPECT_EQ(uart.txFifoLevel(), 1u);
}

TEST_F(CadenceUartTest, DisableWinsOverEnableAndQueuedBytesLeaveOnceEnabled) {
    program(62, 6, 115200);
    uart.write(XUARTPS_CR_OFFSET,
               XUARTPS_CR_TX_EN | XUARTPS_CR_TX_DIS | XUARTPS_CR_RX_EN | XUARTPS_CR_RX_DIS);
    uart.write(XUARTPS_FIFO_OFFSET, 'q');
    send({'r'});
    clock.advance(10 * kMs);
    EXPECT_TRUE(peer.bytes.empty());
    EXPECT_EQ(uart.rxFifoLevel(), 0u);  // arrived while the receiver was off: lost
    EXPECT_EQ(uart.stats().lostRxDisabled, 1u);

    const Nanos enabledAt = clock.now();
    uart.write(XUARTPS_CR_OFFSET, XUARTPS_CR_TX_EN | XUARTPS_CR_RX_EN);
    clock.advance(kMs);
    ASSERT_EQ(peer.bytes, std::vector<std::uint8_t>{'q'});
    EXPECT_EQ(peer.times[0] - enabledAt, uart.characterTime());
}

TEST_F(CadenceUartTest, SoftResetsFlushTheirPathAndClearThemselves) {
    program(62, 6, 115200);
    send({1, 2, 3});
    clock.advance(kMs);
    ASSERT_EQ(uart.rxFifoLevel(), 3u);
    uart.write(XUARTPS_CR_OFFSET, 0x128);  // transmitter off: bytes stay in the FIFO
    for (int i = 0; i < 5; ++i) uart.write(XUARTPS_FIFO_OFFSET, 'x');

    // Each reset empties its own FIFO only.
    uart.write(XUARTPS_CR_OFFSET, 0x128 | XUARTPS_CR_RXRST);
    EXPECT_EQ(uart.rxFifoLevel(), 0u);
    EXPECT_EQ(uart.txFifoLevel(), 5u);
    EXPECT_EQ(uart.read(XUARTPS_CR_OFFSET), 0x128u);
    uart.write(XUARTPS_CR_OFFSET, 0x128 | XUARTPS_CR_TXRST);
    EXPECT_EQ(uart.txFifoLevel(), 0u);
    EXPECT_EQ(uart.read(XUARTPS_CR_OFFSET), 0x128u);
    EXPECT_EQ(sr() & (XUARTPS_SR_TXEMPTY | XUARTPS_SR_RXEMPTY),
              XUARTPS_SR_TXEMPTY | XUARTPS_SR_RXEMPTY);

    // TXRST also stops the character in the shift register: it never reaches the peer.
    uart.write(XUARTPS_CR_OFFSET, 0x114);
    uart.write(XUARTPS_FIFO_OFFSET, 'y');
    clock.advance(uart.characterTime() / 2);
    ASSERT_TRUE(sr() & XUARTPS_SR_TACTIVE);
    uart.write(XUARTPS_CR_OFFSET, 0x114 | XUARTPS_CR_TXRST);
    EXPECT_FALSE(sr() & XUARTPS_SR_TACTIVE);
    clock.advance(kMs);
    EXPECT_TRUE(peer.bytes.empty());
}

TEST_F(CadenceUartTest, ReceiveFifoHolds64BytesAndFlagsTheOverflowUntilCleared) {
    program(9, 5, 921600);
    std::vector<std::uint8_t> sent;
    for (int i = 0; i < 66; ++i) sent.push_back(static_cast<std::uint8_t>(i + 1));
    send(sent);
    clock.advance(10 * kMs);

    EXPECT_EQ(uart.rxFifoLevel(), CadenceUart::kFifoDepth);
    EXPECT_TRUE(sr() & XUARTPS_SR_RXFULL);
    EXPECT_EQ(uart.stats().lostRxOverflow, 2u);
    const std::uint32_t isr = uart.read(XUARTPS_ISR_OFFSET);
    EXPECT_TRUE(isr & XUARTPS_IXR_RXOVR);
    EXPECT_TRUE(isr & XUARTPS_IXR_RXFULL);

    // Sticky: still set after the FIFO drained; writing 1 clears that bit alone.
    const std::vector<std::uint8_t> got = drainRx();
    EXPECT_EQ(got, std::vector<std::uint8_t>(sent.begin(), sent.begin() + 64));
    EXPECT_TRUE(uart.read(XUARTPS_ISR_OFFSET) & XUARTPS_IXR_RXOVR);
    uart.write(XUARTPS_ISR_OFFSET, XUARTPS_IXR_RXOVR);
    EXPECT_EQ(uart.read(XUARTPS_ISR_OFFSET), (isr & ~XUARTPS_IXR_RXOVR) | XUARTPS_IXR_RXEMPTY);
}

TEST_F(CadenceUartTest, TransmitFifoHolds64BytesAndDropsTheNext) {
    program(9, 5, 921600);
    uart.write(XUARTPS_CR_OFFSET, 0x128);
    for (int i = 0; i < 65; ++i) {
        EXPECT_EQ(static_cast<bool>(sr() & XUARTPS_SR_TXFULL), i == 64) << "after " << i;
        uart.write(XUARTPS_FIFO_OFFSET, static_cast<std::uint32_t>(i));
    }
    EXPECT_EQ(uart.txFifoLevel(), CadenceUart::kFifoDepth);
    EXPECT_TRUE(uart.read(XUARTPS_ISR_OFFSET) & XUARTPS_IXR_TOVR);

    uart.write(XUARTPS_CR_OFFSET, 0x114);
    clock.advance(10 * kMs);
    ASSERT_EQ(peer.bytes.size(), 64u);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(peer.bytes[i], i);
}

// The FIFO level bits of the channel status at each level that matters, with the trigger levels
// set before and after the FIFOs fill (a trigger level written later shows at once); a trigger
// level of 0 sets nothing.
TEST_F(CadenceUartTest, StatusShowsEachFifoLevelAgainstItsTriggerLevels) {
    constexpr std::uint32_t kRxBits = XUARTPS_SR_RXTRIG | XUARTPS_SR_RXEMPTY | XUARTPS_SR_RXFULL |
                                      XUARTPS_SR_FLOWDEL;
    constexpr std::uint32_t kTxBits =
        XUARTPS_SR_TXEMPTY | XUARTPS_SR_TXFULL | XUARTPS_SR_TTRIG | XUARTPS_SR_TNFUL;
    struct Case {
        std::size_t level;
        std::uint32_t trigger, flowdel;  // RXWM and TXWM; FLOWDEL
        bool triggersFirst;              // written before the FIFOs fill, else after
        std::uint32_t rx, tx;            // the status bits of each FIFO
    };
    const Case cases[] = {
        {0, 32, 10, true, XUARTPS_SR_RXEMPTY, XUARTPS_SR_TXEMPTY},
        {9, 10, 10, true, 0, 0},
        {10, 10, 10, true, XUARTPS_SR_RXTRIG | XUARTPS_SR_FLOWDEL,
         XUARTPS_SR_TTRIG},
        {10, 11, 10, false, XUARTPS_SR_FLOWDEL, 0},
        {10, 10, 10, false, XUARTPS_SR_RXTRIG | XUARTPS_SR_FLOWDEL, XUARTPS_SR_TTRIG},
        {31, 32, 40, true, 0, 0},
        {32, 32, 40, false, XUARTPS_SR_RXTRIG, XUARTPS_SR_TTRIG},
        {63, 32, 0, true, XUARTPS_SR_RXTRIG, XUARTPS_SR_TTRIG | XUARTPS_SR_TNFUL},
        {64, 32, 63, false, XUARTPS_SR_RXTRIG | XUARTPS_SR_RXFULL | XUARTPS_SR_FLOWDEL,
         XUARTPS_SR_TTRIG | XUARTPS_SR_TXFULL},
        {64, 0, 0, true, XUARTPS_SR_RXFULL, XUARTPS_SR_TXFULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << ", trigger " << c.trigger
                                        << ", flow delay " << c.flowdel
                                        << (c.triggersFirst ? ", set first" : ", set after"));
        Clock caseClock;
        CadenceUart u{caseClock, "uart", kRefHz};
        u.write(XUARTPS_MR_OFFSET, 0x20);
        u.write(XUARTPS_BAUDGEN_OFFSET, 9);
        u.write(XUARTPS_BAUDDIV_OFFSET, 5);
        u.write(XUARTPS_CR_OFFSET, XUARTPS_CR_RX_EN | XUARTPS_CR_TX_DIS);  // TX holds its bytes
        // Each trigger's bit shows as soon as its own register is written.
        auto setTriggers = [&] {
            const std::uint32_t expected = c.rx | c.tx;
            const struct {
                std::uint32_t offset, value, bit;
            } writes[] = {{XUARTPS_RXWM_OFFSET, c.trigger, XUARTPS_SR_RXTRIG},
                          {XUARTPS_TXWM_OFFSET, c.trigger, XUARTPS_SR_TTRIG},
                          {XUARTPS_FLOWDEL_OFFSET, c.flowdel, XUARTPS_SR_FLOWDEL}};
            for (const auto& w : writes) {
                u.write(w.offset, w.value);
                if (!c.triggersFirst) {
                    EXPECT_EQ(u.read(XUARTPS_SR_OFFSET) & w.bit, expected & w.bit)
                        << "after writing 0x" << std::hex << w.offset;
                }
            }
        };
        if (c.triggersFirst) setTriggers();
        for (std::size_t i = 0; i < c.level; ++i) u.write(XUARTPS_FIFO_OFFSET, 'x');
        u.sendToDevice(std::vector<std::uint8_t>(c.level, 'y'));
        caseClock.advance(10 * kMs);
        if (!c.triggersFirst) setTriggers();
        ASSERT_EQ(u.rxFifoLevel(), c.level);
        ASSERT_EQ(u.txFifoLevel(), c.level);
        const std::uint32_t status = u.read(XUARTPS_SR_OFFSET);
        EXPECT_EQ(status & kRxBits, c.rx);
        EXPECT_EQ(status & kTxBits, c.tx);
    }
}

// A character's end comes exactly where an event scheduled as the character started would run:
// an event at the same instant scheduled before that runs first, one scheduled after it (also
// one the peer schedules on the byte before) runs after. The next character starts before the
// peer hears of the one that ended, as the shift register reloads at once.
TEST_F(CadenceUartTest, ACharactersEndKeepsItsPlaceAmongEventsAtTheSameInstant) {
    struct OrderPeer : UartLinePeer {
        Clock* clock = nullptr;
        std::vector<std::string>* order = nullptr;
        // At a character's end the next one has started already: its end comes first.
        void onByteFromDevice(std::uint8_t byte, Nanos) override {
            const std::string name(1, static_cast<char>(byte));
            order->push_back(name);
            clock->schedule(clock->now() + charTime, [this, name] { order->push_back("E" + name); });
        }
        Nanos charTime = 0;
    };
    program(62, 6, 115200);
    std::vector<std::string> order;
    OrderPeer orderPeer;
    orderPeer.clock = &clock;
    orderPeer.order = &order;
    orderPeer.charTime = uart.characterTime();
    uart.attachPeer(&orderPeer);
    const Nanos c = uart.characterTime();
    const Nanos t0 = clock.now();
    clock.schedule(t0 + c, [&] { order.push_back("E1"); });  // before a started
    for (char ch : {'a', 'b', 'c'}) uart.write(XUARTPS_FIFO_OFFSET, static_cast<std::uint8_t>(ch));
    clock.schedule(t0 + 2 * c, [&] { order.push_back("E2"); });  // before b started
    clock.advance(10 * c);
    EXPECT_EQ(order, (std::vector<std::string>{"E1", "a", "E2", "b", "Ea", "c", "Eb", "Ec"}));
    EXPECT_EQ(clock.eventsRun(), 8u);
    uart.attachPeer(&peer);
}

struct TimingCase {
    const char* name;
    std::uint32_t cd, bdiv;
    bool clksel;
    double nominalBaud;
};
void PrintTo(const TimingCase& c, std::ostream* os) {
    *os << c.name;
}

class CadenceUartTiming : public CadenceUartTest,
                          public ::testing::WithParamInterface<TimingCase> {};

TEST_P(CadenceUartTiming, CharactersTakeTenBitTimesBackToBack) {
    const TimingCase& c = GetParam();
    program(c.cd, c.bdiv, static_cast<std::uint32_t>(c.nominalBaud));
    uart.write(XUARTPS_MR_OFFSET, 0x20 | (c.clksel ? XUARTPS_MR_CLKSEL : 0));
    // The line rate is sel_clk / (CD * (BDIV + 1)).
    const double selClk = c.clksel ? kRefHz / 8.0 : kRefHz;
    const double bitNs = 1e9 * c.cd * (c.bdiv + 1) / selClk;
    EXPECT_NEAR(10 * bitNs, characterNs(c.nominalBaud), characterNs(c.nominalBaud) * 0.005);

    const Nanos t0 = clock.now();
    for (std::uint8_t b : {0x11, 0x22, 0x33}) uart.write(XUARTPS_FIFO_OFFSET, b);
    // The first byte went straight into the shift register.
    EXPECT_EQ(uart.txFifoLevel(), 2u);
    EXPECT_TRUE(sr() & XUARTPS_SR_TACTIVE);

    clock.advance(static_cast<Nanos>(30 * bitNs) + kUs);
    ASSERT_EQ(peer.bytes, (std::vector<std::uint8_t>{0x11, 0x22, 0x33}));
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(static_cast<double>(peer.times[k] - t0), (k + 1) * 10 * bitNs, 1.0) << k;
    }
    EXPECT_EQ(sr() & (XUARTPS_SR_TACTIVE | XUARTPS_SR_TXEMPTY), XUARTPS_SR_TXEMPTY);
}

INSTANTIATE_TEST_SUITE_P(Rates, CadenceUartTiming,
                         ::testing::Values(TimingCase{"ground_link_921600", 9, 5, false, 921600},
                                           TimingCase{"console_115200", 62, 6, false, 115200},
                                           TimingCase{"clksel_divides_by_8", 62, 6, true,
                                                      115200 / 8.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CadenceUartTest, ZeroBaudDivisorStopsTheGenerator) {
    program(62, 6, 115200);
    uart.write(XUARTPS_BAUDGEN_OFFSET, 0);
    EXPECT_EQ(uart.baudRate(), 0.0);
    uart.write(XUARTPS_FIFO_OFFSET, 'z');
    send({'w'});
    clock.advance(kSec);
    EXPECT_TRUE(peer.bytes.empty());
    EXPECT_EQ(uart.rxFifoLevel(), 0u);
    EXPECT_EQ(uart.txFifoLevel(), 1u);
    uart.write(XUARTPS_BAUDGEN_OFFSET, 62);
    clock.advance(kMs);
    EXPECT_EQ(peer.bytes, std::vector<std::uint8_t>{'z'});
}

TEST_F(CadenceUartTest, PeerBytesArriveBackToBackAfterWhatIsOnTheLine) {
    program(9, 5, 921600);
    const double c = characterNs(921600);
    const Nanos t0 = clock.now();
    send({'a', 'b'});
    clock.advance(3 * kUs);
    EXPECT_TRUE(sr() & XUARTPS_SR_RACTIVE);
    send({'c'});  // queued behind 'b', not after a gap
    std::vector<Nanos> arrivals;
    while (arrivals.size() < 3) {
        const std::size_t before = uart.rxFifoLevel();
        clock.advance(10);
        if (uart.rxFifoLevel() > before) arrivals.push_back(clock.now());
    }
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(static_cast<double>(arrivals[k] - t0), (k + 1) * c, 11.0) << k;
    }
    EXPECT_FALSE(sr() & XUARTPS_SR_RACTIVE);
    EXPECT_EQ(drainRx(), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
}

// A burst's characters end exactly where ten bit times a character put them, to the ns (rounded
// down), whether the burst comes at once or byte by byte, at rates that divide a second evenly,
// unevenly and with a remainder that adds up to a whole ns.
TEST_F(CadenceUartTest, PeerCharactersEndWhereTheirBitTimesAddUpToTheNs) {
    for (std::uint32_t baud : {921600u, 115200u, 3000000u, 1000000u, 300u}) {
        SCOPED_TRACE(baud);
        for (bool byteByByte : {false, true}) {
            Clock clk;
            CadenceUart u{clk, "uart", kRefHz};
            u.setPeerBaud(baud);
            clk.advance(1234);
            const Nanos t0 = clk.now();
            std::vector<Nanos> ends;
            const std::vector<std::uint8_t> bytes(200, 'u');
            if (byteByByte) {
                for (std::uint8_t b : bytes) {
                    u.sendToDevice(std::span(&b, 1));
                    ends.push_back(u.lineBusyUntil());
                }
            } else {
                u.sendToDevice(std::span(bytes).first(199));
                u.sendToDevice(std::span(bytes).last(1));
                ends.push_back(u.lineBusyUntil());
            }
            for (std::size_t k = byteByByte ? 0 : 199; k < 200; ++k) {
                const auto exact = static_cast<Nanos>((k + 1) * 10'000'000'000ull / baud);
                EXPECT_EQ(ends[byteByByte ? k : 0] - t0, exact) << "character " << k;
            }
        }
    }
}

// Characters from the peer reach the receive FIFO without an event of their own, taken in as the
// device is next looked at: each must still meet the receiver as it stood at its own end.
TEST_F(CadenceUartTest, APeerCharacterMeetsTheReceiverAsItStoodAtTheCharactersEnd) {
    struct Case {
        const char* name;
        std::uint32_t offset;  // written between the two characters' ends (none: 0xFFFF)
        std::uint32_t value;
        std::vector<std::uint8_t> fifo;
        std::uint64_t received, lostDisabled, garbled;
    };
    const Case cases[] = {
        {"nothing written", 0xFFFF, 0, {'a', 'b'}, 2, 0, 0},
        {"receiver disabled", XUARTPS_CR_OFFSET, 0x114 | XUARTPS_CR_RX_DIS, {'a'}, 1, 1, 0},
        {"receive path reset", XUARTPS_CR_OFFSET, 0x114 | XUARTPS_CR_RXRST, {'b'}, 2, 0, 0},
        {"rate halved", XUARTPS_BAUDGEN_OFFSET, 18, {'a'}, 2, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clock clk;
        CadenceUart u{clk, "uart", kRefHz};
        u.write(XUARTPS_MR_OFFSET, 0x20);
        u.write(XUARTPS_BAUDGEN_OFFSET, 9);
        u.write(XUARTPS_BAUDDIV_OFFSET, 5);
        u.write(XUARTPS_CR_OFFSET, 0x114);
        u.setPeerBaud(921600);
        const std::uint8_t a = 'a', b = 'b';
        u.sendToDevice(std::span(&a, 1));
        const Nanos endA = u.lineBusyUntil();
        u.sendToDevice(std::span(&b, 1));
        const Nanos endB = u.lineBusyUntil();
        // Their ends cut no poll's jump elsewhere on the board: nothing is due on the clock.
        EXPECT_EQ(clk.nextRegisterEventTime(), kNever);
        if (c.offset == 0xFFFF) {
            clk.advanceTo(endA - 1);
            EXPECT_TRUE(u.read(XUARTPS_SR_OFFSET) & XUARTPS_SR_RXEMPTY);
            clk.advanceTo(endA);  // at the end instant itself the character is there
            EXPECT_EQ(u.rxFifoLevel(), 1u);
        }
        clk.advanceTo((endA + endB) / 2);
        // The write is the first look at the device since 'a' ended.
        if (c.offset != 0xFFFF) u.write(c.offset, c.value);
        clk.advanceTo(endB + kMs);
        // Counted without a register read first.
        EXPECT_EQ(u.stats().received, c.received);
        EXPECT_EQ(u.stats().lostRxDisabled, c.lostDisabled);
        EXPECT_EQ(u.stats().garbledReceived, c.garbled);
        std::vector<std::uint8_t> fifo;
        while (u.rxFifoLevel() > 0) fifo.push_back(u.read(XUARTPS_FIFO_OFFSET) & 0xFF);
        if (c.garbled == 0) {
            EXPECT_EQ(fifo, c.fifo);
        } else {
            ASSERT_EQ(fifo.size(), 2u);
            EXPECT_EQ(fifo[0], c.fifo[0]);
            EXPECT_NE(fifo[1], 'b');
        }
    }
}

// Characters due since the device was last looked at are taken in together: whatever the
// receiver makes of them (rates close and far, another frame, the receiver off, the FIFO filling
// past its trigger and over), the registers, the counts and the bytes read are those of a device
// looked at right after every character's end, which takes each in alone.
TEST_F(CadenceUartTest, CharactersTakenInTogetherLeaveWhatEachTakenAtItsEndWould) {
    struct Burst {
        double peerOverNominal;  // the peer's rate against 921600
        std::vector<std::uint8_t> bytes;
    };
    struct Case {
        const char* what;
        std::uint32_t mr, cr, rxwm;
        std::vector<Burst> bursts;
        Nanos drainEvery;  // the driver empties the FIFO this often (kNever: only at the end)
        Nanos enableAt = kNever;  // the driver enables both paths then
    };
    auto pattern = [](std::size_t n) {
        std::vector<std::uint8_t> b(n);
        for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 37 + (i >> 3));
        return b;
    };
    const std::vector<std::uint8_t> edges = {0x00, 0xFF, 0x55, 0xAA, 0x0F, 0xF0, 0x01, 0x80,
                                             0x7F, 0xFE, 0x33, 0xCC, 0x3C, 0xC3, 0x10, 0xEF};
    const Case cases[] = {
        {"a clean line past the trigger, full and over", 0x20, 0x114, 5, {{1.0, pattern(80)}}, kNever},
        {"a rate 6 % fast: some bytes right, some not", 0x20, 0x114, 8, {{1.06, edges}}, kNever},
        {"a rate 2.5 % slow, then far off, then nominal", 0x20, 0x114, 20,
         {{0.975, pattern(10)}, {0.8, edges}, {1.0, pattern(12)}}, kNever},
        {"seven bits with even parity against eight with none", 0x04, 0x114, 0, {{1.0, edges}},
         kNever},
        {"the receiver off, then on", 0x20, 0x114 | XUARTPS_CR_RX_DIS, 4, {{1.0, pattern(20)}},
         kNever, 100 * kUs},
        {"a long line read out as it comes", 0x20, 0x114, 32, {{1.0, pattern(9000)}},
         150 * kUs},
    };
    struct Seen {
        std::vector<std::uint32_t> isr, sr;  // at each drain and at the end
        std::vector<std::uint8_t> read;
        CadenceUart::Stats stats;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto run = [&](bool eachCharacter) {
            Clock clk;
            CadenceUart u{clk, "uart", kRefHz};
            u.write(XUARTPS_MR_OFFSET, c.mr);
            u.write(XUARTPS_BAUDGEN_OFFSET, 9);
            u.write(XUARTPS_BAUDDIV_OFFSET, 5);
            u.write(XUARTPS_RXWM_OFFSET, c.rxwm);
            u.write(XUARTPS_CR_OFFSET, c.cr);
            for (const Burst& b : c.bursts) {
                u.setPeerBaud(static_cast<std::uint32_t>(921600 * b.peerOverNominal));
                u.sendToDevice(b.bytes);
            }
            Seen seen;
            auto drain = [&] {
                seen.isr.push_back(u.read(XUARTPS_ISR_OFFSET));
                seen.sr.push_back(u.read(XUARTPS_SR_OFFSET));
                while (!(u.read(XUARTPS_SR_OFFSET) & XUARTPS_SR_RXEMPTY))
                    seen.read.push_back(u.read(XUARTPS_FIFO_OFFSET) & 0xFF);
            };
            const Nanos end = u.lineBusyUntil() + kUs;
            Nanos nextDrain = c.drainEvery;
            // Steps shorter than a character: looked at each step, the device takes one at a time.
            for (Nanos t = 0; t <= end; t += kUs) {
                clk.advanceTo(t);
                if (eachCharacter) u.rxFifoLevel();
                if (t == c.enableAt) u.write(XUARTPS_CR_OFFSET, 0x114);
                if (t >= nextDrain) {
                    drain();
                    nextDrain += c.drainEvery;
                }
            }
            drain();
            seen.isr.push_back(u.read(XUARTPS_ISR_OFFSET));
            seen.stats = u.stats();
            return seen;
        };
        const Seen one = run(true), together = run(false);
        EXPECT_EQ(together.isr, one.isr);
        EXPECT_EQ(together.sr, one.sr);
        EXPECT_EQ(together.read, one.read);
        EXPECT_EQ(together.stats.received, one.stats.received);
        EXPECT_EQ(together.stats.garbledReceived, one.stats.garbledReceived);
        EXPECT_EQ(together.stats.lostRxDisabled, one.stats.lostRxDisabled);
        EXPECT_EQ(together.stats.lostRxOverflow, one.stats.lostRxOverflow);
        // Each case reaches what it is about.
        std::size_t sent = 0;
        for (const Burst& b : c.bursts) sent += b.bytes.size();
        const CadenceUart::Stats& s = one.stats;
        EXPECT_EQ(s.received + s.lostRxDisabled + s.lostRxOverflow, sent);
        if (c.cr & XUARTPS_CR_RX_DIS) {
            EXPECT_GT(s.lostRxDisabled, 0u);
            EXPECT_GT(s.received, 0u);
        } else if (c.mr != 0x20 || c.bursts.size() > 1 || c.bursts[0].peerOverNominal != 1.0) {
            EXPECT_GT(s.garbledReceived, 0u);
            EXPECT_LT(s.garbledReceived, sent);
        } else if (c.drainEvery == kNever) {
            EXPECT_GT(s.lostRxOverflow, 0u);
            EXPECT_EQ(one.isr.back() & (XUARTPS_IXR_RXOVR | XUARTPS_IXR_RXFULL | XUARTPS_IXR_RXFIFO),
                      XUARTPS_IXR_RXOVR | XUARTPS_IXR_RXFULL | XUARTPS_IXR_RXFIFO);
        } else {
            EXPECT_EQ(one.read, pattern(sent));
        }
    }
}

// A driver's wait for a received byte: with skipping its polls jump, and the poll that first shows
// the byte is the one a run without skipping makes, at the same instant.
TEST_F(CadenceUartTest, AWaitForAPeerCharacterEndsOnThePollOfARunWithoutSkipping) {
    auto firstPollWithData = [](bool skipping, Nanos offset) {
        Clock clk;
        Bus b{clk, 50};
        CadenceUart u{clk, "uart", kRefHz};
        b.map(0, 0x1000, u, "uart");
        b.setClockSkipping(skipping);
        clk.schedule(kSec, [] {});  // something always lies ahead, as in a flight
        u.write(XUARTPS_MR_OFFSET, 0x20);
        u.write(XUARTPS_BAUDGEN_OFFSET, 9);
        u.write(XUARTPS_BAUDDIV_OFFSET, 5);
        u.write(XUARTPS_CR_OFFSET, 0x114);
        u.setPeerBaud(921600);
        clk.advance(offset);
        const std::uint8_t bytes[] = {'x', 'y', 'z'};
        u.sendToDevice(bytes);
        std::vector<std::pair<Nanos, std::uint32_t>> got;
        for (int k = 0; k < 3; ++k) {
            while (b.read(XUARTPS_SR_OFFSET) & XUARTPS_SR_RXEMPTY) {
            }
            got.emplace_back(clk.now(), b.read(XUARTPS_FIFO_OFFSET));
        }
        return got;
    };
    for (Nanos offset : {Nanos{0}, Nanos{7}, Nanos{23}, Nanos{49}}) {
        SCOPED_TRACE(offset);
        const auto plain = firstPollWithData(false, offset);
        EXPECT_EQ(firstPollWithData(true, offset), plain);
        EXPECT_EQ(plain.back().second, 'z');
    }
}

struct MismatchCase {
    const char* name;
    double peerOverUart;  // the peer's rate relative to the UART's
    bool intact;
};
void PrintTo(const MismatchCase& c, std::ostream* os) {
    *os << c.name;
}

class CadenceUartMismatch : public CadenceUartTest,
                            public ::testing::WithParamInterface<MismatchCase> {};

TEST_P(CadenceUartMismatch, CharactersSurviveOnlyCloseRates) {
    const MismatchCase& m = GetParam();
    program(62, 6, 115200);
    uart.setPeerBaud(static_cast<std::uint32_t>(uart.baudRate() * m.peerOverUart));
    const std::vector<std::uint8_t> pattern = {0x55, 0xA3, 0x0F, 0xC4};

    for (std::uint8_t b : pattern) uart.write(XUARTPS_FIFO_OFFSET, b);
    send(pattern);
    clock.advance(10 * kMs);
    const std::vector<std::uint8_t> received = drainRx();
    ASSERT_EQ(peer.bytes.size(), pattern.size());
    ASSERT_EQ(received.size(), pattern.size());
    if (m.intact) {
        EXPECT_EQ(peer.bytes, pattern);
        EXPECT_EQ(received, pattern);
        EXPECT_FALSE(uart.read(XUARTPS_ISR_OFFSET) & XUARTPS_IXR_FRAMING);
    } else {
        EXPECT_NE(peer.bytes, pattern);
        EXPECT_NE(received, pattern);
        EXPECT_GT(uart.stats().garbledToPeer, 0u);
        EXPECT_GT(uart.stats().garbledReceived, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, CadenceUartMismatch,
                         ::testing::Values(MismatchCase{"equal", 1.0, true},
                                           MismatchCase{"peer_3pc_fast", 1.03, true},
                                           MismatchCase{"peer_3pc_slow", 0.97, true},
                                           MismatchCase{"peer_10pc_fast", 1.10, false},
                                           MismatchCase{"peer_10pc_slow", 0.90, false},
                                           MismatchCase{"peer_at_8x", 8.0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CadenceUartTest, StatusPollSkipsToTheNextCharacterButNotPastAStalledTransmitter) {
    program(9, 5, 921600);
    clock.schedule(kSec, [] {});  // something always lies ahead, as in a flight
    uart.write(XUARTPS_FIFO_OFFSET, 'p');
    const Nanos end = clock.now() + uart.characterTime();
    // Two unchanged reads cost their plain time (a driver may read twice without waiting)...
    bus.read(XUARTPS_SR_OFFSET);
    bus.read(XUARTPS_SR_OFFSET);
    EXPECT_EQ(clock.now(), 2 * bus.accessCost());
    // ...the third is a wait: it returns the change, at the instant the stop bit ends.
    EXPECT_FALSE(bus.read(XUARTPS_SR_OFFSET) & XUARTPS_SR_TACTIVE);
    EXPECT_EQ(clock.now(), end);
    // The read after a change is no wait.
    const Nanos changedAt = clock.now();
    bus.read(XUARTPS_SR_OFFSET);
    EXPECT_EQ(clock.now() - changedAt, bus.accessCost());

    // A full FIFO behind a disabled transmitter never drains: polls keep their plain cost.
    uart.write(XUARTPS_CR_OFFSET, 0x128);
    for (int i = 0; i < 64; ++i) uart.write(XUARTPS_FIFO_OFFSET, 'f');
    const Nanos before = clock.now();
    for (int i = 0; i < 4; ++i) bus.read(XUARTPS_SR_OFFSET);
    EXPECT_EQ(clock.now() - before, 4 * bus.accessCost());
}


// A peer that only stores most bytes: every byte but the last of each group of kGroup, if it
// comes before `until` and at most one character time after the byte before. Each other byte it
// answers at once (a byte back on the line, an event a little later, a new `until` that falls on
// a character's end), and its own events move `until` from time to time, settling the line
// first as the contract asks. Promising, it must get exactly the bytes it stores together and
// late, the others one by one at their instants.
class StoringPeer : public UartLinePeer {
public:
    static constexpr std::size_t kGroup = 9;
    StoringPeer(Clock& c, CadenceUart& u, bool promises) : clock(c), uart(u), promises(promises) {}

    void take(std::uint8_t byte, Nanos at, bool together) {
        const Nanos gap = uart.characterTime();
        const bool stored = count % kGroup != kGroup - 1 && at < until && at - lastAt <= gap;
        got.emplace_back(byte, at);
        if (clock.now() != at) ++late;
        if (clock.now() < at || (!stored && clock.now() != at) || (promises && stored != together))
            ++wrong;
        ++count;
        lastAt = at;
        if (stored) return;
        const std::uint8_t back = static_cast<std::uint8_t>(byte ^ 0x5A);
        uart.sendToDevice(std::span(&back, 1));
        clock.schedule(at + 700, [this, byte] { events.emplace_back(byte, clock.now()); });
        until = at + (3 + count % 5) * gap;
    }
    void onByteFromDevice(std::uint8_t byte, Nanos at) override { take(byte, at, false); }
    void onQuietBytesFromDevice(std::span<const std::uint8_t> bytes,
                                std::span<const Nanos> at) override {
        for (std::size_t i = 0; i < bytes.size(); ++i) take(bytes[i], at[i], true);
    }
    Quiet quietBytes() override {
        if (!promises) return {};
        return {kGroup - 1 - count % kGroup, until, lastAt, uart.characterTime()};
    }
    void moveUntil(Nanos to) {
        uart.settle();
        until = to;
        uart.peerChanged();
    }

    Clock& clock;
    CadenceUart& uart;
    bool promises;
    std::size_t count = 0;
    Nanos lastAt = 0, until = 0;
    std::vector<std::pair<std::uint8_t, Nanos>> got, events;
    int late = 0, wrong = 0;
};

struct LineRun {
    std::vector<std::pair<std::uint8_t, Nanos>> got, events;
    // What the driver read where it changed, and when: reads in between, which skipping leaves
    // out, show the same.
    std::vector<std::pair<Nanos, std::uint32_t>> seen;
    std::vector<std::uint8_t> rx;
    CadenceUart::Stats stats;
    int late = 0, wrong = 0;
    std::uint64_t eventsRun = 0;
};

// A driver sends packets as the firmware's dump does (a header byte by byte, a wait for the line
// to go quiet, a body in bursts while the FIFO is below its trigger, a last byte, a pause),
// changing the rate, stopping and resetting the transmitter on the way.
LineRun runStoringLine(bool promises, bool skipping) {
    Clock clk;
    Bus b{clk, 50};
    CadenceUart u{clk, "uart", kRefHz};
    b.map(0, 0x1000, u, "uart");
    b.setClockSkipping(skipping);
    StoringPeer peer(clk, u, promises);
    RecordingPeer other;
    u.attachPeer(&peer);
    u.setPeerBaud(921600);
    clk.schedule(kSec, [] {});  // something always lies ahead, as in a flight
    clk.every(61 * kUs, 83 * kUs, [&] { peer.moveUntil(clk.now() + 97 * kUs); });
    b.write(XUARTPS_MR_OFFSET, 0x20);
    b.write(XUARTPS_BAUDGEN_OFFSET, 9);
    b.write(XUARTPS_BAUDDIV_OFFSET, 5);
    b.write(XUARTPS_CR_OFFSET, 0x114);
    LineRun r;
    auto status = [&] {
        const std::uint32_t v = b.read(XUARTPS_SR_OFFSET);
        if (r.seen.empty() || r.seen.back().second != v) r.seen.emplace_back(clk.now(), v);
        return v;
    };
    std::uint8_t next = 0;
    for (int row = 0; row < 8; ++row) {
        for (int i = 0; i < 7; ++i) {
            while (status() & XUARTPS_SR_TXFULL) {
            }
            b.write(XUARTPS_FIFO_OFFSET, next++);
        }
        for (std::uint32_t sr = status(); sr & XUARTPS_SR_TACTIVE || !(sr & XUARTPS_SR_TXEMPTY);)
            sr = status();
        for (int left = 150; left > 0;) {
            const std::uint32_t sr = status();
            int room = 0;
            if (sr & XUARTPS_SR_TXEMPTY) {
                room = 64;
            } else if (!(sr & XUARTPS_SR_TTRIG)) {
                room = 64 - static_cast<int>(b.read(XUARTPS_TXWM_OFFSET));
            }
            for (int i = 0; i < room && left > 0; ++i, --left) b.write(XUARTPS_FIFO_OFFSET, next++);
        }
        b.write(XUARTPS_FIFO_OFFSET, next++);
        // Each change meets characters that ended unlooked-at since the last write.
        clk.advance(33 * kUs);
        if (row == 2) b.write(XUARTPS_BAUDGEN_OFFSET, 10);  // the rest slow down
        if (row == 3) {
            b.write(XUARTPS_CR_OFFSET, 0x124);  // stopped: the one shifting ends, the FIFO waits
            for (std::uint32_t sr = status(); sr & XUARTPS_SR_TACTIVE;) sr = status();
            clk.advance(200 * kUs);
            r.seen.emplace_back(clk.now(), b.read(XUARTPS_ISR_OFFSET));
            b.write(XUARTPS_CR_OFFSET, 0x114);
        }
        if (row == 4) u.attachPeer(&other);                // the rest goes to another peer
        if (row == 5) b.write(XUARTPS_CR_OFFSET, 0x116);  // reset: what waits is gone
        if (row == 6) u.attachPeer(&peer);
        clk.advance(row % 2 ? 20 * kUs : 3 * kMs);         // within the gap, and beyond it
        r.seen.emplace_back(clk.now(), b.read(XUARTPS_ISR_OFFSET));
    }
    clk.advance(10 * kMs);
    while (!(u.read(XUARTPS_SR_OFFSET) & XUARTPS_SR_RXEMPTY))
        r.rx.push_back(static_cast<std::uint8_t>(u.read(XUARTPS_FIFO_OFFSET)));
    r.stats = u.stats();
    r.got = peer.got;
    for (std::size_t i = 0; i < other.bytes.size(); ++i) r.got.emplace_back(other.bytes[i], -other.times[i]);
    r.events = peer.events;
    r.late = peer.late;
    r.wrong = peer.wrong;
    r.eventsRun = clk.eventsRun();
    return r;
}

// Bytes a peer only stores may reach it late: the driver sees the same status at the same
// instants, the peer the same bytes with the same times, and everything it does in answer to
// the others happens at their instants, exactly as when every byte reaches it at its own end.
TEST(CadenceUartLateBytes, APeerThatOnlyStoresHearsLateWithNothingElseChanged) {
    const LineRun reference = runStoringLine(false, false);
    ASSERT_GT(reference.got.size(), 1000u);
    ASSERT_GT(reference.events.size(), 100u);
    for (bool skipping : {false, true}) {
        SCOPED_TRACE(skipping ? "skipping" : "no skipping");
        const LineRun plain = runStoringLine(false, skipping);
        const LineRun late = runStoringLine(true, skipping);
        EXPECT_EQ(plain.late, 0);
        EXPECT_EQ(late.wrong, 0);
        EXPECT_GT(late.late, 100);
        EXPECT_LT(late.eventsRun, plain.eventsRun);
        EXPECT_EQ(late.got, reference.got);
        EXPECT_EQ(plain.got, reference.got);
        EXPECT_EQ(late.events, reference.events);
        EXPECT_EQ(late.seen, reference.seen);
        EXPECT_EQ(plain.seen, reference.seen);
        EXPECT_EQ(late.rx, reference.rx);
        EXPECT_EQ(late.stats.sentToPeer, reference.stats.sentToPeer);
        EXPECT_EQ(late.stats.received, reference.stats.received);
    }
}

// A peer that promises to only store every byte hears of none at its instant: each character,
// also one that an idle transmitter starts on a write, ends at the first look at the device at
// or after its end, which then shows what a device whose peer hears of each at its end shows.
TEST(CadenceUartLateBytes, EveryCharacterEndsAtTheFirstLookAtOrAfterIt) {
    struct StoresAll : RecordingPeer {
        Quiet quietBytes() override { return {~std::size_t{0}, kNever, 0, kNever}; }
        void onQuietBytesFromDevice(std::span<const std::uint8_t> bytes,
                                    std::span<const Nanos> at) override {
            for (std::size_t i = 0; i < bytes.size(); ++i) onByteFromDevice(bytes[i], at[i]);
        }
    };
    struct Seen {
        std::vector<std::pair<Nanos, std::uint32_t>> sr;
        std::vector<std::uint8_t> bytes;
        std::vector<Nanos> times;
        std::uint64_t eventsRun;
    };
    auto run = [](bool promises) {
        Clock clk;
        CadenceUart u{clk, "uart", kRefHz};
        RecordingPeer plain;
        StoresAll storing;
        RecordingPeer& peer = promises ? storing : plain;
        u.attachPeer(&peer);
        u.write(XUARTPS_MR_OFFSET, 0x20);
        u.write(XUARTPS_BAUDGEN_OFFSET, 9);
        u.write(XUARTPS_BAUDDIV_OFFSET, 5);
        u.write(XUARTPS_CR_OFFSET, 0x114);
        Seen seen;
        std::uint8_t next = 'a';
        // Bursts from an idle transmitter, each looked at every 250 ns until long after it.
        for (int burst : {1, 3, 1, 2}) {
            for (int i = 0; i < burst; ++i) u.write(XUARTPS_FIFO_OFFSET, next++);
            const Nanos until = clk.now() + (burst + 2) * u.characterTime();
            while (clk.now() < until) {
                clk.advance(250);
                const std::uint32_t sr = u.read(XUARTPS_SR_OFFSET);
                if (seen.sr.empty() || seen.sr.back().second != sr) seen.sr.emplace_back(clk.now(), sr);
            }
        }
        seen.bytes = peer.bytes;
        seen.times = peer.times;
        seen.eventsRun = clk.eventsRun();
        return seen;
    };
    const Seen atEnds = run(false), late = run(true);
    ASSERT_EQ(atEnds.bytes.size(), 7u);
    EXPECT_EQ(late.sr, atEnds.sr);
    EXPECT_EQ(late.bytes, atEnds.bytes);
    EXPECT_EQ(late.times, atEnds.times);
    EXPECT_EQ(late.eventsRun, 0u);
    EXPECT_GE(atEnds.eventsRun, 7u);
}

}  // namespace
}  // namespace sim
