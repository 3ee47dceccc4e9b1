// Run alone: ctest -R 'ScenarioScript'
// ground_station.script: the quad-gs script a scenario names is found beside the scenario file,
// read with quad-gs's own rules, and any mistake in it refuses the scenario with the script's line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "sim/scenario/scenario.h"

namespace sim::scenario {
namespace {

namespace fs = std::filesystem;

class ScenarioScript : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("quad-scenario-script-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "gs");
    }
    void TearDown() override { fs::remove_all(dir_); }

    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / name) << text;
    }
    // A scenario file in the temporary folder whose ground station names `script`.
    Scenario load(const std::string& scriptKey) {
        write("s.toml", "[ground_station]\nscript = " + scriptKey + "\n");
        return loadScenario((dir_ / "s.toml").string());
    }
    std::string errorOf(const std::string& scriptKey) {
        try {
            load(scriptKey);
        } catch (const ScenarioError& e) {
            return e.what();
        }
        return "(no error)";
    }

    fs::path dir_;
};

TEST_F(ScenarioScript, TheScriptIsReadFromBesideTheScenarioWithItsTimesFromTheGate) {
    write("gs/tune.gs", "# gains\n0 setthrottlep 0.3\n\n1.25   setyaw 0.5\n2 debug turn # done\n");
    // The folder we run from is not the scenario's: the path is the scenario file's.
    const fs::path before = fs::current_path();
    fs::current_path(fs::temp_directory_path());
    const Scenario s = load("\"gs/tune.gs\"");
    fs::current_path(before);
    EXPECT_EQ(s.ground.script, (dir_ / "gs/tune.gs").string());
    ASSERT_EQ(s.ground.scriptEntries.size(), 3u);
    EXPECT_EQ(s.ground.scriptEntries[0].after, 0);
    EXPECT_EQ(s.ground.scriptEntries[1].after, 1250 * ground::kMillis);
    EXPECT_EQ(s.ground.scriptEntries[2].after, 2 * ground::kSeconds);
    EXPECT_EQ(s.ground.scriptEntries[1].command.text, "setyaw 0.5");
    EXPECT_EQ(s.ground.scriptEntries[2].command.text, "debug turn # done");
    EXPECT_EQ(s.ground.scriptEntries[2].line, 5);
    // An absolute path is taken as it is.
    const Scenario a = load("\"" + (dir_ / "gs/tune.gs").string() + "\"");
    EXPECT_EQ(a.ground.scriptEntries.size(), 3u);
}

TEST_F(ScenarioScript, MistakesRefuseTheScenarioAndNameTheScriptsLine) {
    struct Case {
        const char* script;  // nullptr: no such file
        const char* key;
        const char* says;
    };
    const Case cases[] = {
        {nullptr, "\"gs/missing.gs\"", "gs/missing.gs, which cannot be read"},
        {"", "\"\"", "is empty"},
        {"", "5", "a text"},
        {"1 setthrottle\n", "\"gs/bad.gs\"", "gs/bad.gs:1:"},
        {"2 setyaw 0.5\n1 setyaw 0.2\n", "\"gs/bad.gs\"", "gs/bad.gs:2:"},
        {"0 nosuchcommand 1\n", "\"gs/bad.gs\"", "gs/bad.gs:1:"},
        {"0 status\n", "\"gs/bad.gs\"", "gs/bad.gs:1:"},
        {"-1 setyaw 0.5\n", "\"gs/bad.gs\"", "gs/bad.gs:1:"},
    };
    for (const Case& c : cases) {
        if (c.script) write("gs/bad.gs", c.script);
        const std::string e = errorOf(c.key);
        EXPECT_NE(e.find(c.says), std::string::npos)
            << c.key << " / " << (c.script ? c.script : "") << ": " << e;
        // The scenario's own place comes first, so the user sees which file named the script.
        EXPECT_NE(e.find("s.toml:2:"), std::string::npos) << e;
    }
}

}  // namespace
}  // namespace sim::scenario
