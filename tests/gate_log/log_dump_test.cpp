// The flight-log dump on the ground link: the header packet, one packet per row, their pacing,
// the console echo, and rows that cannot be prepared for lack of memory.
// Run alone: ctest --preset host -R 'LogDump(NoMemory)?\.'
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "log_data.h"
#include "sim/board/board.h"
#include "test_line.h"
#include "uart.h"

namespace gatelog_test {
namespace {

using sim::kMs;
using sim::kUs;

const std::string kHeaderLine =
    "%Time\tLoopPeriod\tX_Current_Position\tY_Current_Position\tZ_Current_Position\t"
    "Cam_Meas_Roll\tCam_Meas_Pitch\tCam_Meas_Yaw\tQuad_Meas_Roll\tQuad_Meas_Pitch\t"
    "roll_velocity\tpitch_velocity\tyaw_velocity\tX_setpoint\tY_setpoint\tZ_setpoint\t"
    "Roll_setpoint\tPitch_setpoint\tYaw_setpoint\tRoll_vel_setpoint\tPitch_vel_setpoint\t"
    "Yaw_vel_setpoint\tPID_x\tPID_y\tPID_z\tPID_roll\tPID_pitch\tPID_yaw\tPID_roll_vel\t"
    "PID_pitch_vel\tPID_yaw_vel\tRoll_trim\tPitch_trim\tYaw_trim\tThrottle_trim\tMotor_0\t"
    "Motor_1\tMotor_2\tMotor_3\n";
const std::string kUnitsLine =
    "&sec\tsec\tmeters\tmeters\tmeters\tradians\tradians\tradians\tradians\tradians\t"
    "radians//sec\tradians//sec\tradians//sec\tmeters\tmeters\tmeters\tradians\tradians\t"
    "radians\tradians//sec\tradians//sec\tradians//sec\tradians\tradians\tradians\t"
    "radians//sec\tradians//sec\tradians//sec\tnone\tnone\tnone\tnone\tnone\tnone\tnone\tnone\t"
    "none\tnone\tnone\n";

std::string commentBlock(int samples) {
    return "# Tarvik On-board Quad Log\r\n# Sample size: " + std::to_string(samples) + "\r\n";
}

// 921600 baud, ten bits a character.
constexpr sim::Nanos kCharTime = 10 * sim::kSec / 921600;

class LogDump : public ::testing::Test {
protected:
    LogDump() {
        board.bootEnvironment();
        EXPECT_NE(uart0_init(0, 921600), nullptr);
    }

    void logRows(int n) {
        for (int i = 0; i < n; i++) {
            log_t row{};
            row.time_stamp = 0.005f * static_cast<float>(i);
            row.time_slice = 0.005f;
            row.motors[0] = 100000 + i;
            row.ang_vel_yaw_PID.setpoint = -0.5 * i;
            log_data(&row);
        }
    }

    // What format() makes of stored row i, with the zero byte that travels with it.
    std::vector<std::uint8_t> expectedRowPayload(int i) {
        char* text = format(logArray[i]);
        EXPECT_NE(text, nullptr);
        std::vector<std::uint8_t> payload = bytesOf(text ? text : "");
        payload.push_back(0);
        board.heap().release(text);
        return payload;
    }

    // The dump, and time for its last bytes to leave the transmit FIFO.
    void dump() {
        printLogging();
        board.clock().advance(50 * kMs);
    }

