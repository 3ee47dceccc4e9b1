// Run alone: ctest -R 'ExternalStationNotice'
// quad-sim with --uart0 tcp: the scenario's ground commands and script are the external station's
// to send, and quad-sim says so on the terminal before it waits for that station.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "harness.h"

namespace gstest {
namespace {

TEST(ExternalStationNotice, SaysWhichCommandsAndScriptAreNotSent) {
    const TempDir dir("notice");
    std::ostringstream text;
    text << std::ifstream(std::string(QUAD_SOURCE_DIR) + "/scenarios/default.toml").rdbuf();
    std::string withScript = text.str();
    withScript.replace(withScript.find("[ground_station]\n"), 17,
                       "[ground_station]\nscript = \"tune.gs\"\n");
    std::ofstream(dir / "script.toml") << withScript;
    std::ofstream(dir / "tune.gs") << "1 setyaw 0.5\n";

    struct Case {
        std::string scenario;
        std::vector<std::string> says;  // empty: no notice at all
    };
    const Case cases[] = {
        {std::string(QUAD_SOURCE_DIR) + "/scenarios/default.toml",
         {"with --uart0 tcp", "its 2 ground commands (setthrottle at 28.5 s, setpitchd at 33 s)",
          "are NOT sent", "count from power-up"}},
        {(dir / "script.toml").string(),
         {"its 2 ground commands", "and its script " + (dir / "tune.gs").string(), "are NOT sent",
          "quad-gs --script"}},
        {std::string(QUAD_SOURCE_DIR) + "/scenarios/manual_hover.toml", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        GsProcess sim({"--scenario", c.scenario, "--uart0", "tcp:127.0.0.1:0", "--no-plots"}, {},
                      QUAD_SIM_BIN);
        ASSERT_TRUE(sim.waitFor("waiting for a ground station on tcp:127.0.0.1:")) << sim.output();
        const std::string out = sim.output();
        for (const std::string& s : c.says)
            EXPECT_NE(out.find(s), std::string::npos) << s << "\n" << out;
        if (c.says.empty()) {
            EXPECT_EQ(out.find("NOT sent"), std::string::npos) << out;
        }
    }
}

}  // namespace
}  // namespace gstest
