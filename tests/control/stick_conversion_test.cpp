// Run alone: ctest --preset host -R 'StickConversion|ReverseConversion'
// Receiver pulse widths to manual setpoints, and the bench tools' conversions back to pulses.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "src/controllers.h"
#include "src/conversion.h"
#include "src/user_input.h"

namespace {

struct Stick {
    int max, center, min;
    float target;
};
const Stick kRoll{ROLL_MAX, ROLL_CENTER, ROLL_MIN, ROLL_RAD_TARGET};
const Stick kPitch{PITCH_MAX, PITCH_CENTER, PITCH_MIN, PITCH_RAD_TARGET};
const Stick kYaw{YAW_MAX, YAW_CENTER, YAW_MIN, YAW_RAD_TARGET};

TEST(StickConversion, SetpointRangesAreTheDegreeTargetsInRadians) {
    EXPECT_FLOAT_EQ(ROLL_RAD_TARGET, 0.17453289f);
    EXPECT_FLOAT_EQ(PITCH_RAD_TARGET, 0.20943947f);
    EXPECT_FLOAT_EQ(YAW_RAD_TARGET, 1.0471973f);
}

struct StickCase {
    const char* name;
    Stick stick;
    int pulse;
    float expected;
};

// Test output names the case instead of dumping its bytes.
void PrintTo(const StickCase& c, std::ostream* os) { *os << c.name; }

const StickCase kStickCases[] = {
    {"RollCentreIsZero", kRoll, 149800, 0.0f},
    {"RollFullRight", kRoll, 170200, 0.17453289f},
    {"RollNoSignalIsFullNegative", kRoll, 0, -0.17453289f},
    {"YawMax", kYaw, 169400, 1.0471973f},
    {"YawMin", kYaw, 129300, -1.0471973f},
    {"YawHalfOfTheUpperHalf", kYaw, 159600, 0.52359867f},
    {"YawHalfOfTheLowerHalf", kYaw, 139550, -0.52359867f},
    {"PitchBeyondMaxClamps", kPitch, 175000, 0.20943947f},
    {"PitchBeyondMinClamps", kPitch, 120000, -0.20943947f},
    // One count either side of the centre is already on that side's own scale (the yaw halves
    // differ: 19600 counts above, 20500 below).
    {"YawOneAboveCentreUsesTheUpperHalf", kYaw, 149801, 1.0471973f / 19600.0f},
    {"YawOneBelowCentreUsesTheLowerHalf", kYaw, 149799, -1.0471973f / 20500.0f},
};

class StickCaseTest : public ::testing::TestWithParam<StickCase> {};

TEST_P(StickCaseTest, ConvertsPiecewiseLinearly) {
    const StickCase& c = GetParam();
    const float got = convert_from_receiver_cmd(c.pulse, c.stick.max, c.stick.center, c.stick.min,
                                                c.stick.target, -c.stick.target);
    if (c.expected == 0.0f) {
        EXPECT_EQ(got, 0.0f);
    } else {
        EXPECT_FLOAT_EQ(got, c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(StickConversion, StickCaseTest, ::testing::ValuesIn(kStickCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StickConversion, HasNoDeadBand) {
    EXPECT_GT(convert_from_receiver_cmd(YAW_CENTER + 1, YAW_MAX, YAW_CENTER, YAW_MIN, 1.0f, -1.0f), 0.0f);
    EXPECT_LT(convert_from_receiver_cmd(YAW_CENTER - 1, YAW_MAX, YAW_CENTER, YAW_MIN, 1.0f, -1.0f), 0.0f);
}

// "Minus50", "Plus0_5": readable case names for numeric inputs.
std::string caseName(float v) {
    std::string s = std::to_string(std::fabs(v));
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
    for (char& ch : s) if (ch == '.') ch = '_';
    return (v < 0 ? "Minus" : "Plus") + s;
}

struct MapCase {
    float percentage;
    int expected;
};

// Test output names the case instead of dumping its bytes.
void PrintTo(const MapCase& c, std::ostream* os) { *os << c.percentage << " %"; }

class ReverseConversionMap : public ::testing::TestWithParam<MapCase> {};

TEST_P(ReverseConversionMap, PercentageToPulse) {
    EXPECT_EQ(map_to_rx_cmd(GetParam().percentage, YAW_MIN, YAW_CENTER, YAW_MAX), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(ReverseConversion, ReverseConversionMap,
                         ::testing::Values(MapCase{50, 159600}, MapCase{-50, 139550},
                                           MapCase{100, 169400}, MapCase{-100, 129300},
                                           MapCase{0, 149800}, MapCase{150, 169400},
                                           MapCase{-150, 129300}, MapCase{25, 154700},
                                           // -102.5 counts truncate toward zero, not down
                                           MapCase{-0.5f, 149698},
                                           // below one percent still on the upper half's span
                                           MapCase{0.5f, 149898},
                                           // between 100 and 101 already the limit
                                           MapCase{100.5f, 169400}),
                         [](const auto& info) { return caseName(info.param.percentage); });

struct ToReceiverCase {
    int value;
    int expected;
};

// Test output names the case instead of dumping its bytes.
void PrintTo(const ToReceiverCase& c, std::ostream* os) { *os << c.value; }

class ReverseConversionValue : public ::testing::TestWithParam<ToReceiverCase> {};

TEST_P(ReverseConversionValue, ValueToPulse) {
    // Spans of 80 units on each side keep the scales exact: 245 and 256.25 counts per unit.
    EXPECT_EQ(convert_to_receiver_cmd(GetParam().value, 80.0f, -80.0f, YAW_CENTER, YAW_MAX, YAW_MIN),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(ReverseConversion, ReverseConversionValue,
                         ::testing::Values(ToReceiverCase{0, 149800}, ToReceiverCase{40, 159600},
                                           ToReceiverCase{-40, 139550}, ToReceiverCase{100, 169400},
                                           ToReceiverCase{-100, 129300}, ToReceiverCase{-1, 149543}),
                         [](const auto& info) { return caseName(static_cast<float>(info.param.value)); });

// Values far outside the limits saturate at the ends of the int range instead of overflowing,
// and a zero span (0 / 0 scale) gives the centre rather than undefined behaviour.
TEST(ReverseConversion, ValueToPulseSaturatesAtTheIntRangeAndCentresANonNumber) {
    constexpr int kMin = std::numeric_limits<int>::min(), kMax = std::numeric_limits<int>::max();
    const struct {
        const char* what;
        int value;
        float maxValue, minValue;
        int center, maxCmd, minCmd;
        int expected;
    } cases[] = {
        {"far below, int range as limits", -2147483647, 1.0f, -1.0f, 0, kMax, kMin, kMin},
        {"far above, int range as limits", 2147483647, 1.0f, -1.0f, 0, kMax, kMin, kMax},
        {"zero over a zero span", 0, 80.0f, 0.0f, YAW_CENTER, YAW_MAX, YAW_MIN, YAW_CENTER},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(convert_to_receiver_cmd(c.value, c.maxValue, c.minValue, c.center, c.maxCmd, c.minCmd),
                  c.expected)
            << c.what;
    }
}

// The offset is multiplied by the target before the division by the half-span, in float: these
// offsets give other bits when the target is divided first or the step is done in double.
TEST(StickConversion, MultipliesBeforeItDividesInFloat) {
    const struct {
        Stick stick;
        int offset, half;
    } cases[] = {{kRoll, 97, 20400}, {kYaw, 31, 19600}, {kRoll, -97, -20400}, {kPitch, 102, 20200}};
    for (const auto& c : cases) {
        const float target = c.offset > 0 ? c.stick.target : -c.stick.target;
        const float productFirst = (static_cast<float>(c.offset) * target) / static_cast<float>(c.half);
        const float got = convert_from_receiver_cmd(c.stick.center + c.offset, c.stick.max,
                                                    c.stick.center, c.stick.min, c.stick.target,
                                                    -c.stick.target);
        EXPECT_EQ(got, productFirst) << "offset " << c.offset;
        // The case tells the orders apart.
        EXPECT_NE(productFirst, static_cast<float>(c.offset) * (target / static_cast<float>(c.half)))
            << "offset " << c.offset;
        EXPECT_NE(productFirst, static_cast<float>((double{target} * c.offset) / c.half))
            << "offset " << c.offset;
    }
}

}  // namespace