    sim::Board board;
    TestLine line{board};
};

void expectLogPacket(const LinePacket& p) {
    EXPECT_EQ(p.type, 5);
    EXPECT_EQ(p.subtype, 0);
    EXPECT_EQ(p.id, 0);
    EXPECT_TRUE(p.checksumOk);
    ASSERT_FALSE(p.payload.empty());
    EXPECT_EQ(p.payload.back(), 0);
    EXPECT_EQ(p.text().size() + 1, p.payload.size());
}

TEST_F(LogDump, AnEmptyLogSendsOnlyTheHeaderPacket) {
    dump();

    ASSERT_EQ(line.packets().size(), 1u);
    const LinePacket& header = line.packets().front();
    expectLogPacket(header);
    EXPECT_EQ(header.text(), commentBlock(0) + kHeaderLine + kUnitsLine);
    EXPECT_EQ(line.strayBytes(), 0u);
}

TEST_F(LogDump, EchoesTheFirstEightHeaderBytesOnTheConsole) {
    dump();
    ASSERT_EQ(line.packets().size(), 1u);
    const auto& bytes = line.packets().front().bytes;

    std::string echoed;
    for (int i = 0; i < 8; i++) {
        char text[32];
        std::snprintf(text, sizeof text, "%d: 0x%02x\n", i, bytes[static_cast<std::size_t>(i)]);
        echoed += text;
    }
    EXPECT_EQ(countOf(board.console().text(), echoed), 1);
    EXPECT_EQ(bytes[7], '#');  // the eighth byte opens the comment block
    EXPECT_EQ(countOf(board.console().text(), "8: 0x"), 0);
}

TEST_F(LogDump, SendsEachRowInItsOwnPacketPacedApart) {
    logRows(3);
    dump();

    ASSERT_EQ(line.packets().size(), 4u);
    EXPECT_EQ(line.packets()[0].text(), commentBlock(3) + kHeaderLine + kUnitsLine);
    for (int i = 0; i < 3; i++) {
        const LinePacket& row = line.packets()[static_cast<std::size_t>(i) + 1];
        expectLogPacket(row);
        EXPECT_EQ(row.payload, expectedRowPayload(i)) << "row " << i;
    }
    EXPECT_EQ(line.strayBytes(), 0u);

    // No pause after the header; 15 ms after each row (the transmit FIFO may still be draining
    // the row's last 64 characters when the pause starts).
    const auto& p = line.packets();
    EXPECT_LT(p[1].firstByteAt - p[0].lastByteAt, 1 * kMs);
    for (std::size_t i = 1; i + 1 < p.size(); i++) {
        EXPECT_GE(p[i + 1].firstByteAt - p[i].lastByteAt, 15000 * kUs - 64 * kCharTime);
        EXPECT_GE(p[i + 1].firstByteAt - p[i].firstByteAt, 15000 * kUs);
    }
    // Rows stay in the log after the dump.
    EXPECT_EQ(arrayIndex, 3);
}

TEST_F(LogDump, AnAllZeroRowTravelsWithDataLength216) {
    log_t zero{};
    log_data(&zero);
    dump();

    ASSERT_EQ(line.packets().size(), 2u);
    const LinePacket& row = line.packets()[1];
    expectLogPacket(row);
    EXPECT_EQ(row.bytes[5], 216);
    EXPECT_EQ(row.bytes[6], 0);
    EXPECT_EQ(row.text().size(), 215u);
    EXPECT_EQ(row.bytes.size(), 216u + 8u);
}

TEST_F(LogDump, AFullLogSends4095Rows) {
    logRows(5000);
    const std::size_t before = board.heap().liveBlocks();
    dump();

    ASSERT_EQ(line.packets().size(), 4096u);
    EXPECT_EQ(line.packets()[0].text(), commentBlock(4095) + kHeaderLine + kUnitsLine);
    EXPECT_EQ(line.packets().back().payload, expectedRowPayload(4094));
    for (const auto& p : line.packets()) ASSERT_TRUE(p.checksumOk);
    EXPECT_EQ(board.heap().liveBlocks(), before);
}

struct NoMemoryCase {
    const char* name;
    bool rowText;  // the row's text fails to allocate; otherwise its packet image does
    const char* consoleLine;
};
void PrintTo(const NoMemoryCase& c, std::ostream* os) { *os << c.name; }

class LogDumpNoMemory : public LogDump, public ::testing::WithParamInterface<NoMemoryCase> {};

TEST_P(LogDumpNoMemory, SkipsOnlyTheRowThatCouldNotBePrepared) {
    const NoMemoryCase& c = GetParam();
    logRows(3);
    std::vector<std::vector<std::uint8_t>> expected;
    for (int i : {0, 2}) expected.push_back(expectedRowPayload(i));

    // Row texts are 8192 bytes; every other block of the dump is a packet image (header first).
    int texts = 0;
    int images = 0;
    board.heap().failWhen = [&](std::uint64_t, std::size_t size) {
        if (size == 8192) return c.rowText && ++texts == 2;
        return !c.rowText && ++images == 3;
    };
    const std::size_t before = board.heap().liveBlocks();
    dump();

    ASSERT_EQ(line.packets().size(), 3u);
    EXPECT_EQ(line.packets()[1].payload, expected[0]);
    EXPECT_EQ(line.packets()[2].payload, expected[1]);
    EXPECT_EQ(countOf(board.console().text(), c.consoleLine), 1);
    EXPECT_EQ(board.heap().liveBlocks(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Allocation, LogDumpNoMemory,
    ::testing::Values(
        NoMemoryCase{"RowText", true, "ERROR (printLogging): No memory for the text of row 1, skipped\n"},
        NoMemoryCase{"RowPacket", false,
                     "ERROR (printLogging): No memory for the packet of row 1, skipped\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace gatelog_test
