// Run alone: ctest --preset host -R 'CommandTableTest|ProcessCommandTest'
// The command table and its handlers, reached through processCommand with packets in memory:
// what each setting command stores and prints, and what is refused or ignored.
#include "commands.h"

#include <cstdio>
#include <functional>
#include <variant>

#include "firmware_fixture.h"
#include "ground/protocol.h"

namespace link_test {
namespace {

using ground::Bytes;
using ground::Packet;

// Compares in both directions: each ground station command must be found in its slot, and the
// equal counts rule out extra slots, as long as the ground station's list holds no pair twice.
TEST(CommandTableTest, ListsTheCommandsTheGroundStationKnowsAndNothingElse) {
    int filled = 0;
    for (int t = 0; t < MAX_TYPE; ++t) {
        EXPECT_EQ(MessageTypes[t].ID, t);
        // A slot counts as filled when its name is not empty; the comparison adds 0 or 1. The
        // "ack" slot therefore counts although it has no handler.
        for (int s = 0; s < MAX_SUBTYPE; ++s) filled += MessageTypes[t].subtypes[s].cmdText[0] != 0;
    }
    EXPECT_EQ(filled, static_cast<int>(ground::commands().size()));
    for (const ground::CommandInfo& c : ground::commands()) {
        const MessageSubtype& e = MessageTypes[c.kind.type].subtypes[c.kind.subtype];
        EXPECT_EQ(std::string(e.cmdText), c.name);
        EXPECT_EQ(e.ID, c.kind.subtype) << c.name;
        EXPECT_EQ(e.cmdDataType, static_cast<char>(c.dataType)) << c.name;
        // Both sides are booleans, so this fails if "ack" gains a handler and also if another
        // command loses its own.
        EXPECT_EQ(e.functionPtr == nullptr, c.name == "ack") << c.name;
    }
}

// Feeds one packet image straight to processCommand, with no receiving step, and lets a test look
// at what it did to s.
class ProcessCommandTest : public FirmwareTest {
  protected:
    int process(const Packet& p) {
        // The image is a local copy that ends with this call, so nothing may keep a pointer into
        // it after processCommand returns.
        std::vector<unsigned char> in = image(p);
        return processCommand(in.data(), &s);
    }
    // True only while every byte of s is zero, so a test must start from a zeroed s. Padding is
    // compared too, and a stored -0.0 would count as a change because its sign bit is set.
    bool unchanged() {
        modular_structs_t zero;
        std::memset(&zero, 0, sizeof zero);
        return std::memcmp(&zero, &s, sizeof s) == 0;
    }
    modular_structs_t s{};
};

using Field = std::variant<double*, float*>;

// One setting command with the field it must write and the texts it must print. Both texts are
// printf formats that take the value as their one argument.
struct Setting {
    const char* command;
    // Takes the struct as an argument and returns a pointer into it, so one row can be used to
    // read the field and then to clear it. The variant is needed because some targets may be
    // double and others float.
    std::function<Field(modular_structs_t&)> field;
    const char* trace;  // nullptr: none
    const char* response;
    bool echoed;  // the response text is also a console line
};

// Only the three yaw commands echo their response on the console, and only "setyaw" has no trace
// line. The throttle commands write altitude fields: "setthrottle" sets alt_pos and the other
// three set the gains of alt_pid.
const Setting kSettings[] = {
    {"setyaw", [](auto& s) -> Field { return &s.setpoint_struct.desiredQuadPosition.yaw; }, nullptr,
     "Successfully set desired yaw to %.2f radians\r\n", true},
    {"setyawp", [](auto& s) -> Field { return &s.parameter_struct.yaw_angle_pid.Kp; },
     "function for yawp: %f\n", "Successfully set yaw Kp to %.2f\r\n", true},
    {"setyawd", [](auto& s) -> Field { return &s.parameter_struct.yaw_angle_pid.Kd; },
     "function for yawd: %f\n", "Successfully set yaw Kd to %.2f\r\n", true},
    {"setroll", [](auto& s) -> Field { return &s.setpoint_struct.desiredQuadPosition.roll; },
     "function for rollset: %f\n", "Successfully set desired roll to %.2f radians\r\n", false},
    {"setrollp", [](auto& s) -> Field { return &s.parameter_struct.roll_angle_pid.Kp; },
     "function for rollp: %f\n", "Successfully set roll Kp to %.2f\r\n", false},
    {"setrolld", [](auto& s) -> Field { return &s.parameter_struct.roll_angle_pid.Kd; },
     "function for rolld: %f\n", "Successfully set roll Kd to %.2f\r\n", false},
    {"setpitch", [](auto& s) -> Field { return &s.setpoint_struct.desiredQuadPosition.pitch; },
     "function for pitchset: %f\n", "Successfully set desired pitch to %.2f radians\r\n", false},
    {"setpitchp", [](auto& s) -> Field { return &s.parameter_struct.pitch_angle_pid.Kp; },
     "function for pitchp: %f\n", "Successfully set pitch Kp to %.2f\r\n", false},
    {"setpitchd", [](auto& s) -> Field { return &s.parameter_struct.pitch_angle_pid.Kd; },
     "function for pitchd: %f\n", "Successfully set pitch Kd to %.2f\r\n", false},
    {"setthrottle", [](auto& s) -> Field { return &s.setpoint_struct.desiredQuadPosition.alt_pos; },
     "function for throttleset: %f\n", "Successfully set desired altitude to %.2f meters\r\n",
     false},
    {"setthrottlep", [](auto& s) -> Field { return &s.parameter_struct.alt_pid.Kp; },
     "function for throttlep: %f\n", "Successfully set alt Kp to %.2f\r\n", false},
    {"setthrottlei", [](auto& s) -> Field { return &s.parameter_struct.alt_pid.Ki; },
     "function for throttlei: %f\n", "Successfully set alt Ki to %.2f\r\n", false},
    {"setthrottled", [](auto& s) -> Field { return &s.parameter_struct.alt_pid.Kd; },
     "function for throttled: %f\n", "Successfully set alt Kd to %.2f\r\n", false},
};

// Widening a float to double is exact, so the result can be compared with == against the value
// that was sent, whichever type the field has.
double read(Field f) {
    return std::visit([](auto* p) { return static_cast<double>(*p); }, f);
}
// Writes positive zero, whose bytes are all zero, as unchanged() needs.
void clear(Field f) {
    std::visit([](auto* p) { *p = 0; }, f);
}

// Builds the expected text with the same printf rules as the format under test. Text beyond 255
// characters would be cut off.
std::string formatted(const char* format, double v) {
    char buf[256];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

TEST_F(ProcessCommandTest, EverySettingCommandStoresItsValueAndTracesIt) {
    const float value = -0.375f;  // exact in binary; shows the sign and the rounding to 2 decimals
    for (const Setting& c : kSettings) {
        // Each command starts from a zeroed struct; a value left by the previous one would make
        // unchanged() fail below.
        std::memset(&s, 0, sizeof s);
        // Console text accumulates over the loop, so the length beforehand marks where this
        // command's own output starts.
        const std::size_t consoleBefore = console().size();
        ASSERT_EQ(process(ground::settingCommand(c.command, value, 9)), 0) << c.command;
        EXPECT_EQ(read(c.field(s)), static_cast<double>(value)) << c.command;
        // The order matters: read the field first, then set it back to zero, then compare the
        // whole struct. Whatever is still non-zero was written somewhere other than the expected
        // field.
        clear(c.field(s));
        EXPECT_TRUE(unchanged()) << c.command << " wrote another field too";

        const std::string out = console().substr(consoleBefore);
        EXPECT_TRUE(out.starts_with("Process Command.\n")) << c.command;
        if (c.trace) {
            EXPECT_NE(out.find(formatted(c.trace, value)), std::string::npos) << c.command;
        }
        const std::string text = formatted(c.response, value);
        // Checks the expected text itself: -0.375 lies exactly halfway between -0.37 and -0.38,
        // and rounding a tie to the even digit gives -0.38.
        EXPECT_NE(text.find("-0.38"), std::string::npos);
        // The response already ends in "\r\n", and the console line adds one more "\n". Searching
        // for the text with that extra newline finds the echo, and for commands without one it
        // must be missing.
        EXPECT_EQ(out.find(text + "\n") != std::string::npos, c.echoed) << c.command;
        EXPECT_EQ(leaked(), 0) << c.command;
    }
}

TEST_F(ProcessCommandTest, SetyawPrintsEachByteOfItsResponseAsItSendsIt) {
    ASSERT_EQ(process(ground::settingCommand("setyaw", 1.0f, 7)), 0);
    EXPECT_EQ(s.setpoint_struct.desiredQuadPosition.yaw, 1.0);
    const std::string out = console();
    // The byte lines, "index: 0xvalue", rebuild the response packet.
    Bytes response;
    // Starts at the line for index 0 and moves on one line per turn. If no newline follows, npos +
    // 1 wraps to 0, and the scan then fails on the first console line and ends the loop.
    for (std::size_t pos = out.find("0: 0x"); pos != std::string::npos && pos < out.size();) {
        int index = 0;
        unsigned value = 0;
        // The first line that is not a byte line ends the dump, so later console output is not
        // taken for response bytes.
        if (std::sscanf(out.c_str() + pos, "%d: 0x%x\n", &index, &value) != 2) break;
        EXPECT_EQ(index, static_cast<int>(response.size()));
        response.push_back(static_cast<std::uint8_t>(value));
        pos = out.find('\n', pos) + 1;
    }
    // 55 is 7 header bytes, 47 payload bytes and 1 checksum byte. It is asserted before the slices
    // below, which need at least 8 bytes to be valid.
    ASSERT_EQ(response.size(), 55u);
    // The last two header bytes are the payload length, low byte first: 0x2F is 47, which is the
    // 46 characters of text and the closing zero byte.
    EXPECT_EQ(Bytes(response.begin(), response.begin() + 7),
              hex({0xBE, 0x05, 0x01, 0x00, 0x00, 0x2F, 0x00}));
    EXPECT_EQ(response.back(), 0xB8);
    EXPECT_EQ(ground::payloadText({response.begin() + 7, response.end() - 1}),
              "Successfully set desired yaw to 1.00 radians\r\n");
    EXPECT_NE(out.find("0: 0xbe\n1: 0x5\n2: 0x1\n"), std::string::npos)
        << "lower-case hex, no padding";
}

TEST_F(ProcessCommandTest, ASettingWithoutExactlyFourBytesStoresNothing) {
    // These lengths are nothing at all, one byte either side of the required four, and the size of
    // a double.
    for (std::size_t len : {0u, 3u, 5u, 8u}) {
        std::memset(&s, 0, sizeof s);
        // Four bytes of 0x3F would make a finite float of about 0.75, so a handler that read the
        // payload regardless of its length would leave a visible value.
        Bytes payload(len, 0x3F);
        const std::size_t consoleBefore = console().size();
        // The result says that a handler was found and run, not that a value was stored; the
        // refusal shows only in s and on the console.
        EXPECT_EQ(process({{1, 1}, 3, payload}), 0) << "the handler ran";
        EXPECT_TRUE(unchanged()) << len;
        const std::string out = console().substr(consoleBefore);
        EXPECT_NE(out.find("ERROR (yawp): Expected a 4-byte value, got " + std::to_string(len) +
                           " bytes; nothing set\r\n"),
                  std::string::npos);
        EXPECT_EQ(out.find("Successfully"), std::string::npos) << "no response";
        EXPECT_EQ(leaked(), 0);
    }
}

TEST_F(ProcessCommandTest, ASettingThatIsNotFiniteStoresNothingAndSendsNoResponse) {
    // A positive and a negative NaN, then both infinities. They are given as bits because a NaN
    // never equals itself and the console must show the exact pattern, including the sign and the
    // low bit of 0xffc00001.
    const struct {
        std::uint32_t bits;
        const char* hexText;
    } values[] = {{0x7FC00000u, "0x7fc00000"}, {0xFFC00001u, "0xffc00001"},
                  {0x7F800000u, "0x7f800000"}, {0xFF800000u, "0xff800000"}};
    for (const Setting& c : kSettings) {
        for (const auto& v : values) {
            SCOPED_TRACE(std::string(c.command) + " " + v.hexText);
            std::memset(&s, 0, sizeof s);
            float f;
            // Copies the pattern into the float unchanged; an assignment would convert the integer
            // to a number instead.
            std::memcpy(&f, &v.bits, sizeof f);
            const std::size_t consoleBefore = console().size();
            const std::size_t packetsBefore = line.packets().size();
            EXPECT_EQ(process(ground::settingCommand(c.command, f, 9)), 0);
            EXPECT_TRUE(unchanged());
            // Sent bytes have to be drained from the line before the packets are counted, or the
            // acknowledgement could be missed.
            drainLine();
            EXPECT_EQ(line.packets().size(), packetsBefore + 1) << "the acknowledgement alone";
            const std::string out = console().substr(consoleBefore);
            EXPECT_EQ(out.find("Successfully"), std::string::npos) << "no response: " << out;
            EXPECT_EQ(out.find("function for"), std::string::npos) << "no trace: " << out;
            // From here on this string hides the fixture's line, so packet checks have to stay
            // above it.
            const std::string line = std::string("is not a finite number; nothing set\r\n");
            EXPECT_NE(out.find(std::string("Value ") + v.hexText + " " + line), std::string::npos) << out;
            // The first and last match are at the same place only if "ERROR" does not occur twice.
            EXPECT_EQ(out.find("ERROR"), out.rfind("ERROR")) << "one line: " << out;
            EXPECT_EQ(leaked(), 0);
        }
    }
}

TEST_F(ProcessCommandTest, PacketsWithoutAHandlerAreIgnoredWithOneLine) {
    // In order: a named slot without a handler, the first empty subtype of type 1, the last slot
    // of a row, the first subtype past the row, the first type past the table, and the largest
    // byte values.
    const ground::MessageKind kinds[] = {{0, 1}, {1, 13}, {2, 99}, {4, 100}, {6, 0}, {255, 255}};
    for (ground::MessageKind k : kinds) {
        const std::size_t consoleBefore = console().size();
        EXPECT_EQ(process({k, 1, ground::floatPayload(1.0f)}), -1);
        EXPECT_TRUE(unchanged());
        const std::string out = console().substr(consoleBefore);
        // Compares the complete output, so a further line of any kind fails the test.
        EXPECT_EQ(out, "Process Command.\nERROR (processCommand): No command for type " +
                           std::to_string(k.type) + " subtype " + std::to_string(k.subtype) +
                           "; ignored\r\n");
        EXPECT_EQ(leaked(), 0);
    }
}

TEST_F(ProcessCommandTest, PlaceholderHandlersOnlyTrace) {
    // The expected line is what the handler prints, which need not match its command: all of types
    // 2 and 3 print the accelreq line, "update" prints the debug line, and "beginupdate" prints
    // nothing.
    struct Case {
        ground::MessageKind kind;
        const char* line;
    } cases[] = {
        {{0, 0}, "function for debug\n"},
        {{4, 0}, "function for debug\n"},
        {{2, 0}, "function for accelreq\n"},
        {{2, 1}, "function for accelreq\n"},
        {{2, 2}, "function for accelreq\n"},
        {{2, 3}, "function for accelreq\n"},
        {{3, 0}, "function for accelreq\n"},
        {{3, 1}, "function for accelreq\n"},
        {{3, 2}, "function for accelreq\n"},
        {{3, 3}, "function for accelreq\n"},
        {{4, 1}, ""},
    };
    for (const Case& c : cases) {
        const std::size_t consoleBefore = console().size();
        EXPECT_EQ(process({c.kind, 2, ground::floatPayload(1.0f)}), 0);
        EXPECT_EQ(console().substr(consoleBefore), std::string("Process Command.\n") + c.line);
        EXPECT_TRUE(unchanged());
    }
}

TEST_F(ProcessCommandTest, TextPacketsPrintNoFurtherThanTheirPayload) {
    // Printing stops at the payload's end or at its first zero byte, whichever comes first: "abc"
    // without a zero prints whole, "ok", zero, "x" prints "ok", and an empty payload still prints
    // its label.
    struct Case {
        ground::MessageKind kind;
        Bytes payload;
        const char* line;
    } cases[] = {
        {{5, 0}, ground::textPayload("short text"), "Logging: short text\n"},
        {{5, 0}, hex({'a', 'b', 'c'}), "Logging: abc\n"},  // no zero byte
        {{5, 0}, {}, "Logging: \n"},
        {{5, 1}, ground::textPayload("hi"), "This is the response: hi\n"},
        {{5, 1}, hex({'o', 'k', 0, 'x'}), "This is the response: ok\n"},
    };
    for (const Case& c : cases) {
        const std::size_t consoleBefore = console().size();
        EXPECT_EQ(process({c.kind, 2, c.payload}), 0);
        EXPECT_EQ(console().substr(consoleBefore), std::string("Process Command.\n") + c.line);
    }
}

TEST_F(ProcessCommandTest, ACorruptedCommandIsNotCarriedOut) {
    std::vector<unsigned char> in = image(ground::settingCommand("setpitchd", 0.2f, 5));
    // Byte 8 is the second payload byte, after 7 header bytes. The changed value is still a finite
    // float near 0.2, so only the checksum, left as it was, can give the packet away.
    in[8] ^= 0x10;
    EXPECT_EQ(processCommand(in.data(), &s), -1);
    EXPECT_TRUE(unchanged());
    EXPECT_TRUE(consoleHas("Checksums did not match (Ferrun): "));
    EXPECT_TRUE(consoleHas("Packet is not valid.\n"));
    EXPECT_EQ(leaked(), 0);
}

TEST_F(ProcessCommandTest, AResponseThatCannotBeAllocatedIsSkippedButTheValueStays) {
    // Allocations: payload copy, ack image, response image.
    failAllocation(2);
    EXPECT_EQ(process(ground::settingCommand("setpitchd", 0.2f, 5)), 0);
    EXPECT_EQ(s.parameter_struct.pitch_angle_pid.Kd, 0.2f);
    // 44 is 7 header bytes, 36 payload bytes (35 characters and the zero) and 1 checksum byte.
    EXPECT_TRUE(consoleHas("ERROR (formatPacket): No memory for a packet of 44 bytes\r\n"));
    EXPECT_EQ(leaked(), 0);
}

}  // namespace
}  // namespace link_test
