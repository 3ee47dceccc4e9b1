// The scenario loader on any text.
//
// What must hold, whatever the text:
// - it either gives a scenario or throws ScenarioError, whose message names the file; nothing
//   else escapes (an uncaught exception here would end quad-sim);
// - a scenario it accepts holds no number that is not finite, anywhere in the file: every key is
//   checked, so a NaN or an infinity cannot reach the simulation.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "sim/scenario/scenario.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "scenario_loader: %s\n", what.c_str());
    std::abort();
}

// The path of the first number in the document that is not finite, if any.
std::string nonFinite(const toml::node& n, const std::string& path) {
    if (auto v = n.as_floating_point())
        return std::isfinite(v->get()) ? std::string() : path;
    if (auto t = n.as_table()) {
        for (const auto& [k, child] : *t)
            if (auto p = nonFinite(child, path + "." + std::string(k.str())); !p.empty()) return p;
    } else if (auto a = n.as_array()) {
        for (std::size_t i = 0; i < a->size(); ++i)
            if (auto p = nonFinite(*a->get(i), path + "[" + std::to_string(i) + "]"); !p.empty()) return p;
    }
    return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        (void)sim::scenario::parseScenario(text, "fuzz.toml");
    } catch (const sim::scenario::ScenarioError& e) {
        if (!std::string_view(e.what()).starts_with("fuzz.toml:"))
            fail(std::string("an error that does not name the file: ") + e.what());
        return 0;
    }
    // Accepted: then the text is TOML, and every number in it is finite.
    const toml::table doc = toml::parse(text, std::string_view("fuzz.toml"));
    if (const std::string p = nonFinite(doc, "scenario"); !p.empty())
        fail("a scenario with a number that is not finite at " + p);
    return 0;
}
