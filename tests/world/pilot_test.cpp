// Run alone: ctest -R 'Pilot' (or build/host/tests/test_world --gtest_filter='Pilot*')
// The pilot model: scripted sticks and switches, and the tasks that hold altitude, a spot and a
// heading the way a person moves the sticks.
#include "sim/world/pilot.h"

#include <gtest/gtest.h>

#include <cmath>

#include "sim/board/board.h"

namespace sim::world {
namespace {

using Kind = PilotAction::Kind;

PilotAction at(double t, Kind kind) {
    PilotAction a;
    a.at = t;
    a.kind = kind;
    return a;
}

// A pilot with a radio and an aircraft placed by the test.
struct Cockpit {
    explicit Cockpit(std::vector<PilotAction> timeline,
                     std::optional<BodyState> airborne = std::nullopt)
        : body(Airframe{}, 9.80665, 1.225), radio(board, RadioConfig{}, 1) {
        if (airborne) body.place(*airborne);
        pilot =
            std::make_unique<Pilot>(board.clock(), radio, PilotSkill{}, std::move(timeline), body);
        pilot->start();
    }
    void runTo(double s) { board.clock().advanceTo(static_cast<Nanos>(s * 1e9)); }
    double stick(int ch) const { return radio.position(ch); }

    Board board;
    QuadBody body;
    Transmitter radio;
    std::unique_ptr<Pilot> pilot;
    const StickCalibration cal{};
};

BodyState hovering(double north, double east, double alt, double yaw) {
    BodyState s;
    s.position = Vec3(north, east, -alt);
    s.attitude = quatFromEuler({0, 0, yaw});
    return s;
}

TEST(PilotTest, ScriptedSticksRampsAndTheKillSwitch) {
    PilotAction sticks = at(1.0, Kind::Sticks);
    sticks.channels[kRoll] = 160000;
    PilotAction ramp = at(2.0, Kind::Ramp);
    ramp.channel = kThrottle;
    ramp.to = 150000;
    ramp.duration = 1.0;
    Cockpit c({sticks, ramp, at(4.0, Kind::Kill)});
    c.runTo(0.99);
    EXPECT_EQ(c.stick(kRoll), c.cal.rollCenter);
    c.runTo(1.0);
    EXPECT_EQ(c.stick(kRoll), 160000);
    c.runTo(2.5);
    EXPECT_NEAR(c.stick(kThrottle), (110200 + 150000) / 2.0, 500);
    c.runTo(3.1);
    EXPECT_EQ(c.stick(kThrottle), 150000);
    EXPECT_FALSE(c.pilot->killAt());
    c.runTo(4.0);
    // Inside the firmware's kill window, 115001 to 124999 counts.
    EXPECT_GT(c.stick(kGear), 115000);
    EXPECT_LT(c.stick(kGear), 125000);
    ASSERT_TRUE(c.pilot->killAt());
    EXPECT_EQ(*c.pilot->killAt(), 4 * kSec);
}

TEST(PilotTest, TakeOffRaisesTheThrottleBrisklyThenEasesItUpWhileOnTheGround) {
    PilotAction takeOff = at(1.0, Kind::TakeOff);
    takeOff.altitude = 1.0;
    Cockpit c({takeOff});
    const PilotSkill skill;
    c.runTo(1.0 + skill.takeoffBrisk + skill.updatePeriod);
    EXPECT_NEAR(c.stick(kThrottle), skill.takeoffThrottle,
                skill.spoolRate * 2 * skill.updatePeriod);
    c.runTo(2.0 + skill.takeoffBrisk + skill.updatePeriod);
    EXPECT_NEAR(c.stick(kThrottle) - skill.takeoffThrottle, skill.spoolRate,
                0.05 * skill.spoolRate);
}

// Which way the pilot moves a stick to hold a spot and a height, seen from the aircraft.
struct HoldCase {
    const char* name;
    double north, east, alt, yaw;  // where the aircraft is; it should be at (0, 0, 1 m)
    int channel;
    int direction;  // +1 above centre (right, nose up, more throttle), -1 below
};

class PilotHoldTest : public ::testing::TestWithParam<HoldCase> {};

TEST_P(PilotHoldTest, MovesTheStickTowardsTheTarget) {
    const HoldCase& h = GetParam();
    PilotAction alt = at(0.1, Kind::HoldAltitude);
    alt.altitude = 1.0;
    PilotAction spot = at(0.1, Kind::HoldPosition);
    spot.north = 0.0;
    spot.east = 0.0;
    PilotAction trim = at(0.0, Kind::Sticks);
    trim.channels[kThrottle] = 150000;
    Cockpit c({trim, alt, spot}, hovering(h.north, h.east, h.alt, h.yaw));
    c.runTo(0.5);
    const double center[4] = {150000, c.cal.rollCenter, c.cal.pitchCenter, c.cal.yawCenter};
    const double moved = c.stick(h.channel) - center[h.channel];
    EXPECT_GT(moved * h.direction, 100.0) << h.name << ": moved " << moved;
}

INSTANTIATE_TEST_SUITE_P(
    Directions, PilotHoldTest,
    ::testing::Values(
        HoldCase{"too_low", 0, 0, 0.5, 0, kThrottle, +1},
        HoldCase{"too_high", 0, 0, 1.5, 0, kThrottle, -1},
        HoldCase{"south_facing_north", -1, 0, 1, 0, kPitch, -1},  // nose down to go forward
        HoldCase{"north_facing_north", 1, 0, 1, 0, kPitch, +1},
        HoldCase{"west_facing_north", 0, -1, 1, 0, kRoll, +1},         // roll right to go east
        HoldCase{"south_facing_east", -1, 0, 1, M_PI / 2, kRoll, -1},  // north is on the left
        HoldCase{"west_facing_east", 0, -1, 1, M_PI / 2, kPitch, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PilotTest, HoldsTheHeadingWithTheYawStickAsARate) {
    PilotAction heading = at(0.1, Kind::HoldHeading);
    heading.heading = 0.0;
    Cockpit c({heading}, hovering(0, 0, 1, -0.3));  // nose left of north: yaw right
    c.runTo(0.5);
    EXPECT_GT(c.stick(kYaw), c.cal.yawCenter + 100);
}

TEST(PilotTest, AutomaticSteadiesTheSticksAtTheirAverageAndManualResumesWithoutAJump) {
    PilotAction spot = at(0.1, Kind::HoldPosition);
    spot.north = 0.0;
    spot.east = 0.0;
    Cockpit c({spot, at(5.0, Kind::Automatic), at(6.0, Kind::Manual)}, hovering(0, -0.05, 1, 0));
    // West of its spot and not moving: the pilot rolls right, more and more as the trim grows.
    double low = 1e9, high = 0;
    for (int i = 0; i < 150; ++i) {
        c.runTo(2.0 + i * 0.02);
        low = std::min(low, c.stick(kRoll));
        high = std::max(high, c.stick(kRoll));
    }
    EXPECT_GT(low, c.cal.rollCenter);
    EXPECT_GT(high, low);
    c.runTo(5.0);
    EXPECT_EQ(c.stick(kFlap), c.cal.flapAuto);
    const double steadied = c.stick(kRoll);
    EXPECT_GT(steadied, low);
    EXPECT_LT(steadied, high);
    EXPECT_EQ(c.stick(kYaw), c.cal.yawCenter);
    c.runTo(5.5);
    EXPECT_EQ(c.stick(kRoll), steadied);  // hands steady in automatic
    c.runTo(6.0);
    EXPECT_EQ(c.stick(kFlap), c.cal.flapManual);
    c.runTo(6.5);
    // Holding where it is now, from the sticks as they were.
    EXPECT_NEAR(c.stick(kRoll), steadied, 0.02 * (steadied - c.cal.rollCenter));
}

}  // namespace
}  // namespace sim::world
