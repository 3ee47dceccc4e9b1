// Run alone: ctest --preset host -R 'GsEndToEnd'
// quad-gs as the ground station of a simulated flight: quad-sim serves UART0 over TCP and sends
// its motion capture over UDP, both on 127.0.0.1; quad-gs answers the gate, forwards the
// positions, sends the mission's commands from a script and saves the log dump. The flight runs
// in real time, about two minutes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "harness.h"
#include "sim/scenario/flight_log.h"

namespace gstest {
namespace {

namespace col = sim::scenario::col;

// A free UDP port on the loopback for the motion capture (both programs are told it).
int freeUdpPort() {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

TEST(GsEndToEnd, FliesTheDefaultMissionAndSavesItsLog) {
    const TempDir out("end-to-end");
    const std::string mocap = "udp:127.0.0.1:" + std::to_string(freeUdpPort());
    GsProcess sim({"--scenario", std::string(QUAD_SOURCE_DIR) + "/scenarios/default.toml", "--uart0", "tcp:127.0.0.1:0",
                   "--mocap-out", mocap, "--out", (out / "sim").string(), "--no-plots"},
                  {}, QUAD_SIM_BIN);
    auto at = sim.waitFor("waiting for a ground station on tcp:127.0.0.1:");
    ASSERT_TRUE(at) << sim.output();
    const std::string port = std::to_string(std::atoi(sim.output().c_str() + *at));

    // The default scenario's ground-station commands, at 28.5 s and 33 s of the flight; the gate
    // opens about 1 s after power-up.
    std::ofstream(out / "mission.gs") << "27.5 setthrottle 1.2\n32.0 setpitchd 0.25\n";
    GsProcess gs({"tcp:127.0.0.1:" + port, "--mocap", mocap, "--out", (out / "gs").string(), "--no-prompt",
                  "--script", (out / "mission.gs").string(), "--max-time", "240"});
    const auto gsExit = gs.wait(std::chrono::seconds(260));
    ASSERT_TRUE(gsExit) << gs.output();
    EXPECT_EQ(*gsExit, 0) << gs.output();
    ASSERT_TRUE(sim.wait(std::chrono::seconds(30))) << sim.output();

    const auto simSummary = nlohmann::json::parse(readFile(out / "sim" / "summary.json"));
    const auto session = nlohmann::json::parse(readFile(out / "gs" / "session.json"));
    const auto log = sim::scenario::parseFlightLog(readFile(out / "gs" / "flight.tsv"));

    // The log parses and is whole.
    ASSERT_TRUE(log.declaredRows);
    EXPECT_EQ(log.rows.size(), static_cast<std::size_t>(*log.declaredRows));
    EXPECT_EQ(log.damagedPackets, 0);
    EXPECT_EQ(log.malformedLines, 0);
    EXPECT_EQ(log.header.size(), static_cast<std::size_t>(col::kCount));

    // It holds the automatic iterations: one row per loop of the automatic stretch.
    const auto& automatic = simSummary["phases"]["automatic"];
    ASSERT_EQ(automatic.size(), 1u) << simSummary["phases"];
    const double stretch = automatic[0]["to"].get<double>() - automatic[0]["from"].get<double>();
    double logged = 0;
    for (const auto& r : log.rows) logged += r[col::kLoopPeriod];
    EXPECT_NEAR(logged, stretch, 0.05) << "the rows' loop periods add up to the automatic stretch";
    EXPECT_GT(log.rows.size(), 3000u);

    // The positions in it came through quad-gs: the altitude of the hover, from motion capture.
    double alt = 0;
    for (const auto& r : log.rows) alt += r[col::kZ];
    alt /= static_cast<double>(log.rows.size());
    EXPECT_GT(alt, 0.2) << "the aircraft flew on forwarded positions";
    const auto& updates = session["ground_station"]["position_updates"];
    EXPECT_GT(updates["sent"].get<int>(), 400) << "10 Hz over the flight";
    EXPECT_GE(updates["acknowledged"].get<int>(), updates["sent"].get<int>() - 2);

    // The scripted altitude reached the aircraft: the altitude setpoint of the last rows.
    EXPECT_NEAR(log.rows.back()[col::kZSetpoint], 1.2, 1e-3);
    const auto& commands = session["ground_station"]["commands"];
    ASSERT_EQ(commands.size(), 2u);
    for (const auto& c : commands) EXPECT_EQ(c["state"], "acknowledged") << c;
    EXPECT_NE(gs.output().find("response to setthrottle 1.2 (id 50001): Successfully set desired altitude to 1.20 meters"),
              std::string::npos)
        << gs.output();
}

}  // namespace
}  // namespace gstest
