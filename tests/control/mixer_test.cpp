// Run alone: ctest --preset host -R 'Mixer/'
// The X-airframe mixer: each command's sign on each motor, and the limits of the pulse range.
#include <gtest/gtest.h>

#include <ostream>

#include <array>
#include <climits>
#include <cstddef>
#include <cstring>

#include "sim/board/board.h"
#include "src/actuator_command_processing.h"
#include "src/send_actuator_commands.h"

namespace {

struct MixCase {
    const char* name;
    std::array<int, 6> commands;  // THROTTLE, ROLL, PITCH, YAW, GEAR, FLAP
    std::array<int, 4> pulses;
};

// Test output names the case instead of dumping its bytes.
void PrintTo(const MixCase& c, std::ostream* os) { *os << c.name; }

const MixCase kCases[] = {
    {"ThrottleOnlyIsEqualOnAllMotors", {150000, 0, 0, 0, 170800, 192000}, {150000, 150000, 150000, 150000}},
    {"RollRaisesMotorsTwoAndThree", {150000, 1000, 0, 0, 0, 0}, {149000, 149000, 151000, 151000}},
    {"PitchRaisesMotorsOneAndThree", {150000, 0, 1000, 0, 0, 0}, {149000, 151000, 149000, 151000}},
    {"YawRaisesMotorsOneAndTwo", {150000, 0, 0, 1000, 0, 0}, {149000, 151000, 151000, 149000}},
    {"AllAxesTogether", {150000, 100, 1000, 10000, 0, 0}, {138900, 160900, 159100, 141100}},
    {"ZeroThrottleGivesMinimum", {0, 300, -200, 100, 0, 0}, {100000, 100000, 100000, 100000}},
    {"OverRangeIsLimitedToMaximum", {199000, 2000, 0, 0, 0, 0}, {197000, 197000, 200000, 200000}},
    {"LimitsThemselvesPass", {150000, 0, 50000, 0, 0, 0}, {100000, 200000, 100000, 200000}},
    {"OneBeyondTheLimitsIsLimited", {150000, 0, 50001, 0, 0, 0}, {100000, 200000, 100000, 200000}},
    {"OneInsideTheLimitsPasses", {150000, 0, 49999, 0, 0, 0}, {100001, 199999, 100001, 199999}},
    {"RunawayThrottleDoesNotWrap", {INT_MAX, 20000, -20000, 20000, 0, 0}, {200000, 200000, 200000, 200000}},
};

class MixerCase : public ::testing::TestWithParam<MixCase> {};

TEST_P(MixerCase, MixesAndLimits) {
    const MixCase& c = GetParam();
    raw_actuator_t raw{};
    for (int i = 0; i < 6; i++) raw.controller_corrected_motor_commands[i] = c.commands[i];
    actuator_command_t out{};
    log_t log{};
    actuator_command_processing(&log, nullptr, &raw, &out);
    for (int i = 0; i < 4; i++) EXPECT_EQ(out.pwms[i], c.pulses[i]) << "motor " << i;
}

INSTANTIATE_TEST_SUITE_P(Mixer, MixerCase, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The output stage writes each motor's pulse to its own generator and copies the four into the
// log row, touching nothing else of the record or what follows it.
TEST(OutputStage, WritesEachMotorToItsGeneratorAndOnlyTheMotorsIntoTheLog) {
    sim::Board board;
    struct Guarded {
        log_t log;
        unsigned char after[16];
    } g;
    std::memset(&g, 0xA5, sizeof g);
    unsigned char before[sizeof g];
    std::memcpy(before, &g, sizeof g);
    actuator_command_t out{};
    const int pulses[4] = {123400, 156700, 101200, 198800};
    std::memcpy(out.pwms, pulses, sizeof pulses);

    EXPECT_EQ(send_actuator_commands(&g.log, &out), 0);

    for (int m = 0; m < 4; m++) {
        EXPECT_EQ(board.pwmOut(m).pulse(), static_cast<std::uint32_t>(pulses[m])) << "motor " << m;
        EXPECT_EQ(board.pwmOut(m).writes(), 1u) << "motor " << m;
        EXPECT_EQ(g.log.motors[m], pulses[m]) << "motor " << m;
    }
    std::memcpy(before + offsetof(log_t, motors), pulses, sizeof pulses);
    EXPECT_EQ(std::memcmp(before, &g, sizeof g), 0) << "bytes beside the motors changed";
}

}  // namespace
