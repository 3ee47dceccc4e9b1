// quad-campaign: checks a campaign file and draws its flights, each as a scenario file of its own;
// `./quad campaign` (tools/campaign/campaign.py) then flies them and writes the report.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "sim/campaign/campaign.h"

namespace fs = std::filesystem;
using sim::campaign::Campaign;
using sim::campaign::CampaignError;
using sim::campaign::Parameter;

namespace {

// The names are the keys readParameter accepts in a [[vary]] table. There is no default case, so
// compilers that check switches over enums can warn when a kind is added; the "?" is for a value
// outside the enum.
const char* kindName(Parameter::Kind k) {
    switch (k) {
        case Parameter::Kind::List: return "values";
        case Parameter::Kind::Range: return "range";
        case Parameter::Kind::Uniform: return "uniform";
        case Parameter::Kind::Normal: return "normal";
        case Parameter::Kind::LogNormal: return "lognormal";
    }
    return "?";
}

// Always 16 digits, with leading zeros, so equal fingerprints are equal texts. 16 digits and the
// ending null need 17 of the 20 bytes.
std::string hex(std::uint64_t v) {
    char buf[20];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

// Builds the head of campaign.json; draw() adds the list of flights under "plan".
nlohmann::json describe(const Campaign& c) {
    nlohmann::json j;
    j["name"] = c.name;
    j["description"] = c.description;
    // Made absolute so that the paths still hold for a program started in another folder.
    j["file"] = fs::absolute(c.file).lexically_normal().string();
    j["base_scenario"] = fs::absolute(c.baseScenario).lexically_normal().string();
    j["seed"] = c.seed;
    j["grid"] = c.grid;
    j["repeat"] = c.repeat;
    j["flights"] = c.flights;
    j["timeout_s"] = c.timeoutSeconds;
    j["keep"] = c.keep;
    // Kept as text, since JSON readers that store numbers as doubles are exact only up to 2^53.
    j["fingerprint"] = hex(c.fingerprint);
    j["parameters"] = nlohmann::json::array();
    for (const Parameter& p : c.parameters) {
        nlohmann::json e{{"key", p.key}, {"kind", kindName(p.kind)}, {"where", p.where}};
        // What a and b mean depends on the kind. Lists and ranges give only their length here; the
        // value each flight got is in its own plan entry.
        if (p.isDistribution()) {
            e["a"] = p.a;
            e["b"] = p.b;
            if (p.lo) e["min"] = *p.lo;
            if (p.hi) e["max"] = *p.hi;
        } else {
            e["count"] = p.values.size();
        }
        j["parameters"].push_back(e);
    }
    j["criteria"] = nlohmann::json::array();
    for (const auto& k : c.criteria) {
        nlohmann::json e{{"name", k.name}, {"figure", k.figure}, {"where", k.where}};
        if (k.min) e["min"] = *k.min;
        if (k.max) e["max"] = *k.max;
        if (k.equals) e["equals"] = *k.equals;
        j["criteria"].push_back(e);
    }
    return j;
}

// What a campaign folder holds besides what the user may have put there; --fresh removes only these.
const char* const kCampaignEntries[] = {"campaign.json", "flights", "results", "kept",
                                        "flights.csv", "flights.jsonl", "report.html", "figures", "findings.txt"};

// Returns 0 when the folder holds this campaign's flights, drawn now or earlier, and 2 when it
// holds another plan and --fresh is not given. Other errors leave as exceptions, which main()
// turns into exit codes.
int draw(const std::string& file, const std::string& outDir, bool fresh, bool quiet) {
    const Campaign c = sim::campaign::loadCampaign(file);
    const fs::path dir(outDir);
    const fs::path planPath = dir / "campaign.json";
    if (fs::exists(planPath)) {
        nlohmann::json old;
        // A plan that cannot be parsed leaves `old` without an object, so it counts as another
        // campaign and is replaced only with --fresh.
        try {
            old = nlohmann::json::parse(std::ifstream(planPath));
        } catch (const nlohmann::json::exception&) {
        }
        // The object test must come first, since value() throws on any other JSON type.
        const bool same = old.is_object() && old.value("fingerprint", "") == hex(c.fingerprint);
        // The flight files are not looked at again; a plan with the right fingerprint is taken as
        // proof that they were written.
        if (same && !fresh) {
            if (!quiet) std::printf("quad-campaign: %s already holds this campaign's %d flights\n", outDir.c_str(), c.flights);
            return 0;
        }
        if (!fresh) {
            std::fprintf(stderr,
                         "quad-campaign: %s holds the flights of another campaign, or %s or its base "
                         "scenario changed since they were drawn; give another --out, or --fresh to "
                         "start over\n",
                         outDir.c_str(), file.c_str());
            return 2;
        }
    }
    // The campaign file has already been loaded at this point, so one that does not load removes
    // nothing. Entries that do not exist are passed over by remove_all.
    if (fresh)
        for (const char* e : kCampaignEntries) fs::remove_all(dir / e);
    // Draw and check every flight before writing anything, so a bad value leaves no half campaign.
    std::vector<sim::campaign::Flight> flights;
    // All flights are held in memory, whole scenario texts included, until the last one has passed
    // its check.
    flights.reserve(static_cast<std::size_t>(c.flights));
    for (int i = 0; i < c.flights; ++i)
        flights.push_back(sim::campaign::drawFlight(c, i, (dir / "flights" / (std::to_string(i) + ".toml")).string()));

    fs::create_directories(dir / "flights");
    nlohmann::json plan = describe(c);
    plan["plan"] = nlohmann::json::array();
    for (const auto& f : flights) {
        // Relative to the campaign folder, so the folder can be moved as a whole.
        const std::string rel = "flights/" + std::to_string(f.index) + ".toml";
        // The stream is a temporary, so each file is closed at the end of its statement.
        std::ofstream(dir / rel, std::ios::binary) << f.scenarioText;
        nlohmann::json values = nlohmann::json::object();
        // A NaN recorded by drawFlight is written by dump() as null, since JSON has no NaN.
        for (const auto& [k, v] : f.values) values[k] = v;
        plan["plan"].push_back({{"index", f.index}, {"seed", f.seed}, {"values", values}, {"scenario", rel}});
    }
    // The plan last: its presence says that every flight file is whole.
    const fs::path tmp = dir / "campaign.json.tmp";
    // The temporary stream is closed before the rename below. Under its final name the plan thus
    // appears only once it has been written, and an interrupted run leaves no campaign.json that a
    // later run would take as complete.
    std::ofstream(tmp) << plan.dump(1) << "\n";
    fs::rename(tmp, planPath);
    if (!quiet) std::printf("quad-campaign: drew %d flights of '%s' into %s\n", c.flights, c.name.c_str(), outDir.c_str());
    return 0;
}

}  // namespace

// Exit codes: 0 for success, 2 for a bad command line, a bad campaign or a folder in use, 3 for
// any other exception, such as a failed file operation.
int main(int argc, char** argv) {
    CLI::App app{"quad-campaign: checks a campaign file and draws its flights as scenario files"};
    app.require_subcommand(1);
    // Both subcommands fill the same `file`; that is fine because exactly one of them must be
    // given.
    std::string file, out;
    bool fresh = false, quiet = false;
    CLI::App* drawCmd = app.add_subcommand("draw", "check the campaign and write DIR/flights/N.toml and DIR/campaign.json");
    drawCmd->add_option("campaign", file, "campaign file (TOML)")->required();
    drawCmd->add_option("--out", out, "campaign folder")->required();
    drawCmd->add_flag("--fresh", fresh, "start over: remove the folder's earlier flights and results");
    drawCmd->add_flag("--quiet", quiet, "print only errors");
    CLI::App* checkCmd = app.add_subcommand("check", "check the campaign and every drawn flight, write nothing");
    checkCmd->add_option("campaign", file, "campaign file (TOML)")->required();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help also arrives as a ParseError, with code 0; exit() prints the help or the error. The
        // library's other codes are all turned into 2.
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }
    try {
        if (*checkCmd) {
            const Campaign c = sim::campaign::loadCampaign(file);
            // The drawn flights are dropped. What counts is that drawFlight throws at the first
            // one the scenario loader refuses.
            for (int i = 0; i < c.flights; ++i) sim::campaign::drawFlight(c, i, "flight " + std::to_string(i));
            std::printf("quad-campaign: %s: %d flights, every one a good scenario\n", file.c_str(), c.flights);
            return 0;
        }
        return draw(file, out, fresh, quiet);
    } catch (const CampaignError& e) {
        // This handler must stand before the general one, since CampaignError is a std::exception
        // too and would otherwise end with code 3.
        std::fprintf(stderr, "quad-campaign: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quad-campaign: %s\n", e.what());
        return 3;
    }
}
