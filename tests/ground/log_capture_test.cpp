// Run alone: ctest --preset host -R LogCaptureTest
// Capture of the flight-log dump into flight.tsv: the lines as they come, damaged packets marked,
// progress against the announced sample size, and a saved file that loads back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ground/station.h"

namespace ground {
namespace {

const std::string kFirst =
    "# Tarvik On-board Quad Log\r\n# Sample size: 3\r\n"
    "%Time\tLoopPeriod\tMotor_0\n"
    "&sec\tsec\tnone\n";
const std::string kRows[] = {"0.005\t0.0050\t100000\n", "0.010\t0.0050\t150000\n",
                             "0.015\t0.0051\t200000\n"};

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A station fed the dump as the aircraft sends it, the second row corrupted on the line.
struct Dump {
    Station station{[](std::span<const std::uint8_t>) {}};
    std::vector<LogCapture::Progress> progress;
    std::filesystem::path file = std::filesystem::path(::testing::TempDir()) /
                                 ("flight-" + std::to_string(::getpid()) + ".tsv");

    Dump() {
        station.log().saveTo(file);
        station.log().setProgressListener(
            [this](const LogCapture::Progress& p) { progress.push_back(p); });
    }
    ~Dump() { std::filesystem::remove(file); }

    void send(const std::string& text, Time at, bool corrupt = false) {
        Bytes image = encode(Packet{kind::kLog, 0, textPayload(text)});
        if (corrupt) image[10] ^= 0x01;
        station.onBytes(image, at);
    }
};

TEST(LogCaptureTest, WritesEveryTextAndMarksADamagedPacketInItsPlace) {
    Dump d;
    EXPECT_FALSE(std::filesystem::exists(d.file)) << "no dump, no file";
    d.send(kFirst, 10 * kSeconds);
    d.send(kRows[0], 10 * kSeconds + 15 * kMillis);
    d.send(kRows[1], 10 * kSeconds + 30 * kMillis, /*corrupt=*/true);
    // Only part of the file is there while the dump runs.
    EXPECT_EQ(readFile(d.file), kFirst + kRows[0] + "# damaged packet\n");
    d.send(kRows[2], 10 * kSeconds + 45 * kMillis);

    const std::string expected = kFirst + kRows[0] + "# damaged packet\n" + kRows[2];
    EXPECT_EQ(d.station.log().text(), expected);
    EXPECT_EQ(readFile(d.file), expected);

    ASSERT_EQ(d.progress.size(), 4u);
    EXPECT_EQ(d.progress[0].declared, 3u);
    EXPECT_EQ(d.progress[0].rows, 0u);
    EXPECT_EQ(d.progress[2].damaged, 1u);
    EXPECT_FALSE(d.progress[2].complete());
    EXPECT_EQ(d.progress[3].rows, 2u);
    EXPECT_TRUE(d.progress[3].complete());
    EXPECT_EQ(d.station.counters().damagedPackets, 1u);
    EXPECT_EQ(d.station.log().firstPacketAt(), 10 * kSeconds);
}

TEST(LogCaptureTest, ADumpCutOffByTheEndOfTheLineIsMarkedToo) {
    Dump d;
    d.send(kFirst, 0);
    Bytes row = encode(Packet{kind::kLog, 0, textPayload(kRows[0])});
    row.resize(row.size() - 4);
    d.station.onBytes(row, kMillis);
    d.station.finish();
    // The two rows the sample size still declares never came: marked at the end.
    EXPECT_EQ(d.station.log().text(), kFirst + "# damaged packet\n# missing rows: 2\n");
    EXPECT_EQ(d.station.counters().truncatedPackets, 1u);
}

TEST(LogCaptureTest, TheSavedFileLoadsBackAsHeaderUnitsAndNumbers) {
    Dump d;
    d.send(kFirst, 0);
    for (const std::string& r : kRows) d.send(r, kMillis);

    // Read as a spreadsheet or a TSV reader would: comments skipped, the first line the header.
    std::ifstream in(d.file);
    std::string line;
    std::vector<std::vector<std::string>> table;
    while (std::getline(in, line)) {
        if (line.starts_with('#')) continue;
        std::vector<std::string> cells;
        std::stringstream ss(line);
        for (std::string cell; std::getline(ss, cell, '\t');) cells.push_back(cell);
        table.push_back(cells);
    }
    ASSERT_EQ(table.size(), 5u);
    EXPECT_EQ(table[0], (std::vector<std::string>{"%Time", "LoopPeriod", "Motor_0"}));
    EXPECT_EQ(table[1], (std::vector<std::string>{"&sec", "sec", "none"}));
    EXPECT_DOUBLE_EQ(std::stod(table[4][0]), 0.015);
    EXPECT_DOUBLE_EQ(std::stod(table[4][1]), 0.0051);
    EXPECT_EQ(std::stoi(table[4][2]), 200000);
}

std::string row(double t) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f\t0.0050\t150000\n", t);
    return text;
}

// Rows the sample size declares but that never came are marked where the time column leaves
// room for them, the smallest gaps first (a manual stretch leaves a long one), the rest at the
// end; a damaged packet in a gap stands for one of its rows.
TEST(LogCaptureTest, MissingRowsAreMarkedWhereTheTimeColumnLeavesRoom) {
    struct Case {
        const char* name;
        int declared;
        std::vector<double> times;  // a row each; a negative entry: a damaged packet
        std::string expected;       // the rows part of the file, R(t) for a row
    };
    auto R = [](double t) { return row(t); };
    const std::string D = "# damaged packet\n";
    auto M = [](int n) { return "# missing rows: " + std::to_string(n) + "\n"; };
    for (const Case& c : {
             Case{"in a short gap, not the manual stretch", 8, {0.005, 0.010, 0.025, 0.030, 5.0, 5.005},
                  R(0.005) + R(0.010) + M(2) + R(0.025) + R(0.030) + R(5.0) + R(5.005)},
             Case{"beside a damaged packet", 4, {0.005, -1, 0.020},
                  R(0.005) + D + M(1) + R(0.020)},
             Case{"at the end", 5, {0.005, 0.010, 0.015}, R(0.005) + R(0.010) + R(0.015) + M(2)},
             Case{"smallest gap first", 6, {0.005, 0.020, 0.045},
                  R(0.005) + M(2) + R(0.020) + M(1) + R(0.045)},
             Case{"smallest gap first, though it comes later", 6, {0.005, 0.030, 0.045},
                  R(0.005) + M(1) + R(0.030) + M(2) + R(0.045)},
             Case{"none missing", 3, {0.005, 0.010, 3.0}, R(0.005) + R(0.010) + R(3.0)},
         }) {
        SCOPED_TRACE(c.name);
        Dump d;
        d.send("# Tarvik On-board Quad Log\r\n# Sample size: " + std::to_string(c.declared) +
                   "\r\n%Time\tLoopPeriod\tMotor_0\n&sec\tsec\tnone\n",
               0);
        Time at = 0;
        for (double t : c.times) {
            at += 15 * kMillis;
            if (t < 0)
                d.send(row(0), at, /*corrupt=*/true);
            else
                d.send(row(t), at);
        }
        d.station.finish();
        const std::string text = d.station.log().text();
        const std::string rows = text.substr(text.find("&sec\tsec\tnone\n") + std::string("&sec\tsec\tnone\n").size());
        EXPECT_EQ(rows, c.expected);
        EXPECT_EQ(readFile(d.file), text);
        const LogCapture::Progress& p = d.station.log().progress();
        EXPECT_EQ(p.rows + p.damaged + p.missing, static_cast<std::size_t>(c.declared));
        d.station.finish();  // again: the same marks, not twice
        EXPECT_EQ(d.station.log().text(), text);
    }
}

// The first packet (comment block, header, units) lost: the rows still get the header every dump
// carries, before the first of them, so the file loads as any other. A row that is not the
// header's number of numbers came damaged, whatever its checksum said.
TEST(LogCaptureTest, RowsOfADumpWhoseFirstPacketWasLostGetTheKnownHeader) {
    Dump d;
    std::string rows[3];  // the aircraft's 39 columns
    for (int i = 0; i < 3; ++i) {
        rows[i] = std::to_string(i) + ".005\t0.0050";
        for (int c = 2; c < 39; ++c) rows[i] += "\t" + std::to_string(c);
        rows[i] += "\n";
    }
    d.send(kFirst, 0, /*corrupt=*/true);
    d.send(rows[0], 15 * kMillis);
    d.send(rows[1].substr(0, 20) + "\n", 30 * kMillis);  // damage the checksum let through
    d.send(rows[2], 45 * kMillis);
    d.station.finish();
    const std::string expected = "# damaged packet\n" + std::string(kLogHeaderLine) +
                                 std::string(kLogUnitsLine) + rows[0] + "# damaged packet\n" + rows[2];
    EXPECT_EQ(d.station.log().text(), expected);
    EXPECT_EQ(readFile(d.file), expected);
    EXPECT_FALSE(d.station.log().progress().declared);
    EXPECT_EQ(d.station.log().progress().rows, 2u);
    EXPECT_EQ(d.station.log().progress().damaged, 2u);
}

// A row whose checksum passed but whose text is not the header's number of numbers came damaged
// (two errors in one bit position cancel in the XOR): it is marked, not saved as a row.
TEST(LogCaptureTest, ARowThatIsNotNumbersInEveryColumnCountsAsDamaged) {
    for (const char* bad : {"0.010\tx.0050\t150000\n", "0.010\t\t150000\n", "0.010\t0.0050\t15O000\n",
                            "0.010\t0.0050\t150000", "0.010\t0.0050\t150000\t1\n", "\t0.010\t0.0050\n"}) {
        SCOPED_TRACE(bad);
        Dump d;
        d.send(kFirst, 0);
        d.send(kRows[0], 15 * kMillis);
        d.send(bad, 30 * kMillis);
        d.send(kRows[2], 45 * kMillis);
        d.station.finish();
        EXPECT_EQ(d.station.log().text(), kFirst + kRows[0] + "# damaged packet\n" + kRows[2]);
        EXPECT_EQ(d.station.log().progress().rows, 2u);
        EXPECT_EQ(d.station.log().progress().damaged, 1u);
    }
}

TEST(LogCaptureTest, ReadsTheDeclaredSampleSize) {
    struct Case {
        const char* text;
        std::optional<std::size_t> size;
    } cases[] = {
        {"# Tarvik On-board Quad Log\r\n# Sample size: 4095\r\n%Time\n", 4095},
        {"# Sample size: 0\r\n", 0},
        {"# Sample size: \r\n", std::nullopt},
        {"0.005\t# Sample size: 3\n", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(declaredSampleSize(c.text), c.size) << c.text;
}

}  // namespace
}  // namespace ground
