// Runs quad-sim as a child process for a whole-flight test and reads what it wrote.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "sim/scenario/flight_log.h"
#include "support/run_program.h"

namespace flight {

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

struct FlightRun {
    int exitCode = -1;
    std::filesystem::path dir;
    nlohmann::json summary;
    std::string flightTsv;  // empty when no dump was saved
    sim::scenario::FlightLog log;
    std::string stderrText;
};

inline std::string scenarioPath(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    return std::string(QUAD_SOURCE_DIR) + "/scenarios/" + name + ".toml";
}

// Flies a scenario (a name in scenarios/ or a path) with extra quad-sim arguments, one word each.
inline FlightRun fly(const std::string& scenario, const std::vector<std::string>& extra = {},
                     const std::string& tag = "") {
    FlightRun r;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name() + tag;
    for (char& c : name)
        if (c == '/') c = '_';
    r.dir = std::filesystem::path(QUAD_BINARY_DIR) / "flight-runs" / name;
    std::filesystem::remove_all(r.dir);
    std::filesystem::create_directories(r.dir);
    std::vector<std::string> argv = {std::string(QUAD_BINARY_DIR) + "/sim/quad-sim",
                                     "--scenario",
                                     scenarioPath(scenario),
                                     "--out",
                                     r.dir.string(),
                                     "--quiet",
                                     "--no-plots"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    r.exitCode = test_support::runProgram(argv, (r.dir / "stdout.txt").string(),
                                          (r.dir / "stderr.txt").string());
    r.stderrText = readFile(r.dir / "stderr.txt");
    if (std::filesystem::exists(r.dir / "summary.json")) {
        r.summary = nlohmann::json::parse(readFile(r.dir / "summary.json"));
        // A clock jump that may have carried a wait past its end fails every whole flight.
        EXPECT_EQ(r.summary["clock_skip"]["overshoots"], 0) << scenario << ": clock skipping overshot";
    }
    if (std::filesystem::exists(r.dir / "flight.tsv")) {
        r.flightTsv = readFile(r.dir / "flight.tsv");
        r.log = sim::scenario::parseFlightLog(r.flightTsv);
    }
    return r;
}

// A number of the summary, or NaN when it is missing or null (so a comparison fails).
inline double num(const nlohmann::json& j) {
    return j.is_number() ? j.get<double>() : std::nan("");
}

// The default mission's tracking limits, held by every build that flies it (host and board image).
inline void expectTrackingLimits(const nlohmann::json& s) {
    // Manual hover: the true attitude stays within 3 degrees.
    const auto& hover = s["tracking"]["manual_hover"];
    EXPECT_GT(num(hover["to"]) - num(hover["from"]), 5.0);
    EXPECT_LT(num(hover["roll"]["max_deg"]), 3.0);
    EXPECT_LT(num(hover["pitch"]["max_deg"]), 3.0);

    ASSERT_EQ(s["tracking"]["automatic"].size(), 1u);
    const auto& hold = s["tracking"]["automatic"][0];
    // Still air, from 5 s after the hand-over until the first disturbance: within 0.1 m.
    const auto& settled = hold["settled"];
    EXPECT_GT(num(settled["to"]) - num(settled["from"]), 2.0);
    EXPECT_EQ(num(settled["wind_max_m_s"]), 0.0);
    EXPECT_LT(num(settled["horizontal"]["max_m"]), 0.1);
    EXPECT_LT(num(settled["vertical"]["max_m"]), 0.1);

    // The gust, about 1% of the weight for 2 s, moves it less than 0.5 m; it comes back within
    // 0.15 m and stays there for the rest of the hold.
    ASSERT_EQ(hold["gusts"].size(), 1u);
    const auto& gust = hold["gusts"][0];
    EXPECT_NEAR(num(gust["force_of_weight"]), 0.01, 0.002);
    EXPECT_LT(num(gust["max_deviation_m"]), 0.5);
    EXPECT_GT(num(gust["max_deviation_m"]), 0.02);  // it did push
    EXPECT_LE(num(gust["back_within_0_15_m_after_s"]), 30.0);

    // "setthrottle 1.2": 10 s later the altitude is within 0.1 m of it.
    bool sawAltitude = false;
    for (const auto& c : hold["commands"]) {
        if (c["command"] != "setthrottle") continue;
        sawAltitude = true;
        EXPECT_LT(std::fabs(num(c["error_10_s_later_m"])), 0.1);
    }
    EXPECT_TRUE(sawAltitude);
}

}  // namespace flight
