// Run alone: ctest --preset host -R 'ReceiverTest'
// The packet receiver on the simulated UART0: whole packets, stray bytes, a sender that stalls,
// packets too long to keep, and a receive buffer that cannot grow.
#include "firmware_fixture.h"
#include "stringBuilder.h"

namespace link_test {
namespace {

using ground::Bytes;
using ground::Packet;

class ReceiverTest : public FirmwareTest {
  protected:
    void SetUp() override {
        FirmwareTest::SetUp();
        sb = stringBuilder_create();
        ASSERT_NE(sb, nullptr);
        baseBlocks = board.heap().liveBlocks();
    }
    void TearDown() override { stringBuilder_free(sb); }

    // One call, as one loop iteration makes it; its virtual duration in `took`.
    int receive() {
        const sim::Nanos start = board.clock().now();
        const int r = tryReceivePacket(sb, 0);
        took = board.clock().now() - start;
        return r;
    }
    Bytes held() const { return Bytes(sb->buf, sb->buf + sb->length); }
    // Calls until a packet is taken; stray bytes cost one call each.
    int receiveAfterStrays(int maxCalls = 200) {
        for (int i = 0; i < maxCalls; ++i) {
            board.clock().advance(20 * sim::kUs);
            const int r = receive();
            if (r != -1) return r;
        }
        return -1;
    }

