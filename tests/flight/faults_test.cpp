// Run alone: ctest -R 'FaultFlights' (or build/host/tests/test_flight --gtest_filter='FaultFlights*')
// Whole flights with faults injected at set times: on the ground link (bytes lost, bits flipped,
// noise), on the I2C bus (a stuck clock, lost arbitration), in the sensor (silent) and in the heap.
// Whatever the fault, the simulator ends normally, every row of the dump is either in flight.tsv
// or marked where it went missing, and the console holds only lines the fault explains. What the
// aircraft itself makes of the fault is stated per case.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include "flight_run.h"
#include "ground/log_capture.h"

namespace flight {
namespace {

// The console of a flight from power-up to the end of the dump.
const char* const kEveryFlight[] = {
    R"(CPU_1x is set to I2C0)",
    R"(Period initialization starting)",
    R"(Period initialization successful \d+)",
    R"(Pulse initialization successful \d+)",
    R"(In x config mode)",
    R"(\d+: 0x[0-9a-f]+)",  // the announcement's and the log header's bytes
    R"(The quad loop is now beginning\.)",
    R"(Process Command\.)",
    R"(function for throttleset: [0-9.]+)",
    R"(Kill switch was touched, shutting off the motors and ending the program)",
};

constexpr const char* kSensorFailed =
    R"(ERROR \(get_gam_reading\): Sensor read failed \(\d+ in all, \d+ since the last report\); previous reading kept)";

enum class Fate {
    Holds,        // the automatic hold carries on: no touchdown until the landing
    LosesTheHold, // it strays more than a metre from the hold point
    ComesDown,    // the aircraft hits the ground during the hold
    TurnsOver     // ... hard, above 2 m/s
};

struct FaultCase {
    const char* name;
    const char* scenario;                // shipped in scenarios/, or empty: the fixture with `faults`
    const char* faults;                  // TOML appended to the fixture
    Fate fate;
    std::vector<const char*> console;    // further console lines the fault explains
    bool rowsMissing = false;            // rows the firmware skips or the link loses whole
    bool headerLost = false;             // the dump's first packet never comes whole
    // Noise on the downlink can look like a damaged packet of its own: the marks then cover the
    // declared rows at least, not exactly.
    bool noiseOnDump = false;
    bool gateAckLost = false;            // the station takes the gate as open from the silence
};

std::ostream& operator<<(std::ostream& o, const FaultCase& c) {
    return o << c.name;
}

class FaultFlights : public ::testing::TestWithParam<FaultCase> {};

std::string scenarioFor(const FaultCase& c, const std::filesystem::path& dir) {
    if (*c.scenario) return c.scenario;
    std::ifstream base(std::string(QUAD_SOURCE_DIR) + "/tests/flight/fixtures/fault_base.toml");
    std::ostringstream text;
    text << base.rdbuf() << "\n" << c.faults;
    std::filesystem::create_directories(dir);
    const std::filesystem::path file = dir / (std::string(c.name) + ".toml");
    std::ofstream(file) << text.str();
    return file.string();
}

TEST_P(FaultFlights, EndNormallyWithEveryRowAccountedForAndOnlyExpectedConsoleLines) {
    const FaultCase& c = GetParam();
    const std::filesystem::path fixtures = std::filesystem::path(QUAD_BINARY_DIR) / "flight-runs" / "fault-scenarios";
    const FlightRun r = fly(scenarioFor(c, fixtures), {}, std::string("_") + c.name);

    // The simulator: no crash, the firmware ran to its end (the kill switch, then the dump).
    ASSERT_EQ(r.exitCode, 0) << r.stderrText;
    EXPECT_EQ(r.summary["end_reason"], "firmware returned");
    EXPECT_EQ(r.summary["ground_station"]["gate_inferred"], c.gateAckLost);

    // The console: every line one that the flight or the fault explains.
    std::vector<std::regex> expected;
    for (const char* p : kEveryFlight) expected.emplace_back(p);
    for (const char* p : c.console) expected.emplace_back(p);
    std::istringstream console(readFile(r.dir / "console.txt"));
    int unexplained = 0;
    for (std::string line; std::getline(console, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        bool ok = false;
        for (const std::regex& e : expected) ok = ok || std::regex_match(line, e);
        if (!ok && ++unexplained <= 5) ADD_FAILURE() << "unexpected console line: " << line;
    }
    EXPECT_EQ(unexplained, 0);
    // A sensor fault is reported, not passed over in silence.
    const bool sensorFault = std::find(c.console.begin(), c.console.end(), kSensorFailed) != c.console.end();
    if (sensorFault) {
        EXPECT_GE(num(r.summary["errors"]["console_sensor_failure_lines"]), 1);
    }

    // The log: every row the aircraft declared is a row, a damaged-packet mark or a missing mark.
    ASSERT_FALSE(r.flightTsv.empty());
    EXPECT_EQ(r.log.header.size(), 39u);
    EXPECT_EQ(r.log.units.size(), 39u);
    ASSERT_FALSE(r.log.rows.empty());
    if (c.headerLost) {
        // The rows are saved under the header every dump carries; the sample size went with
        // the first packet.
        EXPECT_FALSE(r.log.declaredRows.has_value());
        EXPECT_NE(r.flightTsv.find("%Time\tLoopPeriod\tX_Current_Position\t"), std::string::npos);
        std::istringstream lines(r.flightTsv);
        std::string first;  // the first line that is not a comment
        while (std::getline(lines, first) && first.starts_with('#')) {
        }
        EXPECT_EQ(first.rfind("%Time\t", 0), 0u) << first;
    } else {
        // The station's copy of the header for a lost first packet is the aircraft's own.
        EXPECT_NE(r.flightTsv.find(ground::kLogHeaderLine), std::string::npos);
        ASSERT_TRUE(r.log.declaredRows.has_value());
        const int accounted =
            static_cast<int>(r.log.rows.size()) + r.log.damagedPackets + r.log.missingRows;
        if (c.noiseOnDump)
            EXPECT_GE(accounted, *r.log.declaredRows);
        else
            EXPECT_EQ(accounted, *r.log.declaredRows);
        EXPECT_EQ(r.log.missingRows > 0, c.rowsMissing) << r.log.missingRows;
        EXPECT_EQ(num(r.summary["ground_station"]["log"]["missing_rows"]), r.log.missingRows);
    }
    EXPECT_EQ(r.log.malformedLines, 0);

    // The aircraft's fate.
    const auto& contacts = r.summary["tracking"]["contacts"];
    const double kill = num(r.summary["phases"]["kill_switch"]);
    double hardest = 0;
    for (const auto& contact : contacts)
        if (contact["what"] == "touchdown" && num(contact["t"]) < kill - 8)  // during the hold
            hardest = std::max(hardest, num(contact["speed_m_s"]));
    const auto& hold = r.summary["tracking"]["automatic"].at(0)["whole"];
    switch (c.fate) {
        case Fate::Holds:
            EXPECT_EQ(hardest, 0) << "touched down during the hold";
            EXPECT_LT(num(hold["horizontal"]["max_m"]), 0.4);
            EXPECT_LT(num(hold["vertical"]["max_m"]), 0.8);  // the setpoint changes count too
            break;
        case Fate::LosesTheHold:
            EXPECT_GT(std::max(num(hold["horizontal"]["max_m"]), num(hold["vertical"]["max_m"])), 1.0);
            break;
        case Fate::ComesDown:
            EXPECT_GT(hardest, 0.5) << "no touchdown during the hold";
            break;
        case Fate::TurnsOver:
            EXPECT_GT(hardest, 2.0) << "no hard touchdown during the hold";
            break;
    }
}

// Link faults act on UART0's line; heap failures on the firmware's allocations.
INSTANTIATE_TEST_SUITE_P(
    Cases, FaultFlights,
    ::testing::Values(
        // Uplink: 5 % of the station's bytes lost for 10 s of the hold; downlink: bytes lost
        // and flipped all through the dump, and a burst of noise. The aircraft drops every packet
        // cut short and the station resends the commands, but only about one 36-byte position
        // update in six arrives whole (0.95^36), about one every 0.6 s at 10 Hz, with gaps over
        // a second: on a stale altitude the hold climbs metres away, and may come down hard when
        // an update arrives. No call of the receiver holds the loop past its packet's bound; the
        // link's idle gaps between updates ended cut-short packets within 1 ms before that bound
        // too, so the fate is the starved position's, not a held loop's.
        FaultCase{"link", QUAD_SOURCE_DIR "/scenarios/link_faults.toml", "", Fate::LosesTheHold,
                  {R"(ERROR \(tryReceivePacket\): Packet stalled after \d+ bytes; discarded)",
                   R"(Checksums did not match \(Ferrun\): 0x[0-9a-f]+\t0x[0-9a-f]+)",
                   R"(ERROR \(tryReceivePacket\): .*)"},
                  true, false, true},
        // Half a second of noise on the uplink: the aircraft drops what it cannot read and holds.
        FaultCase{"uplink_noise", "", "[[fault]]\nkind = \"uplink\"\nstart = 24.0\nduration = 0.5\nnoise = true\n",
                  Fate::Holds,
                  {R"(ERROR \(tryReceivePacket\): Packet stalled after \d+ bytes; discarded)",
                   R"(Checksums did not match \(Ferrun\): 0x[0-9a-f]+\t0x[0-9a-f]+)",
                   R"(ERROR \(tryReceivePacket\): .*)", R"(ERROR \(parse_packet\): .*)"}},
        // The acknowledgement of the station's answer lost on the downlink (it ends at 1.1838 s;
        // the announcement before it at 1.172 s): the aircraft has left its gate, the station
        // takes the gate as open 550 ms after its answer and the flight goes on as usual.
        FaultCase{"downlink_gate_ack", "",
                  "[[fault]]\nkind = \"downlink\"\nstart = 1.178\nduration = 0.012\nbyte_loss = 1.0\n",
                  Fate::Holds, {}, false, false, false, true},
        // The dump's first packet (comment block, header, units) damaged on the downlink.
        FaultCase{"downlink_first_packet", "",
                  "[[fault]]\nkind = \"downlink\"\nstart = 40.0\nduration = 0.035\nbit_flip = 1.0\n",
                  Fate::Holds, {}, false, true},
        // 4 % of the uplink's bytes lost and 1 % flipped from power-up: the aircraft comes down in
        // the hold (five position updates in six are lost or refused, as above). Near 2 % its fate turns
        // on the seed and the timing (the uplink-loss campaign, docs/campaigns.md), so a test of
        // a fate must stay clear of that boundary.
        FaultCase{"uplink_whole_run", "", "[link]\nuplink_byte_loss = 0.04\nuplink_bit_flip = 0.01\n",
                  Fate::ComesDown,
                  {R"(ERROR \(tryReceivePacket\): Packet stalled after \d+ bytes; discarded)",
                   R"(Packet is not valid\.)",
                   R"(Checksums did not match \(Ferrun\): 0x[0-9a-f]+\t0x[0-9a-f]+)",
                   R"(ERROR \(tryReceivePacket\): .*)"}},
        // The IMU unreadable for half a second: the firmware keeps its last good reading and
        // reports the failures on the console (at most once a second); the hold carries on.
        FaultCase{"i2c_clock_stuck", QUAD_SOURCE_DIR "/scenarios/sensor_faults.toml", "", Fate::Holds, {kSensorFailed}},
        FaultCase{"i2c_arbitration_lost", "",
                  "[[fault]]\nkind = \"i2c_arbitration_lost\"\nstart = 24.0\nduration = 0.5\n",
                  Fate::Holds, {kSensorFailed}},
        FaultCase{"imu_silent", "", "[[fault]]\nkind = \"imu_silent\"\nstart = 24.0\nduration = 0.5\n",
                  Fate::Holds, {kSensorFailed}},
        // Heap failures for half a second in the hold and half a second in the dump.
        FaultCase{"heap", QUAD_SOURCE_DIR "/scenarios/heap_faults.toml", "", Fate::Holds,
                  {R"(ERROR \(parse_packet\): No memory for a payload of \d+ bytes)",
                   R"(ERROR \(formatPacket\): No memory for a packet of \d+ bytes)",
                   R"(ERROR \(printLogging\): No memory for the (text|packet) of row \d+, skipped)"},
                  true},
        FaultCase{"heap_at_dump_start", "",
                  "[[fault]]\nkind = \"heap_failure\"\nstart = 40.0\nduration = 0.1\n", Fate::Holds,
                  {R"(ERROR \(printLogging\): No memory for the log header packet, skipped)",
                   R"(ERROR \(formatPacket\): No memory for a packet of \d+ bytes)",
                   R"(ERROR \(printLogging\): No memory for the (text|packet) of row \d+, skipped)"},
                  false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace flight
