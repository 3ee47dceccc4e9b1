// A flight campaign: a base scenario, the parameters to vary and the criteria a flight must meet,
// read from a TOML file, and the flights drawn from it (each a complete scenario with its own seed).
// Drawing is deterministic: the campaign seed and a flight's index give its seed and its values.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

namespace sim::campaign {

// A campaign that cannot be used; the message starts with file:line:column where there is one.
struct CampaignError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Parameter {
    enum class Kind { List, Range, Uniform, Normal, LogNormal };
    std::string key;  // scenario key path, e.g. "wind.gust[0].east"
    Kind kind = Kind::List;
    std::vector<std::unique_ptr<toml::node>> values;  // List and Range: the values, in order
    double a = 0, b = 0;                 // Uniform: min, max; Normal: mean, sd; LogNormal: median, sigma
    std::optional<double> lo, hi;        // bounds of Normal and LogNormal (drawn again outside)
    bool integer = false;                // a distribution rounded to whole numbers
    std::string where;                   // file:line:column of its [[vary]] entry

    bool isDistribution() const { return kind != Kind::List && kind != Kind::Range; }
};

struct Criterion {
    std::string name;    // a label; the figure's name when none is given
    std::string figure;  // a figure of the flight's results (docs/campaigns.md lists them)
    std::optional<double> min, max;
    std::optional<bool> equals;
    std::string where;
};

struct Campaign {
    std::string name;
    std::string description;
    std::string file;          // the campaign file
    std::string baseScenario;  // path of the base scenario, resolved against the campaign file
    std::uint64_t seed = 1;
    bool grid = false;  // the full grid of the list and range parameters, `repeat` times
    int repeat = 1;
    int flights = 0;          // flights drawn (random mode), or the grid's size times repeat
    double timeoutSeconds = 600;  // wall time one flight may take before it counts as hung
    std::vector<int> keep;    // flights whose outputs are always kept
    std::vector<std::pair<std::string, std::unique_ptr<toml::node>>> fixed;  // [set]: the same in every flight
    std::vector<Parameter> parameters;
    std::vector<Criterion> criteria;
    std::uint64_t fingerprint = 0;  // of the campaign file's and the base scenario's text
};

// One drawn flight.
struct Flight {
    int index = 0;
    std::uint64_t seed = 0;
    std::vector<std::pair<std::string, double>> values;  // each parameter's value, as flown
    std::string scenarioText;                             // the whole scenario, TOML
};

Campaign loadCampaign(const std::string& path);
Campaign parseCampaign(std::string_view text, const std::string& sourceName);

// Draws flight `index` (0-based) of the campaign and checks it with the scenario loader; a value
// the loader refuses is a CampaignError naming the parameter's line in the campaign file.
// `scenarioName` is the path the flight's scenario will be written to (used in messages).
Flight drawFlight(const Campaign& c, int index, const std::string& scenarioName);

// Sets `value` at `path` ("a.b[2].c") in `t`, creating missing tables; an array element must exist.
void setPath(toml::table& t, std::string_view path, const toml::node& value);

}  // namespace sim::campaign
