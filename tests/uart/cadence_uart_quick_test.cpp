// Run alone: ctest --preset host -R 'CadenceUartQuick'
// The UART model's quick ways against its whole way: one long script of register accesses, poll
// announcements, peer traffic, setting changes and time steps, played into two devices, one with
// its shortcuts off, must get the same answer at every access and leave the same counts and the
// same bytes, at the same times, at the peer.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "recording_peer.h"
#include "sim/board/cadence_uart.h"
#include "sim/board/clock.h"
#include "xuartps.h"

namespace sim {
namespace {

using test::RecordingPeer;

constexpr std::uint32_t kRefHz = 50000000;

// Promises to only store every byte: all of them may reach it late.
struct StoresAll : RecordingPeer {
    Quiet quietBytes() override { return {~std::size_t{0}, kNever, 0, kNever}; }
};

// Promises nothing: must be handed every byte at the instant it ends.
struct OnTime : RecordingPeer {
    explicit OnTime(const Clock& c) : clock(c) {}
    void onByteFromDevice(std::uint8_t byte, Nanos at) override {
        if (clock.now() != at) ++late;
        RecordingPeer::onByteFromDevice(byte, at);
    }
    const Clock& clock;
    int late = 0;
};

// Promises the next three bytes each time it is asked; the one after them must reach it on time.
struct PromisesSome : OnTime {
    using OnTime::OnTime;
    Quiet quietBytes() override { return {3, kNever, 0, kNever}; }
    void onQuietBytesFromDevice(std::span<const std::uint8_t> b, std::span<const Nanos> at) override {
        for (std::size_t i = 0; i < b.size(); ++i) RecordingPeer::onByteFromDevice(b[i], at[i]);
    }
};

enum class Promise { None, Some, All };

struct Side {
    explicit Side(bool shortcuts, Promise promise) {
        uart.setShortcuts(shortcuts);
        peerUsed = promise == Promise::All    ? static_cast<RecordingPeer*>(&storing)
                   : promise == Promise::Some ? static_cast<RecordingPeer*>(&some)
                                              : &plain;
        uart.attachPeer(peerUsed);
        uart.write(XUARTPS_MR_OFFSET, 0x20);
        uart.write(XUARTPS_BAUDGEN_OFFSET, 9);
        uart.write(XUARTPS_BAUDDIV_OFFSET, 5);
        uart.write(XUARTPS_RXWM_OFFSET, 8);
        uart.write(XUARTPS_CR_OFFSET, 0x114);
    }
    RecordingPeer& peer() { return *peerUsed; }

