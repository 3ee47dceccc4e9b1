// The default mission flown by the board image on the emulated Cortex-A9, and the same scenario and
// seed flown by the host build: the image's flight keeps the host flight's tracking limits, the
// phases and the log dump all happen, the consoles hold the same lines, and the two logs agree
// column by column within tools/compare_flights.py's documented bounds. Slow (a whole flight on
// the emulator): ctest label `slow`.
#include <gtest/gtest.h>

#include <cmath>

#include "flight/flight_run.h"
#include "image/image_paths.h"
#include "support/run_program.h"

namespace {

using flight::FlightRun;
using flight::num;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at <= text.size()) {
        auto end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string l = text.substr(at, end - at);
        if (!l.empty() && l.back() == '\r') l.pop_back();
        out.push_back(l);
        at = end + 1;
    }
    return out;
}

TEST(ImageMission, FliesTheDefaultMissionAsTheHostBuildDoes) {
    const std::string elf = image_test::boardImage("quad-firmware");
    REQUIRE_IMAGE(elf);
    const FlightRun image = flight::fly("default", {"--image", elf}, "_image");
    const FlightRun host = flight::fly("default", {}, "_host");
    ASSERT_EQ(image.exitCode, 0) << image.stderrText;
    ASSERT_EQ(host.exitCode, 0) << host.stderrText;
    const auto& s = image.summary;
    EXPECT_EQ(s["end_reason"], "firmware returned");
    EXPECT_EQ(s["firmware_result"], 0);
    flight::expectTrackingLimits(s);

    // The phases in order: gate, take-off, hand-over, back to manual, touchdown, kill, dump.
    const auto& p = s["phases"];
    ASSERT_EQ(p["automatic"].size(), 1u);
    EXPECT_LT(num(p["gate_open"]), num(p["take_off"]));
    EXPECT_LT(num(p["take_off"]), num(p["automatic"][0]["from"]));
    EXPECT_LT(num(p["automatic"][0]["to"]), num(p["last_touchdown"]));
    EXPECT_LT(num(p["last_touchdown"]), num(p["kill_switch"]));
    EXPECT_LT(num(p["kill_switch"]), num(p["log_dump_start"]));
    EXPECT_LT(num(p["log_dump_start"]), num(p["log_dump_end"]));
    // The ground station's two commands (setthrottle, setpitchd) acknowledged and answered.
    ASSERT_EQ(s["ground_station"]["commands"].size(), 2u);
    for (const auto& c : s["ground_station"]["commands"]) EXPECT_EQ(c["state"], "acknowledged");
    EXPECT_EQ(s["ground_station"]["commands"][0]["response"],
              "Successfully set desired altitude to 1.20 meters\r\n");
    // The dump: every declared row, clean.
    ASSERT_TRUE(image.log.declaredRows.has_value());
    EXPECT_EQ(static_cast<std::size_t>(*image.log.declaredRows), image.log.rows.size());
    EXPECT_GT(image.log.rows.size(), 3000u);
    EXPECT_LE(image.log.rows.size(), 4095u);
    EXPECT_EQ(image.log.damagedPackets, 0);
    EXPECT_EQ(image.log.malformedLines, 0);
    EXPECT_EQ(s["errors"]["console_error_lines"], 0);
    EXPECT_EQ(s["bus"]["unmapped"], 0);

    // The consoles: the same lines (the board's C library ends them with CR LF).
    EXPECT_EQ(lines(flight::readFile(image.dir / "console.txt")),
              lines(flight::readFile(host.dir / "console.txt")));

    // The two logs column by column, within the documented bounds.
    const std::string report = (image.dir / "compare.txt").string();
    EXPECT_EQ(test_support::runProgram({"/usr/bin/python3",
                                        std::string(QUAD_SOURCE_DIR) + "/tools/compare_flights.py",
                                        host.dir.string(), image.dir.string()},
                                       report, report),
              0)
        << flight::readFile(image.dir / "compare.txt");

    // The figures the image run measures.
    const auto& f = s["image"];
    EXPECT_GT(num(f["iterations"]), 8000.0);
    const auto& busy = f["per_iteration"]["busy_instructions"];
    EXPECT_GT(num(busy["min"]), 1000.0);
    EXPECT_LE(num(busy["min"]), num(busy["median"]));
    EXPECT_LE(num(busy["median"]), num(busy["max"]));
    EXPECT_EQ(f["per_iteration"]["stages"].size(), 10u);
    EXPECT_GT(num(f["stack"]["high_water_bytes"]), 1000.0);
    EXPECT_LT(num(f["stack"]["high_water_bytes"]), num(f["stack"]["size"]));
    EXPECT_GT(num(f["heap"]["used_bytes"]), 0.0);
    EXPECT_GT(num(f["speed"]["virtual_per_wall"]), 0.0);
}

}  // namespace
