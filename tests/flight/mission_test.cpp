// Run alone: ctest -R 'DefaultMission' (or build/host/tests/test_flight
// --gtest_filter='DefaultMission*') The default mission flown by quad-sim as a child process:
// power-up, gate, manual take-off and hover, automatic hold with a gust, a new altitude and a gain
// change, landing, kill switch, dump.
#include <gtest/gtest.h>

#include <cmath>

#include "flight_run.h"

namespace flight {
namespace {

TEST(DefaultMission, FliesWithinItsTrackingLimits) {
    const FlightRun r = fly("default");
    ASSERT_EQ(r.exitCode, 0) << r.stderrText;
    const auto& s = r.summary;
    EXPECT_EQ(s["end_reason"], "firmware returned");
    EXPECT_EQ(s["firmware_result"], 0);

    expectTrackingLimits(s);
}

TEST(DefaultMission, SavesEveryAutomaticIterationAndShowsThePhases) {
    const FlightRun r = fly("default");
    ASSERT_EQ(r.exitCode, 0) << r.stderrText;
    const auto& s = r.summary;

    // The log: one row per automatic iteration, 39 columns, parsing clean.
    ASSERT_FALSE(r.flightTsv.empty());
    EXPECT_EQ(r.log.header.size(), 39u);
    EXPECT_EQ(r.log.units.size(), 39u);
    EXPECT_EQ(r.log.malformedLines, 0);
    EXPECT_EQ(r.log.damagedPackets, 0);
    ASSERT_TRUE(r.log.declaredRows.has_value());
    EXPECT_EQ(static_cast<std::size_t>(*r.log.declaredRows), r.log.rows.size());
    EXPECT_LT(r.log.rows.size(), 4095u);
    const auto& stretch = s["phases"]["automatic"];
    ASSERT_EQ(stretch.size(), 1u);
    const double autoSeconds = num(stretch[0]["to"]) - num(stretch[0]["from"]);
    EXPECT_NEAR(static_cast<double>(r.log.rows.size()), autoSeconds / 0.005, 12.0);
    // Consecutive iterations: the time column advances by the logged loop period.
    for (std::size_t i = 1; i < r.log.rows.size(); ++i) {
        const double step =
            r.log.rows[i][sim::scenario::col::kTime] - r.log.rows[i - 1][sim::scenario::col::kTime];
        ASSERT_NEAR(step, 0.005, 0.0011) << "row " << i;
    }

    // The ground station's commands were acknowledged and answered.
    int acknowledged = 0;
    for (const auto& c : s["ground_station"]["commands"]) {
        EXPECT_EQ(c["state"], "acknowledged") << c.dump();
        acknowledged += c["state"] == "acknowledged";
    }
    EXPECT_EQ(acknowledged, 2);
    EXPECT_EQ(s["ground_station"]["commands"][0]["response"],
              "Successfully set desired altitude to 1.20 meters\r\n");
    EXPECT_EQ(s["ground_station"]["commands"][1]["response"],
              "Successfully set pitch Kd to 0.25\r\n");

    // The LED: off until the gate opens, steady in manual flight, 10 iterations on and 10 off in
    // automatic flight, off at the kill switch, then ten flashes of 100 ms after the dump.
    const auto& led = s["led"];
    EXPECT_GT(num(s["phases"]["log_dump_end"]), num(led["off_after_kill_at"]));
    EXPECT_EQ(led["on_before_gate"], false);
    EXPECT_NEAR(num(led["on_at_gate_open"]), num(s["phases"]["gate_open"]), 1e-9);
    EXPECT_EQ(led["changes_in_manual"], 0);
    EXPECT_GT(num(led["changes_in_automatic"]), autoSeconds / 0.05 - 3);
    EXPECT_NEAR(num(led["automatic_half_period_ms"]), 50.0, 1.0);
    EXPECT_GE(num(led["off_after_kill_at"]), num(s["phases"]["kill_switch"]));
    // The switch reaches the receiver with the next radio frame; the loop sees it within an
    // iteration.
    EXPECT_LT(num(led["off_after_kill_at"]), num(s["phases"]["kill_switch"]) + 0.022 + 0.011);
    EXPECT_EQ(led["flashes_after_kill"], 10);
    EXPECT_NEAR(num(led["flash_period_ms"]), 100.0, 2.0);
    EXPECT_EQ(led["ends_off"], true);

    // The order of the phases, and the motors stopped by the kill switch.
    const auto& p = s["phases"];
    EXPECT_LT(num(p["gate_open"]), num(p["take_off"]));
    EXPECT_LT(num(p["take_off"]), num(stretch[0]["from"]));
    EXPECT_LT(num(stretch[0]["to"]), num(p["last_touchdown"]));
    EXPECT_LT(num(p["last_touchdown"]), num(p["kill_switch"]));
    EXPECT_LT(num(p["motors_stopped"]) - num(p["kill_switch"]), 0.022 + 0.011);
    EXPECT_LT(num(p["kill_switch"]), num(p["log_dump_start"]));
    EXPECT_EQ(s["errors"]["console_error_lines"], 0);
}

TEST(DefaultMission, IsTheSameFlightForTheSameSeed) {
    const FlightRun a = fly("default", {}, "_a");
    const FlightRun b = fly("default", {}, "_b");
    const FlightRun other = fly("default", {"--seed", "99"}, "_seed99");
    ASSERT_EQ(a.exitCode, 0);
    ASSERT_EQ(b.exitCode, 0);
    ASSERT_FALSE(a.flightTsv.empty());
    EXPECT_TRUE(a.flightTsv == b.flightTsv) << "flight.tsv differs between two runs of one seed";
    const std::string truthA = readFile(a.dir / "truth.csv"),
                      truthB = readFile(b.dir / "truth.csv");
    ASSERT_GT(truthA.size(), 1000u);
    EXPECT_TRUE(truthA == truthB) << "truth.csv differs between two runs of one seed";
    EXPECT_FALSE(truthA == readFile(other.dir / "truth.csv"))
        << "another seed flew the same flight";
}

}  // namespace
}  // namespace flight