    Clock clock;
    CadenceUart uart{clock, "uart", kRefHz};
    OnTime plain{clock};
    PromisesSome some{clock};
    StoresAll storing;
    RecordingPeer* peerUsed = nullptr;
};

struct Tally {
    int fifoWithData = 0, polls = 0, pollsThatWouldSkip = 0;
};

// Plays `steps` random steps into both sides; false at the first answer that differs.
bool playScript(Side& quick, Side& whole, std::uint32_t seed, int steps, Tally& tally) {
    std::mt19937 rng(seed);
    auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    const std::uint32_t others[] = {XUARTPS_CR_OFFSET,     XUARTPS_MR_OFFSET,
                                    XUARTPS_IMR_OFFSET,    XUARTPS_BAUDGEN_OFFSET,
                                    XUARTPS_RXWM_OFFSET,   XUARTPS_TXWM_OFFSET,
                                    XUARTPS_MODEMSR_OFFSET, XUARTPS_BAUDDIV_OFFSET};
    const std::uint32_t polled[] = {XUARTPS_SR_OFFSET, XUARTPS_SR_OFFSET, XUARTPS_FIFO_OFFSET,
                                    XUARTPS_ISR_OFFSET};
    const std::uint32_t controls[] = {0x114, 0x114, 0x114, 0x11C /* RX off */,
                                      0x134 /* TX off */, 0x117 /* both FIFOs reset */};
    const std::uint32_t modes[] = {0x20, 0x20, 0x04 /* 7E1 */, 0xA0 /* 2 stop bits */};
    const std::uint32_t rates[] = {9, 9, 10, 62};
    const std::uint32_t peerRates[] = {921600, 921600, 900000, 115200};
    for (int step = 0; step < steps; ++step) {
        const Nanos charTime = whole.uart.characterTime();
        std::uint32_t a = 0, b = 0;
        Nanos sa = 0, sb = 0;
        const std::uint32_t op = pick(100);
        if (op < 30) {
            const Nanos steps[] = {0, 1, 7, 50, 50, charTime / 3, charTime, 5 * charTime / 2,
                                   40 * charTime};
            const Nanos d = steps[pick(9)];
            quick.clock.advance(d);
            whole.clock.advance(d);
        } else if (op < 55) {
            a = quick.uart.read(XUARTPS_SR_OFFSET);
            b = whole.uart.read(XUARTPS_SR_OFFSET);
        } else if (op < 65) {
            if (!(whole.uart.read(XUARTPS_SR_OFFSET) & XUARTPS_SR_RXEMPTY)) ++tally.fifoWithData;
            quick.uart.read(XUARTPS_SR_OFFSET);
            a = quick.uart.read(XUARTPS_FIFO_OFFSET);
            b = whole.uart.read(XUARTPS_FIFO_OFFSET);
        } else if (op < 70) {
            const std::uint32_t off = others[pick(8)];
            a = quick.uart.read(off);
            b = whole.uart.read(off);
        } else if (op < 80) {
            // A poll as the bus makes it: asked until when the register stands, then read, a few
            // times in a row.
            const std::uint32_t off = polled[pick(4)];
            for (std::uint32_t n = 1 + pick(4); n > 0 && a == b && sa == sb; --n) {
                sa = quick.uart.stableUntil(off, quick.clock.now());
                sb = whole.uart.stableUntil(off, whole.clock.now());
                ++tally.polls;
                if (sb > whole.clock.now()) ++tally.pollsThatWouldSkip;
                a = quick.uart.read(off);
                b = whole.uart.read(off);
            }
        } else if (op < 88) {
            std::vector<std::uint8_t> bytes(1 + pick(20));
            for (std::uint8_t& x : bytes) x = static_cast<std::uint8_t>(rng());
            quick.uart.sendToDevice(bytes);
            whole.uart.sendToDevice(bytes);
        } else if (op < 94) {
            for (std::uint32_t n = 1 + pick(10); n > 0; --n) {
                const std::uint32_t x = rng() & 0xFF;
                quick.uart.write(XUARTPS_FIFO_OFFSET, x);
                whole.uart.write(XUARTPS_FIFO_OFFSET, x);
            }
        } else {
            std::uint32_t off = 0, value = 0;
            switch (pick(6)) {
                case 0: off = XUARTPS_ISR_OFFSET, value = 0x1FFF; break;
                case 1: off = XUARTPS_CR_OFFSET, value = controls[pick(6)]; break;
                case 2: off = XUARTPS_RXWM_OFFSET, value = pick(64); break;
                case 3: off = XUARTPS_TXWM_OFFSET, value = pick(64); break;
                case 4: off = XUARTPS_MR_OFFSET, value = modes[pick(4)]; break;
                default: off = XUARTPS_BAUDGEN_OFFSET, value = rates[pick(4)]; break;
            }
            quick.uart.write(off, value);
            whole.uart.write(off, value);
            if (pick(4) == 0) {
                const std::uint32_t baud = peerRates[pick(4)];
                quick.uart.setPeerBaud(baud);
                whole.uart.setPeerBaud(baud);
            }
        }
        if (a != b || sa != sb) {
            ADD_FAILURE() << "step " << step << " (op " << op << "): quick 0x" << std::hex << a
                          << " / " << std::dec << sa << ", whole 0x" << std::hex << b << " / "
                          << std::dec << sb;
            return false;
        }
    }
    return true;
}

TEST(CadenceUartQuick, AnswersAsTheWholeWayDoes) {
    for (Promise promise : {Promise::None, Promise::Some, Promise::All}) {
        for (std::uint32_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(::testing::Message() << "a peer that promises "
                                              << (promise == Promise::All    ? "all"
                                                  : promise == Promise::Some ? "some"
                                                                             : "nothing")
                                              << ", seed " << seed);
            Side quick(true, promise), whole(false, promise);
            Tally tally;
            ASSERT_TRUE(playScript(quick, whole, seed, 20000, tally));
            quick.clock.advance(kSec);
            whole.clock.advance(kSec);
            const CadenceUart::Stats& q = quick.uart.stats();
            const CadenceUart::Stats& w = whole.uart.stats();
            EXPECT_EQ(q.sentToPeer, w.sentToPeer);
            EXPECT_EQ(q.garbledToPeer, w.garbledToPeer);
            EXPECT_EQ(q.received, w.received);
            EXPECT_EQ(q.garbledReceived, w.garbledReceived);
            EXPECT_EQ(q.lostRxDisabled, w.lostRxDisabled);
            EXPECT_EQ(q.lostRxOverflow, w.lostRxOverflow);
            EXPECT_EQ(q.lostTxOverflow, w.lostTxOverflow);
            EXPECT_EQ(quick.peer().bytes, whole.peer().bytes);
            EXPECT_EQ(quick.peer().times, whole.peer().times);
            EXPECT_EQ(quick.plain.late + quick.some.late, 0);
            EXPECT_EQ(whole.plain.late + whole.some.late, 0);
            // The script reaches what it is about: data read out, polls that may skip, each way
            // a character can go.
            EXPECT_GT(tally.fifoWithData, 500);
            EXPECT_GT(tally.pollsThatWouldSkip, 100);
            EXPECT_GT(w.received, 2000u);
            EXPECT_GT(w.garbledReceived, 0u);
            EXPECT_GT(w.lostRxDisabled, 0u);
            EXPECT_GT(w.lostRxOverflow, 0u);
            EXPECT_GT(w.sentToPeer, 5000u);
            EXPECT_GT(w.lostTxOverflow, 0u);
        }
    }
}

}  // namespace
}  // namespace sim
