// Run alone: ctest --preset host -R 'FormatPacketTest|ParsePacketTest'
// Packets in memory: the firmware's wire images, and what the parser accepts, hands over and
// refuses (a corrupted packet is dropped), including allocation failures.
#include <random>

#include "firmware_fixture.h"

namespace link_test {
namespace {

using ground::Bytes;
using ground::Packet;

// Checks formatPacket and parse_packet in memory, with a fresh board for each test. This helper
// turns a ground-side packet into the metadata and payload that formatPacket takes, copies the
// image out and releases the firmware's block, so that heap checks can expect zero. The format
// tests compare such images with literal bytes and with the ground codec. The parse tests go the
// other way, from encoded images to the output arguments, the console line and the blocks still
// held. Failure tests arm one allocation to fail just before the call.
Bytes formatted(const Packet& p) {
    metadata_t md{0xBE, p.kind.type, p.kind.subtype, p.id, static_cast<int>(p.payload.size())};
    unsigned char* out = nullptr;
    EXPECT_EQ(formatPacket(&md, const_cast<std::uint8_t*>(p.payload.data()), &out), 0);
    // Eight bytes surround the payload: seven of header (begin char, type, subtype, two of id, two
    // of length) and one checksum.
    Bytes b(out, out + p.payload.size() + 8);
    release(out);
    return b;
}

class FormatPacketTest : public FirmwareTest {};
class ParsePacketTest : public FirmwareTest {};

// The last byte of each image is the XOR of all those before it: for setyaw, BE^01^07^04^80^3F =
// 03. With no payload and a zero header only the begin char is left, so the checksum is 0xBE
// itself.
TEST_F(FormatPacketTest, BuildsTheWireImagesOfTheGroundProtocol) {
    struct Case {
        const char* what;
        Packet packet;
        Bytes bytes;
    } cases[] = {
        {"ack of 0x0102",
         {{0, 1}, 0, hex({0x02, 0x01, 0x00, 0x00})},
         hex({0xBE, 0x00, 0x01, 0x00, 0x00, 0x04, 0x00, 0x02, 0x01, 0x00, 0x00, 0xB8})},
        {"shortest packet", {{0, 0}, 0, {}}, hex({0xBE, 0, 0, 0, 0, 0, 0, 0xBE})},
        {"setyaw 1.0 with id 7",
         {{1, 0}, 7, hex({0x00, 0x00, 0x80, 0x3F})},
         hex({0xBE, 0x01, 0x00, 0x07, 0x00, 0x04, 0x00, 0x00, 0x00, 0x80, 0x3F, 0x03})},
    };
    for (const Case& c : cases) EXPECT_EQ(formatted(c.packet), c.bytes) << c.what;

    // An id with two different bytes shows the byte order, which the small ids above cannot:
    // 0x1234 goes out as 34 12, and the length 2 as 02 00.
    const Bytes b = formatted({{1, 0}, 0x1234, hex({0xAA, 0x55})});
    ASSERT_EQ(b.size(), 10u);
    EXPECT_EQ(Bytes(b.begin() + 3, b.begin() + 7), hex({0x34, 0x12, 0x02, 0x00}));
    EXPECT_EQ(leaked(), 0);
}

TEST_F(FormatPacketTest, AgreesWithTheGroundStationsCodecOnRandomPackets) {
    std::mt19937 rng(7);
    // Lengths above 255 bring the high length byte into use. The fixed seed gives the same packets
    // on each run, so a reported index can be reproduced.
    std::uniform_int_distribution<int> byte(0, 255), len(0, 300);
    for (int i = 0; i < 200; ++i) {
        Packet p{{static_cast<std::uint8_t>(byte(rng)), static_cast<std::uint8_t>(byte(rng))},
                 static_cast<std::uint16_t>(byte(rng) | byte(rng) << 8),
                 Bytes(static_cast<std::size_t>(len(rng)))};
        for (auto& x : p.payload) x = static_cast<std::uint8_t>(byte(rng));
        ASSERT_EQ(formatted(p), ground::encode(p)) << "packet " << i;
    }
}

TEST_F(FormatPacketTest, ReportsAFailedAllocationAndLeavesNoImage) {
    metadata_t md{0xBE, 5, 1, 0, 10};
    char text[10] = "response";
    // Starts non-null, so the null check below proves that formatPacket wrote to it on failure.
    unsigned char* out = reinterpret_cast<unsigned char*>(&md);  // must be overwritten
    failAllocation();
    EXPECT_EQ(formatPacket(&md, text, &out), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(consoleHas("ERROR (formatPacket): No memory for a packet of 18 bytes\r\n"));
    EXPECT_EQ(leaked(), 0);
}

TEST_F(ParsePacketTest, DecodesTheHeaderAndHandsOverACopyOfThePayload) {
    // Payloads of 0, 1, 28 and 1015 bytes. The last is filled with the begin char, so a parser
    // that looked for 0xBE beyond the first byte would go wrong on it.
    const Packet cases[] = {
        {{0, 0}, 0, {}},
        {{5, 0}, 7, Bytes{0x5A}},  // one byte is copied too
        {{4, 0}, 3, ground::positionPayload(5, {1.5f, -2.0f, 0.75f, 0, 0, 0.5f})},
        {{255, 99}, 0xFFFF, Bytes(1015, 0xBE)},
    };
    for (const Packet& p : cases) {
        std::vector<unsigned char> in = image(p);
        unsigned char* data = nullptr;
        metadata_t md{};
        ASSERT_EQ(parse_packet(in.data(), &data, &md), 0);
        EXPECT_EQ(md.begin_char, 0xBE);
        EXPECT_EQ(md.msg_type, p.kind.type);
        EXPECT_EQ(md.msg_subtype, p.kind.subtype);
        EXPECT_EQ(md.msg_id, p.id);
        EXPECT_EQ(md.data_len, static_cast<int>(p.payload.size()));
        // Holds for the empty payload too: a block is handed over even when data_len is 0, and the
        // caller has to release it.
        ASSERT_NE(data, nullptr);
        EXPECT_NE(data, in.data() + 7) << "a copy, not the buffer itself";
        EXPECT_EQ(Bytes(data, data + md.data_len), p.payload);
        // Parsing also allocates an acknowledgement image; a count of one means that block is
        // already gone.
        EXPECT_EQ(leaked(), 1) << "the payload copy is the caller's";
        release(data);
    }
    EXPECT_EQ(leaked(), 0);
}

TEST_F(ParsePacketTest, RefusesAPacketWithoutBeginCharOrWithAWrongChecksum) {
    std::vector<unsigned char> shifted = image({{1, 0}, 7, ground::floatPayload(1.0f)});
    shifted.erase(shifted.begin());
    std::vector<unsigned char> corrupted = image({{1, 0}, 7, ground::floatPayload(1.0f)});
    // The console line below prints the received checksum first, then the computed one.
    corrupted.back() = 0x04;  // computed 0x03

    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        std::string line;
    } cases[] = {
        {"no begin char", shifted, "The first packet byte is not the begin char.\n"},
        {"wrong checksum", corrupted, "Checksums did not match (Ferrun): 0x04\t0x03\n"},
    };
    for (const Case& c : cases) {
        // The outputs start with recognisable values, because a refused packet must leave both the
        // pointer and the metadata as the caller had them.
        unsigned char sentinel = 0;
        unsigned char* data = &sentinel;
        metadata_t md{1, 2, 3, 4, 5};
        EXPECT_EQ(parse_packet(const_cast<unsigned char*>(c.bytes.data()), &data, &md), -1)
            << c.what;
        EXPECT_EQ(data, &sentinel) << c.what;
        EXPECT_EQ(md.msg_type, 2) << c.what;
        EXPECT_EQ(md.data_len, 5) << c.what;
        EXPECT_TRUE(consoleHas(c.line)) << c.what;
        EXPECT_EQ(leaked(), 0) << c.what;
    }
}

TEST_F(ParsePacketTest, AFailedAllocationRefusesThePacketAndLeaksNothing) {
    struct Case {
        const char* what;
        std::uint64_t failing;  // 0: the payload copy, 1: the acknowledgement's image
        std::string line;
    } cases[] = {
        {"payload copy", 0, "ERROR (parse_packet): No memory for a payload of 4 bytes\r\n"},
        {"acknowledgement", 1, "ERROR (formatPacket): No memory for a packet of 12 bytes\r\n"},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> in = image({{1, 0}, 7, ground::floatPayload(1.0f)});
        unsigned char* data = nullptr;
        metadata_t md{};
        // The skip counts from this call, so nothing that allocates on the board's heap may come
        // between it and parse_packet.
        failAllocation(c.failing);
        EXPECT_EQ(parse_packet(in.data(), &data, &md), -1) << c.what;
        EXPECT_EQ(data, nullptr) << c.what;
        EXPECT_TRUE(consoleHas(c.line)) << c.what;
        // In the acknowledgement case the payload copy already exists when the failure comes, so
        // zero here means parse_packet released it before refusing.
        EXPECT_EQ(leaked(), 0) << c.what;
        // Lets allocations succeed again, so that one case's failure cannot reach into the next.
        board.heap().failWhen = nullptr;
    }
}

}  // namespace
}  // namespace link_test
