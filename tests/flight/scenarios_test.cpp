// Run alone: ctest -R 'Scenarios' (or build/host/tests/test_flight --gtest_filter='Scenarios*')
// The other shipped scenarios, each flown by quad-sim as a child process.
#include <gtest/gtest.h>

#include <cmath>

#include "flight_run.h"

namespace flight {
namespace {

TEST(Scenarios, ManualHoverLeavesAnEmptyLog) {
    const FlightRun r = fly("manual_hover");
    ASSERT_EQ(r.exitCode, 0) << r.stderrText;
    const auto& s = r.summary;
    EXPECT_EQ(s["end_reason"], "firmware returned");
    EXPECT_TRUE(s["phases"]["automatic"].empty());
    ASSERT_FALSE(r.flightTsv.empty());
    EXPECT_EQ(r.log.declaredRows, 0);
    EXPECT_TRUE(r.log.rows.empty());
    EXPECT_EQ(r.log.header.size(), 39u);
    EXPECT_LT(num(s["tracking"]["manual_hover"]["roll"]["max_deg"]), 3.0);
    EXPECT_LT(num(s["tracking"]["manual_hover"]["pitch"]["max_deg"]), 3.0);
    // Landed gently before the kill switch.
    const auto& contacts = s["tracking"]["contacts"];
    ASSERT_GE(contacts.size(), 2u);
    EXPECT_EQ(contacts.back()["what"], "touchdown");
    EXPECT_LT(num(contacts.back()["speed_m_s"]), 1.0);
    EXPECT_LT(num(contacts.back()["t"]), num(s["phases"]["kill_switch"]));
}

TEST(Scenarios, AutomaticHoldInSteadyWind) {
    const FlightRun r = fly("steady_wind");
    ASSERT_EQ(r.exitCode, 0) << r.stderrText;
    const auto& s = r.summary;
    ASSERT_EQ(s["tracking"]["automatic"].size(), 1u);
    const auto& hold = s["tracking"]["automatic"][0];
    // The pilot's trims carry the lean into the wind over to automatic flight.
    EXPECT_GT(std::fabs(r.log.rows.at(0)[sim::scenario::col::kRollSetpoint]), 0.01);
    EXPECT_LT(num(hold["whole"]["horizontal"]["max_m"]), 0.15);
    EXPECT_LT(num(hold["whole"]["vertical"]["max_m"]), 0.1);
    // No gust, so the settled part is the whole hold, and its air is the wind.
    EXPECT_NEAR(num(hold["settled"]["wind_max_m_s"]), 1.0, 1e-9);
}

TEST(Scenarios, ASetyawInAutomaticFlightLeavesOneAutomaticStretch) {
    // Its iteration, about 42 ms with the console dump, holds back one change of the LED's blink.
    const FlightRun r = fly(std::string(QUAD_SOURCE_DIR) + "/tests/flight/fixtures/setyaw_in_auto.toml");
    ASSERT_EQ(r.exitCode, 0) << r.stderrText;
    const auto& s = r.summary;
    EXPECT_NE(readFile(r.dir / "console.txt").find("Successfully set desired yaw to 0.00 radians"),
              std::string::npos);
    const auto& autos = s["phases"]["automatic"];
    ASSERT_EQ(autos.size(), 1u) << autos;
    EXPECT_LT(num(autos[0]["from"]), 2.5);
    EXPECT_GT(num(autos[0]["to"]), 3.5);
    EXPECT_EQ(s["tracking"]["automatic"].size(), 1u);
}

TEST(Scenarios, HandOverAtAHeadingMovesTheHoldPoint) {
    const FlightRun r = fly("heading_offset");
    ASSERT_EQ(r.exitCode, 0) << r.stderrText;
    const auto& s = r.summary;
    ASSERT_EQ(s["tracking"]["automatic"].size(), 1u);
    const auto& hold = s["tracking"]["automatic"][0];
    // The firmware turns the measured position by +30 degrees; the yaw loop then turns the nose
    // to 0, and the aircraft flies to the held point read in the unturned frame: its spot turned
    // by 30 degrees about the motion-capture origin.
    const double psi = 30.0 * M_PI / 180, n0 = 1.5, e0 = -1.0;
    const double xn = n0 * std::cos(psi) - e0 * std::sin(psi),
                 ye = n0 * std::sin(psi) + e0 * std::cos(psi);
    EXPECT_NEAR(num(hold["hold_point"]["x"]), xn, 0.05);
    EXPECT_NEAR(num(hold["hold_point"]["y"]), ye, 0.05);
    EXPECT_NEAR(num(hold["heading_at_end_deg"]), 0.0, 3.0);
    EXPECT_NEAR(num(hold["position_at_end"]["x"]), xn, 0.2);
    EXPECT_NEAR(num(hold["position_at_end"]["y"]), ye, 0.2);
    // It moved away from where it was handed over: about 0.9 m.
    EXPECT_GT(
        std::hypot(num(hold["position_at_end"]["x"]) - n0, num(hold["position_at_end"]["y"]) - e0),
        0.6);
    EXPECT_EQ(s["end_reason"], "firmware returned");
}

TEST(Scenarios, MotionCaptureDropoutsPauseTheUpdatesAndTheHoldResumes) {
    const FlightRun r = fly("mocap_dropouts");
    ASSERT_EQ(r.exitCode, 0) << r.stderrText;
    const auto& s = r.summary;
    EXPECT_GT(num(s["mocap"]["dropped"]), 400.0);  // four 1 s windows at 100 Hz
    EXPECT_GE(num(s["ground_station"]["position_updates"]["skipped"]), 30.0);
    ASSERT_EQ(s["tracking"]["automatic"].size(), 1u);
    const auto& hold = s["tracking"]["automatic"][0];
    EXPECT_LT(num(hold["whole"]["horizontal"]["max_m"]), 0.2);
    EXPECT_LT(num(hold["whole"]["vertical"]["max_m"]), 0.15);
    EXPECT_EQ(s["end_reason"], "firmware returned");
}

TEST(Scenarios, KillSwitchInTheAirStopsTheMotorsAndTheLogIsStillSent) {
    const FlightRun r = fly("kill_in_air");
    ASSERT_EQ(r.exitCode, 0) << r.stderrText;
    const auto& s = r.summary;
    EXPECT_EQ(s["end_reason"], "firmware returned");
    // The next radio frame (22 ms) and one loop iteration.
    EXPECT_LT(num(s["phases"]["motors_stopped"]) - num(s["phases"]["kill_switch"]), 0.022 + 0.011);
    // It falls from about 1 m.
    const auto& last = s["tracking"]["contacts"].back();
    EXPECT_EQ(last["what"], "touchdown");
    EXPECT_GT(num(last["t"]), num(s["phases"]["kill_switch"]));
    EXPECT_GT(num(last["speed_m_s"]), 3.0);
    const auto& kill = s["tracking"]["kill"];
    EXPECT_EQ(kill["in_air"], true);
    EXPECT_EQ(num(kill["impact_at"]), num(last["t"]));
    EXPECT_EQ(num(kill["impact_speed_m_s"]), num(last["speed_m_s"]));
    EXPECT_EQ(r.log.declaredRows, 0);
    EXPECT_EQ(s["led"]["flashes_after_kill"], 10);
}

TEST(Scenarios, LongHoldFillsTheLogToItsCap) {
    const FlightRun r = fly("full_log");
    ASSERT_EQ(r.exitCode, 0) << r.stderrText;
    const auto& s = r.summary;
    EXPECT_EQ(r.log.declaredRows, 4095);
    EXPECT_EQ(r.log.rows.size(), 4095u);
    EXPECT_EQ(r.log.malformedLines, 0);
    const auto& stretch = s["phases"]["automatic"];
    ASSERT_EQ(stretch.size(), 1u);
    EXPECT_GT(num(stretch[0]["to"]) - num(stretch[0]["from"]), 4096 * 0.005);
    // The early gust: less than 0.5 m away, and within 0.15 m of the spot 30 s later.
    const auto& gust = s["tracking"]["automatic"][0]["gusts"].at(0);
    EXPECT_LT(num(gust["max_deviation_m"]), 0.5);
    EXPECT_LT(num(gust["deviation_30_s_after_m"]), 0.15);
}

}  // namespace
}  // namespace flight
