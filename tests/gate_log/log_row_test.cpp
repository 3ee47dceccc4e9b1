// The flight log's store and row text: the row cap, the all-zero row, column order and widths.
// Run alone: ctest --preset host -R 'Log(Store|Row)\.'
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cstdlib>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "log_data.h"
#include "sim/board/board.h"

namespace {

// Splits at each tab and keeps empty fields, so n tabs give n + 1 fields: "0\t\t1" yields "0", ""
// and "1", and an empty line yields one empty field. A newline at the end is not stripped; it
// stays in the last field unless the caller removes it first.
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        // When no tab is left, tab is npos and the length npos - start is far too long, but substr
        // stops at the end of the line. The last field is therefore stored before the loop breaks.
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return fields;
}

// Takes the text that format() allocated and releases it.
std::string formatRow(const log_t& row) {
    char* text = format(row);
    EXPECT_NE(text, nullptr);
    // EXPECT_NE records the failure but carries on, and building a std::string from null is
    // undefined. The empty string returned instead is what callers test with
    // ASSERT_FALSE(text.empty()).
    if (text == nullptr) return {};
    std::string s(text);
    // The copy above must come before this release. The heap is reached through sim::board(), so a
    // test constructs its sim::Board before calling this helper.
    sim::board().heap().release(text);
    return s;
}

// One setter per printed column, in the order the ground station reads them.
using Setter = std::function<void(log_t&, double)>;
// Index i sets printed column i + 1, so the order of this list is itself the expected column
// order. The value arrives as a double and is narrowed to the field's type; the motor columns drop
// the fraction, so 36.25 is stored as 36.
const std::vector<Setter>& columnSetters() {
    static const std::vector<Setter> setters = {
        [](log_t& r, double v) { r.time_stamp = static_cast<float>(v); },
        [](log_t& r, double v) { r.time_slice = static_cast<float>(v); },
        [](log_t& r, double v) { r.local_x_PID.current_point = v; },
        [](log_t& r, double v) { r.local_y_PID.current_point = v; },
        [](log_t& r, double v) { r.altitude_PID.current_point = v; },
        [](log_t& r, double v) { r.currentQuadPosition.roll = v; },
        [](log_t& r, double v) { r.currentQuadPosition.pitch = v; },
        [](log_t& r, double v) { r.currentQuadPosition.yaw = v; },
        [](log_t& r, double v) { r.roll_angle_filtered = static_cast<float>(v); },
        [](log_t& r, double v) { r.pitch_angle_filtered = static_cast<float>(v); },
        [](log_t& r, double v) { r.phi_dot = static_cast<float>(v); },
        [](log_t& r, double v) { r.theta_dot = static_cast<float>(v); },
        [](log_t& r, double v) { r.psi_dot = static_cast<float>(v); },
        [](log_t& r, double v) { r.local_x_PID.setpoint = v; },
        [](log_t& r, double v) { r.local_y_PID.setpoint = v; },
        [](log_t& r, double v) { r.altitude_PID.setpoint = v; },
        [](log_t& r, double v) { r.angle_roll_PID.setpoint = v; },
        [](log_t& r, double v) { r.angle_pitch_PID.setpoint = v; },
        [](log_t& r, double v) { r.angle_yaw_PID.setpoint = v; },
        [](log_t& r, double v) { r.ang_vel_roll_PID.setpoint = v; },
        [](log_t& r, double v) { r.ang_vel_pitch_PID.setpoint = v; },
        [](log_t& r, double v) { r.ang_vel_yaw_PID.setpoint = v; },
        [](log_t& r, double v) { r.local_x_PID_values.pid_correction = static_cast<float>(v); },
        [](log_t& r, double v) { r.local_y_PID_values.pid_correction = static_cast<float>(v); },
        [](log_t& r, double v) { r.altitude_PID_values.pid_correction = static_cast<float>(v); },
        [](log_t& r, double v) { r.angle_roll_PID_values.pid_correction = static_cast<float>(v); },
        [](log_t& r, double v) { r.angle_pitch_PID_values.pid_correction = static_cast<float>(v); },
        [](log_t& r, double v) { r.angle_yaw_PID_values.pid_correction = static_cast<float>(v); },
        [](log_t& r, double v) { r.ang_vel_roll_PID_values.pid_correction = static_cast<float>(v); },
        [](log_t& r, double v) { r.ang_vel_pitch_PID_values.pid_correction = static_cast<float>(v); },
        [](log_t& r, double v) { r.ang_vel_yaw_PID_values.pid_correction = static_cast<float>(v); },
        [](log_t& r, double v) { r.trims.roll = static_cast<float>(v); },
        [](log_t& r, double v) { r.trims.pitch = static_cast<float>(v); },
        [](log_t& r, double v) { r.trims.yaw = static_cast<float>(v); },
        [](log_t& r, double v) { r.trims.throttle = static_cast<float>(v); },
        [](log_t& r, double v) { r.motors[0] = static_cast<int>(v); },
        [](log_t& r, double v) { r.motors[1] = static_cast<int>(v); },
        [](log_t& r, double v) { r.motors[2] = static_cast<int>(v); },
        [](log_t& r, double v) { r.motors[3] = static_cast<int>(v); },
    };
    return setters;
}

