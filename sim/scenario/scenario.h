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

// Faults injected during the run: the radio link's errors and timed faults of the board
// (docs/scenarios.md, [link] and [[fault]]).
struct LinkErrorRates {
    double byteLoss = 0;  // probability that a character is lost
    double bitFlip = 0;   // probability that a character arrives with one bit flipped
};

struct FaultWindow {
    enum class Kind { Uplink, Downlink, I2cClockStuck, I2cArbitrationLost, ImuSilent, HeapFailure };
    Kind kind = Kind::Uplink;
    double start = 0;     // s
    double duration = 0;  // s
    LinkErrorRates rates;  // Uplink, Downlink: in place of the whole run's rates
    bool noise = false;    // Uplink, Downlink: the line carries random characters instead
    bool covers(double t) const { return t >= start && t < start + duration; }
};

struct FaultConfig {
    LinkErrorRates uplink, downlink;  // the whole run
    std::vector<FaultWindow> windows;
    bool linkFaults() const;
};

struct Scenario {
    std::string name;
    std::string description;
    std::string file;     // where it was read from, empty for a built-in one
    double endTime = 60;  // s of virtual time
    std::optional<std::uint64_t> seed;
    world::WorldConfig world;
    GroundStationConfig ground;
    FaultConfig faults;
};

// A scenario that cannot be used; the message names the file, line and key.
struct ScenarioError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

Scenario loadScenario(const std::string& path);

// The check of one number of a scenario by its dotted key ("wind.east", "link.uplink_byte_loss",
// "wind.gust.start"): empty when the value may be used, else what is wrong ("must be a number from
// 0 to 1 (probability), not 2"). The loader checks every number with it; a campaign that sets keys
// of its own calls it too. Keys that are not numbers need only be finite.
std::string checkNumber(std::string_view key, double value);
// Whether the key is one of the scenario's numbers.
bool isNumberKey(std::string_view key);
Scenario parseScenario(std::string_view text, const std::string& sourceName);

}  // namespace sim::scenario
