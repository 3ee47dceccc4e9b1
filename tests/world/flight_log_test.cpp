// Run alone: ctest -R 'FlightLogReader' (or build/host/tests/test_world
// --gtest_filter='FlightLogReader*') Reading a saved flight.tsv back: its blocks by their first
// characters, rows of 39 numbers, and what is not a row counted instead of taken.
#include "sim/scenario/flight_log.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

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

void expectSameLog(const FlightLog& a, const FlightLog& b, const std::string& what) {
    EXPECT_EQ(a.declaredRows, b.declaredRows) << what;
    EXPECT_EQ(a.header, b.header) << what;
    EXPECT_EQ(a.units, b.units) << what;
    EXPECT_EQ(a.damagedPackets, b.damagedPackets) << what;
    EXPECT_EQ(a.missingRows, b.missingRows) << what;
    EXPECT_EQ(a.malformedLines, b.malformedLines) << what;
    ASSERT_EQ(a.rows.size(), b.rows.size()) << what;
    for (std::size_t r = 0; r < a.rows.size(); ++r)
        ASSERT_EQ(std::memcmp(a.rows[r].data(), b.rows[r].data(), sizeof a.rows[r]), 0)
            << what << ", row " << r;
}

// A whole flight's log is read in stretches on threads of their own and put together. Whatever
// the number of stretches, and wherever their seams fall (inside the header block, next to a mark,
// a sample size or a missing-rows line that is read again later, a line longer than a stretch),
// the log is the one read line by line; so is what depends on the order: the last header, units and sample size win, and a
// missing-rows count that would overflow the sum is left out where it comes.
TEST(FlightLogReader, ReadInStretchesItIsTheLogReadLineByLine) {
    std::string header = "%Time", units = "&sec", otherHeader = "%T";
    for (int i = 1; i < 39; ++i) {
        header += "\tc" + std::to_string(i);
        units += "\tu";
    }
    std::string text = "# Tarvik On-board Quad Log\r\n# Sample size: 9000\r\n" + header + "\n" + units + "\n";
    for (int i = 0; i < 9000; ++i) {
        text += row(i * 0.005, i * 0.25);
        if (i % 997 == 0) text += "# damaged packet\n";
        if (i % 1499 == 0) text += "# missing rows: 3\n";
        if (i == 4000) text += "# missing rows: 2147483000\n";  // overflows the sum: left out
        if (i % 1201 == 0) text += "0.020\t0.0050\t1.0\r\n";  // too few columns
        if (i == 6000) text += "# Sample size: 12\n" + otherHeader + "\n&s\n";
        if (i == 7000) text += "\n\r\n";
        if (i == 3000) text += std::string(100000, 'x') + "\n";  // longer than a stretch
    }
    text += "# Sample size: x\n";
    text += row(99.0, 1.0).substr(0, 40);  // the last line cut short, without its newline
    ASSERT_GT(text.size(), 512u * 1024);

    const FlightLog whole = parseFlightLog(text, 1);
    EXPECT_EQ(whole.declaredRows, std::nullopt);
    EXPECT_EQ(whole.header, std::vector<std::string>{"T"});
    EXPECT_EQ(whole.rows.size(), 9000u);
    EXPECT_EQ(whole.damagedPackets, 10);
    EXPECT_EQ(whole.missingRows, 7 * 3 + 2147483000);
    EXPECT_EQ(whole.malformedLines, 8 + 1 + 1);
    for (std::size_t n : {2, 3, 4, 7, 64})
        expectSameLog(parseFlightLog(text, n), whole, std::to_string(n) + " stretches");
    expectSameLog(parseFlightLog(text), whole, "stretches by size");
    // Only a second big count can overflow: it is left out, and so the whole sum stays.
    const FlightLog twice = parseFlightLog(text + "\n# missing rows: 2147483000\n" + text, 4);
    EXPECT_EQ(twice.missingRows, whole.missingRows + 7 * 3);
    EXPECT_EQ(twice.rows.size(), 18000u);
}

}  // namespace
}  // namespace sim::scenario