// Digits after the decimal point per column; -1 for the integer motor columns.
int decimalsOfColumn(int column) {
    // The column is counted from 0 here. This test has to precede the range test below, which
    // would otherwise give column 1 three decimals.
    if (column == 1) return 4;
    if (column <= 30) return 3;
    if (column <= 34) return 2;
    return -1;
}

TEST(LogStore, KeepsTheFirst4095RowsOf5000AndDropsTheRest) {
    sim::Board board;
    log_t row{};
    for (int i = 0; i < 5000; i++) {
        row.time_stamp = static_cast<float>(i);
        row.motors[0] = i;
        // The return value is 0 for dropped rows too, so a caller cannot tell from it that the log
        // is full.
        EXPECT_EQ(log_data(&row), 0);
    }
    EXPECT_EQ(arrayIndex, 4095);
    EXPECT_EQ(arraySize, LOG_STARTING_SIZE);
    // Both ends and the middle of the stored range. Row i carries i in both fields, so slot and
    // value must match, and whole numbers this small are exact in a float, which allows EXPECT_EQ.
    for (int slot : {0, 1, 2047, 4094}) {
        EXPECT_EQ(logArray[slot].motors[0], slot) << "slot " << slot;
        EXPECT_EQ(logArray[slot].time_stamp, static_cast<float>(slot)) << "slot " << slot;
    }
    // The slot past the cap is never written.
    EXPECT_EQ(logArray[4095].motors[0], 0);
    // Row 4095 would have left 4095 in both fields and any later row a larger number, so zeros
    // show that nothing was stored here.
    EXPECT_EQ(logArray[4095].time_stamp, 0.0f);
}

// The three fields set here are not among the printed columns, so this checks that the store keeps
// more than the row text shows.
TEST(LogStore, StoresAWholeCopyOfTheRow) {
    sim::Board board;
    log_t row{};
    row.gam.accel_z = -1.0f;
    row.commands.throttle = 140000;
    row.packetId = 17;
    log_data(&row);
    row.commands.throttle = 0;  // the working row is reused by the next iteration
    ASSERT_EQ(arrayIndex, 1);
    EXPECT_EQ(logArray[0].gam.accel_z, -1.0f);
    EXPECT_EQ(logArray[0].commands.throttle, 140000);
    EXPECT_EQ(logArray[0].packetId, 17);
}

TEST(LogRow, AllZeroRowIs215CharactersInTheColumnWidths) {
    sim::Board board;
    const std::string text = formatRow(log_t{});

    // The length adds up as 12 for the first two columns with their tab, 29 * 6 = 174, 4 * 5 = 20,
    // 4 * 2 = 8 and 1 for the newline, 215 in all. The columns add up to 2 + 29 + 4 + 4 = 39.
    std::string expected = "0.000\t0.0000";
    for (int i = 0; i < 29; i++) expected += "\t0.000";
    for (int i = 0; i < 4; i++) expected += "\t0.00";
    for (int i = 0; i < 4; i++) expected += "\t0";
    expected += "\n";
    EXPECT_EQ(text, expected);
    EXPECT_EQ(text.size(), 215u);
}

