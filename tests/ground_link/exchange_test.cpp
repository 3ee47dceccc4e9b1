// Run alone: ctest --preset host -R 'ExchangeTest'
// What the aircraft answers on UART0: acknowledgements, command responses and their order, the
// acknowledgement of a position update, and silence for what it drops.
#include <cstdio>

#include "firmware_fixture.h"
#include "packet_processing.h"
#include "stringBuilder.h"

namespace link_test {
namespace {

using ground::Bytes;
using ground::Packet;

// Takes packets the whole way, from the serial line through the receive buffer to the handler, and
// then checks the bytes and packets that came back.
class ExchangeTest : public FirmwareTest {
  protected:
    void SetUp() override {
        FirmwareTest::SetUp();
        s.user_input_struct.sb = stringBuilder_create();
        ASSERT_NE(s.user_input_struct.sb, nullptr);
        // The builder lives for the whole test, so the baseline of live heap blocks is taken again
        // once it exists; otherwise it would look like a leak.
        baseBlocks = board.heap().liveBlocks();
    }
    void TearDown() override { stringBuilder_free(s.user_input_struct.sb); }

    // The packet's road through one loop iteration: received into the buffer, handed to the
    // position decoder or the command processor, buffer emptied.
    void deliver(const Bytes& image) {
        send(image);
        stringBuilder_t* sb = s.user_input_struct.sb;
        const int type = tryReceivePacket(sb, 0);
        // A result of -1 means no packet was received. The assertion leaves only deliver, so the
        // calling test continues after the failure.
        ASSERT_NE(type, -1);
        // Points into the builder's own buffer, so it must not be used after the clear below.
        unsigned char* buf = reinterpret_cast<unsigned char*>(sb->buf);
        // The whole of type 4 goes to the position decoder, whatever its subtype, and never
        // reaches processCommand on this path.
        if (type == 4)
            processUpdate(buf, &s.raw_sensor_struct.currentQuadPosition);
        else
            processCommand(buf, &s);
        // The next packet is received into the same buffer, so the handled one has to be removed
        // first.
        sb->clear(sb);
        drainLine();
    }
    void deliver(const Packet& p) { deliver(ground::encode(p)); }

