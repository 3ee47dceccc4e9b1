// Run alone: ctest --preset host -R 'SimPeerTest'
// The in-process ground station with the whole firmware on the simulated board: the idle board
// passes its arming gate, positions and commands take their road, and the log dump is saved.
// Each case runs the firmware from power-up, so each needs its own process (ctest gives it one).
#include "sim/scenario/sim_peer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim/board/board.h"

extern "C" int firmware_main(void);

namespace ground {
namespace {

using sim::scenario::SimPeer;

constexpr int kGear = 4, kFlap = 5;

struct Flight {
    sim::Board board;
    std::optional<SimPeer> peer;
    std::string endReason;
    std::optional<int> result;

    Flight() {
        board.bootEnvironment();
        board.setSafeReceiver();
        peer.emplace(board);
    }
    // The pilot throws the kill switch at `at`: the loop ends and the firmware returns.
    void killAt(sim::Nanos at) {
        board.clock().schedule(at, [this] { board.pwmIn(kGear).setPulse(120000); });
    }
    void run(sim::Nanos until) {
        board.clock().schedule(until, [] { throw sim::StopRun{"end time"}; });
        try {
            result = firmware_main();
            endReason = "firmware returned";
        } catch (const sim::StopRun& stop) {
            endReason = stop.reason;
        }
        peer->station().finish();
    }
    Station& station() { return peer->station(); }
    std::string console() { return board.console().text(); }
};

TEST(SimPeerTest, TheIdleBoardPassesItsArmingGateOnTheAnswer) {
    Flight f;
    f.killAt(2500 * sim::kMs);
    f.run(10 * sim::kSec);
    EXPECT_EQ(f.endReason, "firmware returned");
    ASSERT_TRUE(f.station().gateOpen());
    EXPECT_GE(f.station().counters().announcements, 1u);
    EXPECT_EQ(f.station().counters().answersSent, f.station().counters().announcements);
    // The first announcement is answered at once; the gate takes the answer after its 10 ms pause.
    const auto& first = f.station().records().front();
    EXPECT_EQ(first.what, Station::Record::What::Announcement);
    EXPECT_EQ(first.text, kReadyText);
    EXPECT_LT(*f.station().gateOpenedAt() - first.at, 100 * kMillis);
    EXPECT_NE(f.console().find("The quad loop is now beginning."), std::string::npos);
    EXPECT_EQ(f.station().counters().damagedPackets + f.station().counters().strayBytes, 0u);
    // A flight without automatic mode sends only the header packet.
    EXPECT_EQ(f.station().log().progress().declared, 0u);
    EXPECT_EQ(f.station().counters().logPackets, 1u);
}

TEST(SimPeerTest, PositionsAndCommandsReachTheLoopAndAreAnswered) {
    Flight f;
    f.station().setPoseSource([](Time t) -> std::optional<Pose> {
        return Pose{0.1f, -0.2f, static_cast<float>(t) / kSeconds, 0, 0, 0.05f};
    });
    f.station().scheduleCommand(0,
                                settingCommand("setpitchd", 0.2f, 7));  // held until the gate opens
    f.station().scheduleCommand(2500 * kMillis, settingCommand("setyaw", 0.5f, 8));
    f.peer->poke();
    f.killAt(3500 * sim::kMs);
    f.run(10 * sim::kSec);
    EXPECT_EQ(f.endReason, "firmware returned");

    const auto& c = f.station().counters();
    EXPECT_GT(c.updatesSent, 20u);
    // All but the update still on its way are acknowledged by the loop.
    EXPECT_GE(c.updatesAcked + 1, c.updatesSent);
    const auto& cmds = f.station().commands();
    ASSERT_EQ(cmds.size(), 2u);
    for (const auto& cmd : cmds) {
        EXPECT_EQ(cmd.state, Station::CommandState::Acknowledged);
        EXPECT_EQ(cmd.sends, 1);
    }
    EXPECT_GE(*cmds[0].firstSentAt, *f.station().gateOpenedAt());
    EXPECT_EQ(cmds[0].response, "Successfully set pitch Kd to 0.20\r\n");
    EXPECT_EQ(cmds[1].response, "Successfully set desired yaw to 0.50 radians\r\n");
    EXPECT_LT(*cmds[1].ackedAt - *cmds[1].firstSentAt, 50 * kMillis);
    EXPECT_EQ(c.commandResends, 0u);
}

TEST(SimPeerTest, TheLogDumpIsSavedAsItArrivesAndComesOutWhole) {
    const auto file = std::filesystem::path(::testing::TempDir()) /
                      ("flight-" + std::to_string(::getpid()) + ".tsv");
    Flight f;
    f.station().log().saveTo(file);
    f.station().setPoseSource(
        [](Time) -> std::optional<Pose> { return Pose{0, 0, 1.0f, 0, 0, 0}; });
    f.peer->poke();
    // The pilot flips to automatic flight, then throws the kill switch.
    f.board.clock().schedule(1500 * sim::kMs, [&] { f.board.pwmIn(kFlap).setPulse(110000); });
    f.killAt(2000 * sim::kMs);
    f.run(20 * sim::kSec);
    ASSERT_EQ(f.endReason, "firmware returned");

    const LogCapture::Progress& p = f.station().log().progress();
    ASSERT_TRUE(p.declared);
    EXPECT_GT(*p.declared, 50u);
    EXPECT_EQ(p.rows, *p.declared);
    EXPECT_EQ(p.damaged, 0u);
    EXPECT_TRUE(p.complete());

    std::ifstream in(file);
    std::stringstream all;
    all << in.rdbuf();
    EXPECT_EQ(all.str(), f.station().log().text());
    std::istringstream lines(all.str());
    std::string line;
    std::size_t rows = 0, header = 0, units = 0;
    while (std::getline(lines, line)) {
        if (line.starts_with('#')) continue;
        const auto columns = std::count(line.begin(), line.end(), '\t') + 1;
        EXPECT_EQ(columns, 39) << line;
        header += line.starts_with("%Time\t");
        units += line.starts_with("&sec\t");
        rows += line[0] >= '0' && line[0] <= '9';
    }
    EXPECT_EQ(header, 1u);
    EXPECT_EQ(units, 1u);
    EXPECT_EQ(rows, *p.declared);
    std::filesystem::remove(file);
}

}  // namespace
}  // namespace ground
