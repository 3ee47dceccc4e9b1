// Run alone: ctest --preset host -R 'PilotInput'
// Pilot input on the simulated board: each receiver channel read from its own recorder, each stick
// converted with its own calibration into its own setpoint, the raw sticks logged, one packet
// polled; and the kill test on the gear channel.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "ground_link/firmware_fixture.h"
#include "src/controllers.h"
#include "src/stringBuilder.h"
#include "src/user_input.h"

namespace {

struct SticksCase {
    const char* name;
    int rc[6];  // THROTTLE, ROLL, PITCH, YAW, GEAR, FLAP
    float roll, pitch, yaw;  // rad, rad, rad/s
};

void PrintTo(const SticksCase& c, std::ostream* os) { *os << c.name; }

// Each stick off its centre by a different amount, on sides chosen so that another channel's
// calibration (centre, half-span or target) gives a different value. The expected values are the
// calibration table's numbers worked out in float: offset times target, then divided by the half.
const SticksCase kSticks[] = {
    {"RollRightPitchBackYawLeft",
     {131500, 160000, 140000, 139550, 170800, 192000},
     10200.0f * ROLL_RAD_TARGET / 20400.0f, -9700.0f * -PITCH_RAD_TARGET / -20200.0f,
     -10250.0f * -YAW_RAD_TARGET / -20500.0f},
    {"RollLeftPitchForwardYawRight",
     {172000, 139000, 155300, 165000, 170800, 107600},
     -10800.0f * -ROLL_RAD_TARGET / -20400.0f, 5600.0f * PITCH_RAD_TARGET / 20200.0f,
     15200.0f * YAW_RAD_TARGET / 19600.0f},
    {"FullDeflectionsClampToTheirOwnTargets",
     {110200, 175000, 125000, 170000, 118300, 192000}, ROLL_RAD_TARGET, -PITCH_RAD_TARGET,
     YAW_RAD_TARGET},
};

class PilotInputSticks : public link_test::FirmwareTest,
                         public ::testing::WithParamInterface<SticksCase> {};

TEST_P(PilotInputSticks, EachStickGivesItsOwnSetpointAndIsLoggedRaw) {
    const SticksCase& c = GetParam();
    for (int ch = 0; ch < 6; ch++) board.pwmIn(ch).setPulse(static_cast<std::uint32_t>(c.rc[ch]));
    user_input_t in{};
    in.sb = stringBuilder_create();
    log_t log{};
    EXPECT_EQ(get_user_input(&log, &in), 0);

    for (int ch = 0; ch < 6; ch++) EXPECT_EQ(in.rc_commands[ch], c.rc[ch]) << "channel " << ch;
    EXPECT_EQ(in.roll_angle_manual_setpoint, c.roll);
    EXPECT_EQ(in.pitch_angle_manual_setpoint, c.pitch);
    EXPECT_EQ(in.yaw_manual_setpoint, c.yaw);
    EXPECT_EQ(log.commands.throttle, c.rc[THROTTLE]);
    EXPECT_EQ(log.commands.roll, c.rc[ROLL]);
    EXPECT_EQ(log.commands.pitch, c.rc[PITCH]);
    EXPECT_EQ(log.commands.yaw, c.rc[YAW]);
    EXPECT_EQ(in.hasPacket, -1) << "nothing on the line";
    stringBuilder_free(in.sb);
}

INSTANTIATE_TEST_SUITE_P(PilotInput, PilotInputSticks, ::testing::ValuesIn(kSticks),
                         [](const auto& info) { return std::string(info.param.name); });

class PilotInputLink : public link_test::FirmwareTest {};

TEST_F(PilotInputLink, TakesOnePacketPerCallAndNamesItsType) {
    for (int ch = 0; ch < 6; ch++) board.pwmIn(ch).setPulse(150000);
    user_input_t in{};
    in.sb = stringBuilder_create();
    log_t log{};
    ground::Pose pose;
    pose.x = 1.5f;
    send(ground::Packet{ground::kind::kUpdate, 3, ground::positionPayload(9, pose)});
    send(ground::settingCommand("setyawp", 2.0f, 4));
    get_user_input(&log, &in);
    EXPECT_EQ(in.hasPacket, 4);
    EXPECT_EQ(in.sb->length, 8 + 28);
    in.sb->clear(in.sb);
    board.clock().advance(peerCharacterTime());
    get_user_input(&log, &in);
    EXPECT_EQ(in.hasPacket, 1) << "the second packet waited for the next iteration";
    EXPECT_EQ(in.sb->length, 8 + 4);
    stringBuilder_free(in.sb);
}

TEST(PilotInput, KillConditionIsTheGearSwitchStrictlyInsideItsKillWindow) {
    const struct {
        int gear;
        int kill;
    } cases[] = {{118300, 1}, {115001, 1}, {124999, 1}, {115000, 0}, {125000, 0},
                 {170800, 0}, {0, 0},      {110000, 0}, {140000, 0}};
    for (const auto& c : cases) {
        user_input_t in{};
        // Every other channel in the kill window, so only the gear channel decides.
        for (int ch = 0; ch < 6; ch++) in.rc_commands[ch] = ch == GEAR ? c.gear : 118300;
        EXPECT_EQ(kill_condition(&in), c.kill) << "gear " << c.gear;
    }
}

}  // namespace
