// A scenario: the airframe, the world, motion capture, the pilot's timeline, the ground station's
// timeline and the end of the run, as read from a TOML file (every key: docs/scenarios.md).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ground/gs_input.h"
#include "sim/world/world.h"

namespace sim::scenario {

// A command the ground station sends at a time, with the message id the scenario gives it.
struct GroundCommand {
    double at = 0;                    // s
    std::string command;              // a name of the command table, e.g. "setthrottle"
    std::optional<double> value;      // for commands that carry a number
    std::optional<std::string> text;  // for commands that carry a text (e.g. "debug")
    int id = 0;                       // message id, 0..65535
};

struct GroundStationConfig {
    double updateRate = 10;   // Hz of position updates
    double staleAfter = 0.2;  // s: older motion capture is not forwarded
    std::vector<GroundCommand> commands;  // timed from power-up
    // A quad-gs script (ground_station.script), read and checked with the scenario: its times
    // count from the arming gate's opening, as in quad-gs.
    std::string script;  // the file as found (relative to the scenario's folder), empty if none
    std::vector<ground::ScriptEntry> scriptEntries;
};

struct Scenario {
    std::string name;
    std::string description;
    std::string file;     // where it was read from, empty for a built-in one
    double endTime = 60;  // s of virtual time
    std::optional<std::uint64_t> seed;
    world::WorldConfig world;
    GroundStationConfig ground;
};

// A scenario that cannot be used; the message names the file, line and key.
struct ScenarioError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

Scenario loadScenario(const std::string& path);
Scenario parseScenario(std::string_view text, const std::string& sourceName);

}  // namespace sim::scenario
