// Run alone: ctest -R 'Scenario' (or build/host/tests/test_world --gtest_filter='Scenario*')
// The scenario loader: the shipped scenarios load, every key lands where it belongs, and a wrong
// or misspelt key is an error that names its place in the file.
#include "sim/scenario/scenario.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace sim::scenario {
namespace {

TEST(ScenarioTest, EveryShippedScenarioLoads) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(QUAD_SOURCE_DIR "/scenarios")) {
        if (entry.path().extension() != ".toml") continue;
        ++count;
        EXPECT_NO_THROW({
            const Scenario s = loadScenario(entry.path().string());
            EXPECT_FALSE(s.name.empty()) << entry.path();
            EXPECT_FALSE(s.world.pilot.empty()) << entry.path();
        }) << entry.path();
    }
    EXPECT_GE(count, 7);
}

TEST(ScenarioTest, KeysLandInTheirFieldsAndAbsentOnesKeepTheDefaults) {
    const Scenario s = parseScenario(R"(
name = "t"
end_time = 12.5
seed = 42
[airframe]
mass = 1.5
inertia = [0.01, 0.02, 0.03]
[world]
step_ms = 0.5
start_heading_deg = 90
[wind]
east = 2.0
[[wind.gust]]
start = 3
duration = 2
north = 0.3
[mocap]
latency_ms = 20
[[mocap.dropout]]
start = 5
duration = 1
[pilot]
reaction_s = 0.2
[[pilot.action]]
at = 1
task = "sticks"
gear = "kill"
flap = 107600
[[pilot.action]]
at = 2
task = "take_off"
altitude = 1.2
[ground_station]
update_rate_hz = 20
[[ground_station.command]]
at = 4
command = "setthrottle"
value = 1.2
id = 77
)",
                                     "inline");
    EXPECT_EQ(s.name, "t");
    EXPECT_DOUBLE_EQ(s.endTime, 12.5);
    EXPECT_EQ(s.seed, 42u);
    EXPECT_DOUBLE_EQ(s.world.airframe.mass, 1.5);
    EXPECT_DOUBLE_EQ(s.world.airframe.inertia.z(), 0.03);
    EXPECT_DOUBLE_EQ(s.world.airframe.arm, world::Airframe{}.arm);  // default kept
    EXPECT_DOUBLE_EQ(s.world.step, 0.0005);
    EXPECT_NEAR(s.world.startHeading, M_PI / 2, 1e-12);
    EXPECT_DOUBLE_EQ(s.world.wind.steady.y(), 2.0);
    ASSERT_EQ(s.world.wind.gusts.size(), 1u);
    EXPECT_DOUBLE_EQ(s.world.wind.gusts[0].velocity.x(), 0.3);
    EXPECT_DOUBLE_EQ(s.world.mocap.latency, 0.020);
    ASSERT_EQ(s.world.mocap.dropouts.size(), 1u);
    EXPECT_DOUBLE_EQ(s.world.skill.reactionTime, 0.2);
    ASSERT_EQ(s.world.pilot.size(), 2u);
    EXPECT_EQ(s.world.pilot[0].channels[world::kGear], world::StickCalibration{}.gearKill);
    EXPECT_EQ(s.world.pilot[0].channels[world::kFlap], 107600);
    EXPECT_FALSE(s.world.pilot[0].channels[world::kThrottle].has_value());
    EXPECT_EQ(s.world.pilot[1].kind, world::PilotAction::Kind::TakeOff);
    EXPECT_DOUBLE_EQ(s.world.pilot[1].altitude, 1.2);
    EXPECT_DOUBLE_EQ(s.ground.updateRate, 20);
    ASSERT_EQ(s.ground.commands.size(), 1u);
    EXPECT_EQ(s.ground.commands[0].command, "setthrottle");
    EXPECT_EQ(s.ground.commands[0].value, 1.2);
    EXPECT_EQ(s.ground.commands[0].id, 77);
}

TEST(ScenarioTest, MistakesAreErrorsThatNameTheirPlace) {
    struct Case {
        const char* text;
        const char* message;  // part of the error
    };
    for (const Case& c : {
             Case{"[airframe]\nmas = 1.0\n", "inline:2:1: unknown key 'mas' in airframe"},
             Case{"[airframe]\nmass = \"heavy\"\n", "inline:2:8: airframe.mass must be a number"},
             Case{"[airframe]\nmass = -1.0\n", "airframe.mass must be a number above 0"},
             Case{"[world]\nstep_ms = 2\n", "world.step_ms must be at most 1"},
             Case{"[[pilot.action]]\nat = 1\ntask = \"fly\"\n", "pilot.action.task must be one of"},
             Case{"[[pilot.action]]\ntask = \"kill\"\n", "pilot.action.at is missing"},
             Case{"[[pilot.action]]\nat = 1\ntask = \"sticks\"\ngear = \"up\"\n",
                  "pilot.action.gear must be"},
             Case{"[[ground_station.command]]\nat = 1\ncommand = \"setyaw\"\nid = 70000\n",
                  "ground_station.command.id must be 0 to 65535"},
             Case{"end_time = [1\n", "inline:1:"},
             Case{"[airframe]\ninertia = [1, 2]\n",
                  "airframe.inertia must be an array of three numbers"},
         }) {
        try {
            parseScenario(c.text, "inline");
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const ScenarioError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace sim::scenario
