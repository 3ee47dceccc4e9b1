// Run alone: ctest --preset host -R LogCaptureTest
// Capture of the flight-log dump into flight.tsv: the lines as they come, damaged packets marked,
// progress against the announced sample size, and a saved file that loads back.
#include <gtest/gtest.h>
#include <unistd.h>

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
    EXPECT_EQ(d.station.log().text(), kFirst + "# damaged packet\n");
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