TEST(LogRow, EachColumnPrintsItsOwnFieldInOrder) {
    sim::Board board;
    const auto& setters = columnSetters();
    ASSERT_EQ(setters.size(), 39u);
    log_t row{};
    // Column c carries the value c + 0.25 (motors: c), so a swapped pair shows at once.
    for (std::size_t c = 0; c < setters.size(); c++) setters[c](row, static_cast<double>(c + 1) + 0.25);

    std::string text = formatRow(row);
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.back(), '\n');
    text.pop_back();
    const auto fields = splitTabs(text);
    ASSERT_EQ(fields.size(), 39u);
    for (int c = 0; c < 39; c++) {
        const std::string& field = fields[static_cast<std::size_t>(c)];
        // c counts from 0, so c = 0 expects 1.25 and c = 35, the first motor, expects 36. A
        // fraction of 0.25 is exact in binary and survives even two decimals, so reading the text
        // back gives the same number.
        const double expected = c >= 35 ? c + 1 : c + 1 + 0.25;
        EXPECT_DOUBLE_EQ(std::strtod(field.c_str(), nullptr), expected) << "column " << c + 1;
        const std::size_t dot = field.find('.');
        // For "2.2500" this is 6 - 1 - 1 = 4. A field without a point gives -1, the same mark
        // decimalsOfColumn uses for the motors.
        const int decimals = dot == std::string::npos ? -1 : static_cast<int>(field.size() - dot - 1);
        EXPECT_EQ(decimals, decimalsOfColumn(c)) << "column " << c + 1 << ": " << field;
    }
}

TEST(LogRow, RateSetpointColumnsAreThePitchThenTheYawRateController) {
    sim::Board board;
    log_t row{};
    row.ang_vel_roll_PID.setpoint = 0.5;
    row.ang_vel_pitch_PID.setpoint = -1.25;
    row.ang_vel_yaw_PID.setpoint = 2.75;
    std::string text = formatRow(row);
    const auto fields = splitTabs(text);
    // A hard stop, because the lines below index up to field 21. The newline can stay in the text,
    // since the last field is not looked at.
    ASSERT_GE(fields.size(), 22u);
    EXPECT_EQ(fields[19], "0.500");   // column 20
    EXPECT_EQ(fields[20], "-1.250");  // column 21
    EXPECT_EQ(fields[21], "2.750");   // column 22
}

TEST(LogRow, LargestMagnitudesStillFormatAWholeLine) {
    sim::Board board;
    const auto& setters = columnSetters();
    log_t row{};
    for (int c = 1; c <= 39; c++) {
        // Columns count from 1 here. The float columns need their own limit, because casting
        // -DBL_MAX to float would be out of range.
        const bool isDouble = (c >= 3 && c <= 8) || (c >= 14 && c <= 22);
        const double v = c >= 36 ? INT_MIN : isDouble ? -DBL_MAX : -FLT_MAX;
        setters[static_cast<std::size_t>(c - 1)](row, v);
    }

    std::string text = formatRow(row);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    // In fixed notation -DBL_MAX with three decimals takes 314 characters, so the 15 double
    // columns need 4710. With the floats, motors and separators the line comes to about 5670, and
    // staying below 8192 leaves room for the terminating zero.
    EXPECT_LT(text.size(), 8192u);
    text.pop_back();
    const auto fields = splitTabs(text);
    ASSERT_EQ(fields.size(), 39u);
    EXPECT_EQ(fields[38], std::to_string(INT_MIN));
}

TEST(LogRow, TheTextIsTheCallersToRelease) {
    sim::Board board;
    const auto before = board.heap().liveBlocks();
    char* text = format(log_t{});
    ASSERT_NE(text, nullptr);
    // One call leaves exactly one live block, so any scratch memory taken by format() would show
    // up here as a leak.
    EXPECT_EQ(board.heap().liveBlocks(), before + 1);
    board.heap().release(text);
    EXPECT_EQ(board.heap().liveBlocks(), before);
}

TEST(LogRow, NoMemoryForTheTextYieldsNull) {
    sim::Board board;
    // Refuses each allocation whatever its number or size, so the result does not depend on how
    // many blocks format() asks for.
    board.heap().failWhen = [](std::uint64_t, std::size_t) { return true; };
    EXPECT_EQ(format(log_t{}), nullptr);
}

}  // namespace
