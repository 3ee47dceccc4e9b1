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

}  // namespace flight
