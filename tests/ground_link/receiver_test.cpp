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

TEST_F(ReceiverTest, AbandonsAPacketWhoseNextByteIsMoreThan1000UsLate) {
    const Packet p{{1, 0}, 7, ground::floatPayload(1.0f)};
    const Bytes image = ground::encode(p);
    struct Case {
        std::size_t before;  // bytes before the pause
        sim::Nanos pause;    // between the arrival of the last of them and the next
        bool taken;
    } cases[] = {
        {1, 1100 * sim::kUs, false},
        {6, 1100 * sim::kUs, false},
        {10, 5000 * sim::kUs, false},
        {6, 950 * sim::kUs, true},
    };
    for (const Case& c : cases) {
        sb->clear(sb);
        const std::size_t consoleBefore = console().size();
        const sim::Nanos ct = peerCharacterTime();
        board.uart0().sendToDevice(std::span(image).first(c.before));
        const Bytes rest(image.begin() + static_cast<long>(c.before), image.end());
        board.clock().schedule(
            board.clock().now() + static_cast<sim::Nanos>(c.before) * ct + c.pause - ct,
            [&, rest] { board.uart0().sendToDevice(rest); });
        board.clock().advance(ct);
        const int r = receive();
        if (c.taken) {
            EXPECT_EQ(r, 1);
            EXPECT_EQ(held(), image);
            continue;
        }
        EXPECT_EQ(r, -1) << c.before;
        EXPECT_EQ(sb->length, 0) << "partial bytes are discarded";
        // Held no longer than the bytes it got plus the limit, plus the few console characters of
        // its error line that do not fit UART1's FIFO.
        EXPECT_LE(took, static_cast<sim::Nanos>(c.before) * ct + 1000 * sim::kUs + 300 * sim::kUs);
        EXPECT_GE(took, 1000 * sim::kUs);
        EXPECT_NE(console()
                      .substr(consoleBefore)
                      .find("ERROR (tryReceivePacket): Packet stalled after " +
                            std::to_string(c.before) + " bytes; discarded\r\n"),
                  std::string::npos);
        // The rest of it is stray bytes now; the next packet is taken whole.
        board.clock().advance(10 * sim::kMs);
        send(p);
        EXPECT_EQ(receiveAfterStrays(), 1);
        EXPECT_EQ(held(), image);
    }
}

TEST_F(ReceiverTest, AbandonsAStalledPacketEvenWithTheGlobalTimerStopped) {
    board.globalTimer().write(sim::GlobalTimer::kControl, 0);
    const Bytes image = ground::encode(Packet{{1, 0}, 7, ground::floatPayload(1.0f)});
    send(Bytes(image.begin(), image.begin() + 4));
    EXPECT_EQ(receive(), -1);
    EXPECT_EQ(sb->length, 0);
    // The poll count ends the wait: never sooner than the limit, and long before the next byte.
    EXPECT_GE(took, 1000 * sim::kUs);
    EXPECT_LT(took, 100 * sim::kMs);
    EXPECT_TRUE(
        consoleHas("ERROR (tryReceivePacket): Packet stalled after 4 bytes; discarded\r\n"));
}

TEST_F(ReceiverTest, ReadsAPacketTooLongToKeepToItsEndAndDropsIt) {
    for (std::size_t payload : {1016u, 4000u}) {
        sb->clear(sb);
        const Packet tooLong{{5, 0}, 1, Bytes(payload, 'y')};
        const Packet next{{1, 0}, 2, ground::floatPayload(1.0f)};
        Bytes stream = ground::encode(tooLong);
        const Bytes nextImage = ground::encode(next);
        stream.insert(stream.end(), nextImage.begin(), nextImage.end());
        const std::size_t consoleBefore = console().size();
        send(stream);
        EXPECT_EQ(receive(), -1);
        EXPECT_EQ(sb->length, 0);
        EXPECT_NE(console()
                      .substr(consoleBefore)
                      .find("ERROR (tryReceivePacket): Packet of " + std::to_string(payload + 8) +
                            " bytes is too long to keep; dropped\r\n"),
                  std::string::npos);
        // In step: the packet right behind it comes next, whole.
        EXPECT_EQ(receive(), 1);
        EXPECT_EQ(held(), nextImage);
    }
    drainLine();
    EXPECT_TRUE(line.bytes.empty());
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
