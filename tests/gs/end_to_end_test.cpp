// Run alone: ctest --preset host -R 'GsEndToEnd'
// quad-gs as the ground station of a simulated flight: quad-sim serves UART0 over TCP and sends
// its motion capture over UDP, both on 127.0.0.1; quad-gs answers the gate, forwards the
// positions, sends a command from a script and saves the log dump. The flight (a short fixture)
// runs in real time, about half a minute with its dump.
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

TEST(GsEndToEnd, FliesAShortFlightAndSavesItsLog) {
    // The flight runs in real time, so only what holds on a slow, busy machine is checked: every
    // command acknowledged, the log whole, the positions forwarded. Updates are not repeated when
    // lost: quad-gs feeds the link at line rate, and a burst after a stall can overflow the
    // aircraft's receive FIFO, so some may go unacknowledged; and the aircraft reads nothing once
    // its log dump begins, so the last may be sent too late to be answered.
    const TempDir out("end-to-end");
    const std::string mocap = "udp:127.0.0.1:" + std::to_string(freeUdpPort());
    GsProcess sim({"--scenario", std::string(QUAD_SOURCE_DIR) + "/tests/flight/fixtures/gs_short.toml",
                   "--uart0", "tcp:127.0.0.1:0", "--mocap-out", mocap, "--out", (out / "sim").string(),
                   "--no-plots"},
                  {}, QUAD_SIM_BIN);
    auto at = sim.waitFor("waiting for a ground station on tcp:127.0.0.1:");
    ASSERT_TRUE(at) << sim.output();
    const std::string port = std::to_string(std::atoi(sim.output().c_str() + *at));

    // Half a second after the gate, well inside the 4 s of automatic mode before the kill switch.
    std::ofstream(out / "mission.gs") << "0.5 setpitchd 0.25\n";
    GsProcess gs({"tcp:127.0.0.1:" + port, "--mocap", mocap, "--out", (out / "gs").string(), "--no-prompt",
                  "--script", (out / "mission.gs").string(), "--max-time", "120"});
    const auto gsExit = gs.wait(std::chrono::seconds(140));
    ASSERT_TRUE(gsExit) << gs.output();
    EXPECT_EQ(*gsExit, 0) << gs.output();
    ASSERT_TRUE(sim.wait(std::chrono::seconds(30))) << sim.output();

    const auto session = nlohmann::json::parse(readFile(out / "gs" / "session.json"));
    const auto log = sim::scenario::parseFlightLog(readFile(out / "gs" / "flight.tsv"));

    // The log parses and is whole, and holds the automatic iterations.
    ASSERT_TRUE(log.declaredRows);
    EXPECT_EQ(log.rows.size(), static_cast<std::size_t>(*log.declaredRows));
    EXPECT_EQ(log.damagedPackets, 0);
    EXPECT_EQ(log.malformedLines, 0);
    EXPECT_EQ(log.header.size(), static_cast<std::size_t>(col::kCount));
    ASSERT_FALSE(log.rows.empty());

    // The positions in it came through quad-gs: the aircraft stands at (1.5, -0.5), not at the
    // origin the firmware starts from.
    EXPECT_NEAR(log.rows.back()[col::kX], 1.5, 0.05);
    EXPECT_NEAR(log.rows.back()[col::kY], -0.5, 0.05);
    const auto& updates = session["ground_station"]["position_updates"];
    EXPECT_GT(updates["acknowledged"].get<int>(), 0);
    EXPECT_LE(updates["acknowledged"].get<int>(), updates["sent"].get<int>());

    const auto& commands = session["ground_station"]["commands"];
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0]["state"], "acknowledged") << commands[0];
    EXPECT_NE(gs.output().find("response to setpitchd 0.25 (id 50001): Successfully set pitch Kd to 0.25"),
              std::string::npos)
        << gs.output();
}

}  // namespace
}  // namespace gstest