    modular_structs_t s{};
};

// An acknowledgement carries message id 0 itself; the id it confirms is its 4-byte payload, low
// byte first, so 0x0102 becomes 02 01 00 00.
Packet ackOf(std::uint16_t id) {
    return {{0, 1}, 0, ground::intPayload(id)};
}

TEST_F(ExchangeTest, AcknowledgesEveryAcceptedPacketWithItsId) {
    deliver({{0, 0}, 0x0102, {}});
    EXPECT_EQ(line.bytes,
              hex({0xBE, 0x00, 0x01, 0x00, 0x00, 0x04, 0x00, 0x02, 0x01, 0x00, 0x00, 0xB8}));

    // Empties only the raw bytes. The decoded packets stay, which is why the list below still
    // begins with the acknowledgement of 0x0102.
    line.bytes.clear();
    deliver(hex({0xBE, 0, 0, 0, 0, 0, 0, 0xBE}));  // the shortest packet
    deliver({{6, 0}, 0xFFFF, {}});                 // ignored, but acknowledged
    EXPECT_EQ(line.packets(), (std::vector<Packet>{ackOf(0x0102), ackOf(0), ackOf(0xFFFF)}));
}

TEST_F(ExchangeTest, SetyawIsAnsweredWithItsAckThenA55ByteResponse) {
    // The payload 00 00 80 3F is 1.0f, low byte first, and the last byte, 0x03, is the XOR of all
    // bytes before it.
    deliver(hex({0xBE, 0x01, 0x00, 0x07, 0x00, 0x04, 0x00, 0x00, 0x00, 0x80, 0x3F, 0x03}));
    ASSERT_EQ(line.bytes.size(), 12u + 55u);
    EXPECT_EQ(Bytes(line.bytes.begin(), line.bytes.begin() + 12),
              hex({0xBE, 0x00, 0x01, 0x00, 0x00, 0x04, 0x00, 0x07, 0x00, 0x00, 0x00, 0xBC}));
    const Bytes response(line.bytes.begin() + 12, line.bytes.end());
    EXPECT_EQ(Bytes(response.begin(), response.begin() + 7),
              hex({0xBE, 0x05, 0x01, 0x00, 0x00, 0x2F, 0x00}));
    EXPECT_EQ(ground::textPayload("Successfully set desired yaw to 1.00 radians\r\n"),
              Bytes(response.begin() + 7, response.end() - 1));
    EXPECT_EQ(response.back(), 0xB8);
    EXPECT_EQ(s.setpoint_struct.desiredQuadPosition.yaw, 1.0);
}

TEST_F(ExchangeTest, EverySettingCommandAnswersWithItsValueToTwoDecimals) {
    // Most values round plainly, but the float nearest -1.005 is slightly closer to zero, about
    // -1.004999995, and so prints as -1.00.
    struct Case {
        const char* command;
        float value;
        const char* text;
    } cases[] = {
        {"setyaw", -1.005f, "Successfully set desired yaw to -1.00 radians\r\n"},
        {"setyawp", 2.5f, "Successfully set yaw Kp to 2.50\r\n"},
        {"setyawd", 0.126f, "Successfully set yaw Kd to 0.13\r\n"},
        {"setroll", 0.1f, "Successfully set desired roll to 0.10 radians\r\n"},
        {"setrollp", 3.0f, "Successfully set roll Kp to 3.00\r\n"},
        {"setrolld", 0.2f, "Successfully set roll Kd to 0.20\r\n"},
        {"setpitch", -0.1f, "Successfully set desired pitch to -0.10 radians\r\n"},
        {"setpitchp", 3.0f, "Successfully set pitch Kp to 3.00\r\n"},
        {"setpitchd", 0.2f, "Successfully set pitch Kd to 0.20\r\n"},
        {"setthrottle", 1.25f, "Successfully set desired altitude to 1.25 meters\r\n"},
        {"setthrottlep", -9804.0f, "Successfully set alt Kp to -9804.00\r\n"},
        {"setthrottlei", -817.0f, "Successfully set alt Ki to -817.00\r\n"},
        {"setthrottled", -7353.0f, "Successfully set alt Kd to -7353.00\r\n"},
    };
    std::uint16_t id = 100;
    for (const Case& c : cases) {
        // Drops the previous command's packets, so the comparison sees exactly one acknowledgement
        // followed by one response.
        line.decoded.clear();
        // The id goes up before use, so the first is 101, and an acknowledgement that repeated an
        // earlier id would not match.
        deliver(ground::settingCommand(c.command, c.value, ++id));
        EXPECT_EQ(line.packets(),
                  (std::vector<Packet>{ackOf(id), {{5, 1}, 0, ground::textPayload(c.text)}}))
            << c.command;
        if (std::string(c.command) == "setpitchd") {
            ASSERT_EQ(line.packets().size(), 2u);
            EXPECT_EQ(line.packets()[1].payload.size(), 36u) << "35 characters and the zero byte";
        }
    }
    EXPECT_EQ(s.parameter_struct.pitch_angle_pid.Kd, 0.2f);
}

TEST_F(ExchangeTest, APositionUpdateIsStoredAndAcknowledgedWithItsMessageId) {
    // The length 0x1C is 28: a 4-byte position id of 5, then six floats, 1.5, -2, 0.75, 0, 0 and
    // 0.5, the last being yaw. The message id in the header is 3, and that is the one
    // acknowledged, not 5.
    deliver(hex({0xBE, 0x04, 0x00, 0x03, 0x00, 0x1C, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00,
                 0x00, 0xC0, 0x3F, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x40, 0x3F, 0x00,
                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3F, 0xDF}));
    ASSERT_EQ(line.packets().size(), 1u);
    EXPECT_EQ(line.packets()[0].payload, hex({0x03, 0x00, 0x00, 0x00}));
    EXPECT_EQ(s.raw_sensor_struct.currentQuadPosition.packetId, 5);
    EXPECT_EQ(s.raw_sensor_struct.currentQuadPosition.yaw, 0.5);
    EXPECT_EQ(leaked(), 0);
}

TEST_F(ExchangeTest, WhatIsDroppedIsNotAnsweredAndWhatIsIgnoredIsOnlyAcknowledged) {
    Bytes corrupted = ground::encode(ground::settingCommand("setyaw", 1.0f, 7));
    // Changes the third payload byte of 1.0f, which still leaves a finite number, so the refusal
    // rests on the checksum alone.
    corrupted[9] ^= 0x01;
    Bytes badUpdate = ground::encode({{4, 0}, 8, ground::positionPayload(5, {1, 2, 3, 0, 0, 0})});
    badUpdate.back() ^= 0xFF;
    // A bad checksum gets no answer at all. A packet that arrives intact is acknowledged even when
    // its content is refused: a 3-byte setting, an update one byte short of 28, or type 200, which
    // is outside the table.
    struct Case {
        const char* what;
        Bytes packet;
        std::vector<Packet> answer;
    } cases[] = {
        {"corrupted command", corrupted, {}},
        {"corrupted update", badUpdate, {}},
        {"3-byte setting", ground::encode({{1, 0}, 9, hex({1, 2, 3})}), {ackOf(9)}},
        {"short update", ground::encode({{4, 0}, 10, Bytes(27)}), {ackOf(10)}},
        {"no such type", ground::encode({{200, 0}, 11, {}}), {ackOf(11)}},
    };
    for (const Case& c : cases) {
        line.decoded.clear();
        deliver(c.packet);
        EXPECT_EQ(line.packets(), c.answer) << c.what;
    }
    // Had the corrupted packets been carried out, yaw would be close to 1 and packetId would be 5.
    EXPECT_EQ(s.setpoint_struct.desiredQuadPosition.yaw, 0.0);
    EXPECT_EQ(s.raw_sensor_struct.currentQuadPosition.packetId, 0);
    EXPECT_EQ(leaked(), 0);
}

}  // namespace
}  // namespace link_test