    stringBuilder_t* sb = nullptr;
    sim::Nanos took = 0;
};

TEST_F(ReceiverTest, TakesOneWholePacketAndReportsItsType) {
    const Packet cases[] = {
        {{0, 0}, 0, {}},
        {{255, 7}, 0xFFFF, Bytes(10, 0xBE)},
        {{4, 0}, 3, ground::positionPayload(5, {1.5f, -2.0f, 0.75f, 0, 0, 0.5f})},
        {{5, 0}, 1, Bytes(1015, 'x')},  // the longest packet the buffer keeps: 1023 bytes
    };
    for (const Packet& p : cases) {
        sb->clear(sb);
        send(p);
        EXPECT_EQ(receive(), p.kind.type);
        EXPECT_EQ(held(), ground::encode(p));
    }
    drainLine();
    EXPECT_TRUE(line.bytes.empty()) << "acknowledging is the parser's job";
}

TEST_F(ReceiverTest, ReturnsAtOnceWithNothingWaitingAndDropsStrayBytesOnePerCall) {
    EXPECT_EQ(receive(), -1);
    EXPECT_LT(took, sim::kUs);

    const Packet p{{1, 8}, 9, ground::floatPayload(0.2f)};
    Bytes stream = hex({0x00, 0x41});
    const Bytes image = ground::encode(p);
    stream.insert(stream.end(), image.begin(), image.end());
    send(stream);
    board.clock().advance(3 * peerCharacterTime());
    EXPECT_EQ(receive(), -1);
    EXPECT_EQ(receive(), -1);
    EXPECT_EQ(sb->length, 0);
    EXPECT_EQ(receive(), 1);
    EXPECT_EQ(held(), image);
}

// The longest a packet of `total` bytes may take from its begin character: twice its wire time at
// 921600 baud plus 1 ms (1.17 ms for 8 bytes, 23.2 ms for 1023).
sim::Nanos packetBound(std::size_t total) {
    return static_cast<sim::Nanos>(2 * 10 * total) * sim::kSec / 921600 + sim::kMs;
}
// An error line longer than UART1's 64-byte FIFO waits for room: up to 78 characters at 115200 baud.
constexpr sim::Nanos kConsoleLine = 1300 * sim::kUs;

TEST_F(ReceiverTest, TakesAPacketOfEveryLengthTheBufferKeepsAtLineRate) {
    for (std::size_t n = 0; n <= 1015; ++n) {
        sb->clear(sb);
        const Packet p{{5, 1}, static_cast<std::uint16_t>(n), Bytes(n, static_cast<std::uint8_t>(n))};
        send(p);
        ASSERT_EQ(receive(), 5) << n;
        ASSERT_EQ(held(), ground::encode(p)) << n;
        ASSERT_LE(took, static_cast<sim::Nanos>(n + 8) * peerCharacterTime()) << n;
    }
}

// A packet's bytes each on the line by itself, the begin character taken as soon as it is in.
struct Pace {
    const char* what;
    std::size_t payload;
    std::vector<std::pair<std::size_t, sim::Nanos>> pauses;  // before byte i, beyond its spacing
    std::size_t slowFrom;  // the bytes from this one on come `spacing` after the one before
    sim::Nanos spacing;
    bool taken;
    sim::Nanos abandonedFrom, abandonedBy;  // when an abandoned packet is given up (call time)
};

TEST_F(ReceiverTest, TakesAPacketOnlyIfItCompletesWithinItsBoundAndNoByteIsOver1MsLate) {
    const sim::Nanos ct = peerCharacterTime();
    const sim::Nanos us = sim::kUs;
    // A 12-byte setting packet lasts 130 us at line rate; its bound is 1260 us.
    const Pace cases[] = {
        {"two 540 us pauses: inside the bound", 4, {{4, 540 * us}, {8, 540 * us}}, 12, ct, true, 0, 0},
        {"two 600 us pauses: outside it", 4, {{4, 600 * us}, {8, 600 * us}}, 12, ct, false,
         packetBound(12), packetBound(12)},
        {"one 1100 us pause", 4, {{6, 1100 * us}}, 12, ct, false, 1000 * us, 6 * ct + 1000 * us},
        {"a pause in the header", 1015, {{1, 5000 * us}}, 1023, ct, false, 1000 * us, 1000 * us + ct},
        // Until the length is in, the shortest packet's bound holds.
        {"a 1023-byte packet's header fed one byte per 990 us", 1015, {}, 1, 990 * us, false,
         packetBound(8), packetBound(8)},
        {"an 8-byte packet fed one byte per 180 us", 0, {}, 1, 180 * us, false, packetBound(8),
         packetBound(8)},
        {"an 8-byte packet fed one byte per 160 us", 0, {}, 1, 160 * us, true, 0, 0},
        {"a 1023-byte packet fed one byte per 990 us after its header", 1015, {}, 7, 990 * us, false,
         packetBound(1023), packetBound(1023)},
        {"a sender at half speed plus a 0.9 ms pause", 1015, {{500, 900 * us}}, 1, 2 * ct, true, 0, 0},
    };
    for (const Pace& c : cases) {
        SCOPED_TRACE(c.what);
        sb->clear(sb);
        const Packet p{{5, 1}, 7, Bytes(c.payload, 'p')};
        const Bytes image = ground::encode(p);
        // The begin character arrives at t0.
        const sim::Nanos t0 = board.clock().now() + ct;
        sim::Nanos at = t0;
        for (std::size_t i = 0; i < image.size(); ++i) {
            if (i > 0) at += i >= c.slowFrom ? c.spacing : ct;
            for (const auto& [before, pause] : c.pauses) at += before == i ? pause : 0;
            const std::uint8_t byte = image[i];
            board.clock().schedule(at - ct, [this, byte] { board.uart0().sendToDevice(Bytes{byte}); });
        }
        board.clock().advanceTo(t0);
        const std::size_t consoleBefore = board.console().text().size();
        const int r = receive();
        if (c.taken) {
            EXPECT_EQ(r, 5);
            EXPECT_EQ(held(), image);
            EXPECT_LE(took, packetBound(image.size()));
        } else {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(sb->length, 0) << "partial bytes are discarded";
            EXPECT_GE(took, c.abandonedFrom);
            EXPECT_LE(took, c.abandonedBy + kConsoleLine);
            EXPECT_NE(console().substr(consoleBefore).find("ERROR (tryReceivePacket): Packet stalled after "),
                      std::string::npos);
        }
        // What is left of it is stray bytes; the next packet is taken whole.
        board.clock().advanceTo(std::max(board.clock().now(), at) + sim::kMs);
        do sb->clear(sb);
        while (receive() != -1 || board.uart0().rxFifoLevel() > 0);
        const Packet next{{1, 0}, 9, ground::floatPayload(1.0f)};
        send(next);
        EXPECT_EQ(receiveAfterStrays(), 1);
        EXPECT_EQ(held(), ground::encode(next));
    }
}

TEST_F(ReceiverTest, AbandonsAStalledPacketEvenWithTheGlobalTimerStopped) {
    board.globalTimer().write(sim::GlobalTimer::kControl, 0);
    // Poll counts end the waits: never sooner than the time they stand for, and long before the
    // next byte or the packet's end.
    const Bytes image = ground::encode(Packet{{1, 0}, 7, Bytes(1015, 'a')});
    send(Bytes(image.begin(), image.begin() + 10));
    EXPECT_EQ(receive(), -1);
    EXPECT_EQ(sb->length, 0);
    EXPECT_GE(took, sim::kMs);
    EXPECT_LT(took, 10 * sim::kMs);
    EXPECT_TRUE(consoleHas("ERROR (tryReceivePacket): Packet stalled after 10 bytes; discarded\r\n"));

    // Each byte within the gap limit, the whole far beyond the packet's bound.
    board.clock().advance(10 * sim::kMs);
    const sim::Nanos ct = peerCharacterTime();
    board.uart0().sendToDevice(std::span(image).first(7));
    for (std::size_t i = 7; i < image.size(); ++i)
        board.clock().schedule(board.clock().now() + 6 * ct + static_cast<sim::Nanos>(i - 6) * 900 * sim::kUs,
                               [this, b = image[i]] { board.uart0().sendToDevice(Bytes{b}); });
    board.clock().advance(ct);
    EXPECT_EQ(receive(), -1);
    EXPECT_EQ(sb->length, 0);
    EXPECT_GE(took, packetBound(image.size()));
    EXPECT_LT(took, 100 * sim::kMs);
}

TEST_F(ReceiverTest, DropsAPacketTooLongToKeepAsSoonAsItsHeaderIsIn) {
    const sim::Nanos ct = peerCharacterTime();
    const Packet next{{1, 0}, 2, ground::floatPayload(1.0f)};
    const Bytes nextImage = ground::encode(next);
    for (unsigned declared : {1016u, 4000u, 65535u}) {
        SCOPED_TRACE(declared);
        sb->clear(sb);
        // Only its header comes, then a good packet: that packet is the next one taken.
        Bytes stream = ground::encode(Packet{{5, 0}, 1, Bytes(declared, 'y')});
        stream.resize(7);
        stream.insert(stream.end(), nextImage.begin(), nextImage.end());
        std::size_t consoleBefore = board.console().text().size();
        send(stream);
        EXPECT_EQ(receive(), -1);
        EXPECT_EQ(sb->length, 0);
        EXPECT_LE(took, 7 * ct + kConsoleLine);
        EXPECT_NE(console()
                      .substr(consoleBefore)
                      .find("ERROR (tryReceivePacket): Packet of " + std::to_string(declared + 8) +
                            " bytes is too long to keep; dropped\r\n"),
                  std::string::npos);
        EXPECT_EQ(receive(), 1);
        EXPECT_EQ(held(), nextImage);

        // The whole of it at line rate to a loop of 5 ms iterations: no iteration is held longer
        // than the shortest packet's bound, its payload is stray bytes (most of them lost to the
        // full FIFO), and once they are gone a good packet is taken.
        sb->clear(sb);
        send(ground::encode(Packet{{5, 0}, 1, Bytes(declared, 'y')}));
        sim::Nanos longest = 0;
        for (int i = 0; i < 1000 && (board.clock().now() < board.uart0().lineBusyUntil() ||
                                     board.uart0().rxFifoLevel() > 0);
             ++i) {
            sb->clear(sb);
            EXPECT_EQ(receive(), -1);
            longest = std::max(longest, took);
            board.clock().advance(5 * sim::kMs - std::min(took, 5 * sim::kMs));
        }
        EXPECT_EQ(board.uart0().rxFifoLevel(), 0u);
        EXPECT_LE(longest, packetBound(8) + kConsoleLine);
        send(next);
        EXPECT_EQ(receive(), 1);
        EXPECT_EQ(held(), nextImage);
        while (receive() != -1 || board.uart0().rxFifoLevel() > 0) sb->clear(sb);
    }
    drainLine();
    EXPECT_EQ(line.packets().size(), 0u) << "acknowledging is the parser's job";
}

TEST_F(ReceiverTest, DropsAPacketWhenTheBufferCannotGrowAndKeepsNoneOfIt) {
    const Packet p{{5, 1}, 4, Bytes(20, 'z')};  // 28 bytes: the buffer grows from 16 to 32
    send(p);
    failAllocation();
    EXPECT_EQ(receive(), -1);
    EXPECT_EQ(sb->length, 0);
    EXPECT_TRUE(consoleHas(
        "ERROR (tryReceivePacket): No memory to keep a packet of 28 bytes; dropped\r\n"));
    EXPECT_EQ(leaked(), 0);

    board.heap().failWhen = nullptr;
    send(p);
    EXPECT_EQ(receive(), 5);
    EXPECT_EQ(held(), ground::encode(p));
}

}  // namespace
}  // namespace link_test
