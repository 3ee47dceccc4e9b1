// Run alone: ctest -R 'FlightLogReader' (or build/host/tests/test_world
// --gtest_filter='FlightLogReader*') Reading a saved flight.tsv back: its blocks by their first
// characters, rows of 39 numbers, and what is not a row counted instead of taken.
#include "sim/scenario/flight_log.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace sim::scenario {
namespace {

std::string row(double time, double x) {
    std::string r = std::to_string(time) + "\t0.0050\t" + std::to_string(x);
    for (int i = 3; i < 35; ++i) r += "\t0.000";
    for (int i = 35; i < 39; ++i) r += "\t150000";
    return r + "\n";
}

TEST(FlightLogReader, TakesTheBlocksAndRowsAndCountsWhatIsNotARow) {
    std::string header = "%Time";
    std::string units = "&sec";
    for (int i = 1; i < 39; ++i) {
        header += "\tc" + std::to_string(i);
        units += "\tu";
    }
    const std::string text = "# Tarvik On-board Quad Log\r\n# Sample size: 3\r\n" + header + "\n" +
                             units + "\n" + row(0.0, 1.25) + "# damaged packet\n" +
                             row(0.01, -0.5) + "0.020\t0.0050\t1.0\n"   // too few columns
                             + row(0.015, 2.0).replace(0, 5, "0.0x5");  // not a number
    const FlightLog log = parseFlightLog(text);
    EXPECT_EQ(log.declaredRows, 3);
    ASSERT_EQ(log.header.size(), 39u);
    EXPECT_EQ(log.header[0], "Time");
    EXPECT_EQ(log.header[38], "c38");
    EXPECT_EQ(log.units.size(), 39u);
    ASSERT_EQ(log.rows.size(), 2u);
    EXPECT_DOUBLE_EQ(log.rows[0][col::kX], 1.25);
    EXPECT_DOUBLE_EQ(log.rows[1][col::kTime], 0.01);
    EXPECT_DOUBLE_EQ(log.rows[1][col::kMotor3], 150000);
    EXPECT_EQ(log.damagedPackets, 1);
    EXPECT_EQ(log.malformedLines, 2);
}

TEST(FlightLogReader, AnEmptyLogHasItsHeaderAndNoRows) {
    const FlightLog log = parseFlightLog(
        "# Tarvik On-board Quad Log\r\n# Sample size: 0\r\n%Time\tLoopPeriod\n&sec\tsec\n");
    EXPECT_EQ(log.declaredRows, 0);
    EXPECT_TRUE(log.rows.empty());
    EXPECT_EQ(log.malformedLines, 0);
}

// A sample size that is not a whole number the aircraft could have sent is no sample size: the
// reader says it does not know rather than guess one (an out-of-range number once read as garbage).
TEST(FlightLogReader, TakesOnlyAWholeSampleSizeThatFits) {
    const struct {
        const char* text;
        std::optional<int> declared;
    } cases[] = {
        {"4095", 4095},  {"0", 0},          {"2147483647", 2147483647}, {"2147483648", std::nullopt},
        {"99999999999", std::nullopt},      {"-5", std::nullopt},       {"12abc", std::nullopt},
        {"", std::nullopt}, {" 7", std::nullopt},
    };
    for (const auto& c : cases) {
        const FlightLog log = parseFlightLog(std::string("# Sample size: ") + c.text + "\r\n");
        EXPECT_EQ(log.declaredRows, c.declared) << c.text;
    }
}

// Each field is taken as strtod takes it, whole, to the same double bit for bit: the fast path
// for plain decimals must not change a value or what counts as a number.
TEST(FlightLogReader, ReadsEachFieldAsStrtodDoes) {
    const char* fields[] = {"1.25",   "-0.000123", "0.1000000000000000055511151231257827",
                            "2.2250738585072011e-308", "4.9e-324", "1e400", "-1e-400", "+3.5",
                            " 4",     "0x1p3",     "nan",  "-inf", "1.5e", "12abc", "-", ".5", "5."};
    for (const char* f : fields) {
        std::string r = row(0.5, 0.0);
        const std::size_t at = r.find('\t', r.find('\t') + 1) + 1;  // the third column
        r.replace(at, r.find('\t', at) - at, f);
        const FlightLog log = parseFlightLog(r);
        char* stop = nullptr;
        const double expected = std::strtod(f, &stop);
        if (*stop != '\0') {
            EXPECT_TRUE(log.rows.empty()) << f;
            EXPECT_EQ(log.malformedLines, 1) << f;
            continue;
        }
        ASSERT_EQ(log.rows.size(), 1u) << f;
        const double got = log.rows[0][col::kX];
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(got)) << f;
        } else {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(expected)) << f;
        }
    }
}

}  // namespace
}  // namespace sim::scenario
