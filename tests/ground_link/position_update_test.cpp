// Run alone: ctest --preset host -R 'PositionUpdateTest|ByteReaderTest'
// Position updates decoded from packets in memory, and the little-endian byte readers.
#include <bit>
#include <random>

#include "firmware_fixture.h"
#include "packet_processing.h"

namespace link_test {
namespace {

using ground::Bytes;

// Covers the path from raw packet bytes to a stored position. The byte readers are tested alone,
// without a board; the position tests pass whole packet images to processUpdate and look at the
// one position the fixture holds. A good update must replace its values, while a refused one must
// leave them, print its reason and hold no heap block.
TEST(ByteReaderTest, AssemblesLittleEndianValuesAtAnyOffset) {
    struct Case {
        Bytes bytes;
        // Index of the value's first byte; the 0x11, 0x22 and 0x33 before it must not be read. At
        // offset 1, 05 00 00 00 gives 5.
        int pos;
        int asInt;
        float asFloat;
    } cases[] = {
        {hex({0xFF, 0xFF, 0xFF, 0xFF}), 0, -1, std::bit_cast<float>(0xFFFFFFFFu)},
        {hex({0x00, 0x00, 0x80, 0xBF}), 0, static_cast<int>(0xBF800000u), -1.0f},
        {hex({0x11, 0x05, 0x00, 0x00, 0x00}), 1, 5, std::bit_cast<float>(5u)},
        {hex({0x11, 0x22, 0x33, 0x00, 0x00, 0xC0, 0x3F}), 3, 0x3FC00000, 1.5f},
    };
    for (Case& c : cases) {
        EXPECT_EQ(getInt(c.bytes.data(), c.pos), c.asInt);
        const float f = getFloat(c.bytes.data(), c.pos);
        // Compares bit patterns because the all-ones case is a NaN, which is unequal even to
        // itself.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(f), std::bit_cast<std::uint32_t>(c.asFloat));
    }
}

class PositionUpdateTest : public FirmwareTest {
  protected:
    // Takes the packet by value, so processUpdate gets a writable buffer and the caller's image
    // stays as it was.
    int process(std::vector<unsigned char> in) { return processUpdate(in.data(), &position); }
    // Members are in declaration order, which is not the wire order: the 6 here is pitch, while
    // the last value on the wire is yaw. Copying the payload straight across would therefore mix
    // up the fields.
    quadPosition_t position{42, 1, 2, 3, 4, 5, 6};  // the last good position
};

TEST_F(PositionUpdateTest, StoresTheSevenValuesByName) {
    // The length 0x1C is 28: a four-byte id, then y, x, altitude, roll, pitch and yaw as four-byte
    // floats. For example, 00 00 C0 3F is y = 1.5.
    const Bytes update =
        hex({0xBE, 0x04, 0x00, 0x03, 0x00, 0x1C, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00,
             0x00, 0xC0, 0x3F, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x40, 0x3F, 0x00,
             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3F, 0xDF});
    ASSERT_EQ(process({update.begin(), update.end()}), 0);
    EXPECT_EQ(position.packetId, 5);
    EXPECT_EQ(position.y_pos, 1.5);
    EXPECT_EQ(position.x_pos, -2.0);
    EXPECT_EQ(position.alt_pos, 0.75);
    EXPECT_EQ(position.roll, 0.0);
    EXPECT_EQ(position.pitch, 0.0);
    EXPECT_EQ(position.yaw, 0.5);
    EXPECT_EQ(leaked(), 0);
}

TEST_F(PositionUpdateTest, WidensEverySingleExactlyAndIgnoresTheSubtypeAndExtraBytes) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> v(-10.0f, 10.0f);
    for (std::uint8_t subtype : {0, 1, 7}) {
        // Six independent values expose swapped fields, such as roll and pitch, which are both
        // zero in the test above.
        const ground::Pose p{v(rng), v(rng), v(rng), v(rng), v(rng), v(rng)};
        Bytes payload = ground::positionPayload(-77, p);
        // Added before encoding, so the header's length (30) and the checksum cover them and the
        // packet is valid.
        payload.insert(payload.end(), {0xBE, 0xBE});  // anything past 28 bytes is not read
        ASSERT_EQ(process(image({{4, subtype}, 9, payload})), 0);
        EXPECT_EQ(position.packetId, -77);
        EXPECT_EQ(position.y_pos, static_cast<double>(p.y));
        EXPECT_EQ(position.x_pos, static_cast<double>(p.x));
        EXPECT_EQ(position.alt_pos, static_cast<double>(p.alt));
        EXPECT_EQ(position.roll, static_cast<double>(p.roll));
        EXPECT_EQ(position.pitch, static_cast<double>(p.pitch));
        EXPECT_EQ(position.yaw, static_cast<double>(p.yaw));
    }
}

TEST_F(PositionUpdateTest, ABadUpdateLeavesTheLastGoodPosition) {
    const Bytes full = ground::positionPayload(5, {1.5f, -2.0f, 0.75f, 0, 0, 0.5f});
    std::vector<unsigned char> corrupted = image({{4, 0}, 3, full});
    // Index 12 is the second byte of y (7 of header, 4 of id, then y). The flip turns 1.5 into
    // about 1.502, a believable value that only the checksum gives away.
    corrupted[12] ^= 0x40;
    std::vector<unsigned char> shifted = image({{4, 0}, 3, full});
    shifted.erase(shifted.begin());

    // The short payloads are encoded with a matching length and checksum, so parsing accepts them
    // and processUpdate's own size check has to refuse them.
    struct Case {
        const char* what;
        std::vector<unsigned char> packet;
        std::string line;
    } cases[] = {
        {"27-byte payload", image({{4, 0}, 3, Bytes(full.begin(), full.end() - 1)}),
         "ERROR (processUpdate): Update of 27 bytes is shorter than 28; position kept\r\n"},
        {"empty payload", image({{4, 1}, 3, {}}),
         "ERROR (processUpdate): Update of 0 bytes is shorter than 28; position kept\r\n"},
        {"wrong checksum", corrupted, "Checksums did not match (Ferrun): "},
        {"no begin char", shifted, "The first packet byte is not the begin char.\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(process(c.packet), -1) << c.what;
        // All cases share one position, so a write by any of them would show here. The id and y
        // are the first members and pitch the last, which would also reveal a partial update.
        EXPECT_EQ(position.packetId, 42) << c.what;
        EXPECT_EQ(position.y_pos, 1.0) << c.what;
        EXPECT_EQ(position.pitch, 6.0) << c.what;
        EXPECT_TRUE(consoleHas(c.line)) << c.what;
        // For the short updates the payload was already copied when the size check failed, so that
        // copy must be released on this path too.
        EXPECT_EQ(leaked(), 0) << c.what;
    }
}

}  // namespace
}  // namespace link_test
