// The scenario loader on any text.
//
// What must hold, whatever the text: it either gives a scenario or throws ScenarioError; nothing
// else escapes (an uncaught exception here would end quad-sim).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sim/scenario/scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        (void)sim::scenario::parseScenario(text, "fuzz.toml");
    } catch (const sim::scenario::ScenarioError&) {
    }
    return 0;
}
