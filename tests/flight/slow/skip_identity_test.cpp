// Run alone: ctest -R 'SkipIdentity' (label slow: each case flies a scenario twice, once polling
// every register access as it comes, which takes tens of seconds)
// Clock skipping is invisible: for every shipped scenario, a run with it and a run without it
// write the same flight log (every loop period and time stamp the firmware logged), the same
// truth.csv and the same console, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "flight_run.h"

namespace {

std::vector<std::string> shippedScenarios() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(std::string(QUAD_SOURCE_DIR) + "/scenarios")) {
        if (e.path().extension() == ".toml") names.push_back(e.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class SkipIdentity : public ::testing::TestWithParam<std::string> {};

TEST_P(SkipIdentity, OutputsAreTheSameWithAndWithoutSkipping) {
    const flight::FlightRun skip = flight::fly(GetParam(), {}, "-skip");
    const flight::FlightRun plain = flight::fly(GetParam(), {"--no-skip"}, "-plain");
    ASSERT_EQ(skip.exitCode, plain.exitCode) << skip.stderrText << plain.stderrText;
    EXPECT_EQ(skip.summary["clock_skipping"], true);
    EXPECT_EQ(plain.summary["clock_skipping"], false);
    EXPECT_GT(skip.summary["clock_skip"]["polls_skipped"].get<double>(), 0);

    // The logged loop periods and time stamps, row by row (the exact floats: Timing tests).
    ASSERT_EQ(skip.log.rows.size(), plain.log.rows.size());
    for (std::size_t i = 0; i < skip.log.rows.size(); ++i) {
        ASSERT_EQ(skip.log.rows[i][sim::scenario::col::kTime],
                  plain.log.rows[i][sim::scenario::col::kTime]) << "row " << i;
        ASSERT_EQ(skip.log.rows[i][sim::scenario::col::kLoopPeriod],
                  plain.log.rows[i][sim::scenario::col::kLoopPeriod]) << "row " << i;
    }
    EXPECT_TRUE(skip.flightTsv == plain.flightTsv) << "flight.tsv differs";
    EXPECT_TRUE(flight::readFile(skip.dir / "truth.csv") == flight::readFile(plain.dir / "truth.csv"))
        << "truth.csv differs";
    EXPECT_TRUE(flight::readFile(skip.dir / "console.txt") ==
                flight::readFile(plain.dir / "console.txt"))
        << "console.txt differs";
}

INSTANTIATE_TEST_SUITE_P(Shipped, SkipIdentity, ::testing::ValuesIn(shippedScenarios()),
                         [](const auto& info) { return info.param; });

}  // namespace
