// Run alone: ctest -R 'GroundScript'
// A scenario's quad-gs script flown by the in-process station: each line goes out at the gate's
// opening plus its time, with quad-gs's message ids, beside the scenario's own commands (timed
// from power-up).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "flight_run.h"

namespace {

namespace fs = std::filesystem;

// The short automatic run of the timing tests, with a ground station that has a script and a
// command of its own.
fs::path writeScenario(const std::string& name) {
    const fs::path dir = fs::path(QUAD_BINARY_DIR) / "flight-runs" / ("scenario-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir / "gs");
    std::ifstream base(std::string(QUAD_SOURCE_DIR) + "/tests/flight/fixtures/short_auto.toml");
    std::ofstream out(dir / "s.toml");
    out << base.rdbuf()
        << "\n[ground_station]\nscript = \"gs/tune.gs\"\n"
           "[[ground_station.command]]\nat = 2.0\ncommand = \"setpitchd\"\nvalue = 0.25\nid = 7\n";
    std::ofstream(dir / "gs/tune.gs") << "0 setthrottlep 0.3\n1.25 setyaw 0.5\n";
    return dir / "s.toml";
}

TEST(GroundScript, EachLineGoesOutAtTheGatesOpeningPlusItsTime) {
    const flight::FlightRun r = flight::fly(writeScenario("internal").string());
    ASSERT_EQ(r.exitCode, 0) << r.stderrText;
    const nlohmann::json& g = r.summary["ground_station"];
    const double gate = flight::num(g["gate_opened_at"]);
    ASSERT_GT(gate, 0.5);
    struct Want {
        const char* command;
        int id;
        double due;
        const char* response;
    };
    const Want want[] = {
        {"setpitchd", 7, 2.0, "pitch Kd to 0.25"},
        {"setthrottlep", 50001, gate + 0.0, "0.30"},
        {"setyaw", 50002, gate + 1.25, "0.50"},
    };
    ASSERT_EQ(g["commands"].size(), std::size(want)) << g["commands"].dump(1);
    for (std::size_t i = 0; i < std::size(want); ++i) {
        const nlohmann::json& c = g["commands"][i];
        SCOPED_TRACE(c.dump());
        EXPECT_EQ(c["command"], want[i].command);
        EXPECT_EQ(c["id"], want[i].id);
        EXPECT_NEAR(flight::num(c["due"]), want[i].due, 1e-9);
        // Sent at the instant it fell due (the station's clock is the board's), then answered.
        EXPECT_NEAR(flight::num(c["first_sent_at"]), want[i].due, 1e-9);
        EXPECT_EQ(c["state"], "acknowledged");
        ASSERT_TRUE(c["response"].is_string());
        EXPECT_NE(c["response"].get<std::string>().find(want[i].response), std::string::npos);
    }
}

}  // namespace
