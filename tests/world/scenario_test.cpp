// Run alone: ctest -R 'Scenario' (or build/host/tests/test_world --gtest_filter='Scenario*')
// The scenario loader: the shipped scenarios load, every key lands where it belongs, and a wrong
// or misspelt key is an error that names its place in the file.
#include "sim/scenario/scenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>

namespace sim::scenario {
namespace {

// The walk looks at the files directly in the folder and does not descend into subfolders. A
// failed load is a non-fatal failure carrying the file's path, so one broken scenario does not
// hide the state of those after it. Besides loading, a shipped scenario must have a name and at
// least one pilot action.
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
    // Without a floor, a folder whose files were moved or given another extension would pass with
    // nothing loaded. New scenarios need no change here, but dropping below seven fails.
    EXPECT_GE(count, 7);
}

// One text sets keys in many sections at once, and the checks after it compare the parsed fields
// with the values written there. Several keys are given in the user's units and must arrive
// converted: milliseconds as seconds, degrees as radians.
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
[imu]
gyro_noise_density_dps = 0.01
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
    // The three inertia values differ, so a loader that filled the axes in the wrong order would
    // be caught: the third number must arrive in z.
    EXPECT_DOUBLE_EQ(s.world.airframe.inertia.z(), 0.03);
    // The expected value comes from a fresh Airframe rather than a literal, so changing the
    // default does not break this check.
    EXPECT_DOUBLE_EQ(s.world.airframe.arm, world::Airframe{}.arm);  // default kept
    // 0.5 ms becomes 0.0005 s.
    EXPECT_DOUBLE_EQ(s.world.step, 0.0005);
    EXPECT_NEAR(s.world.startHeading, M_PI / 2, 1e-12);
    // East is the y component and north is x, as the gust below shows with its north = 0.3.
    EXPECT_DOUBLE_EQ(s.world.wind.steady.y(), 2.0);
    ASSERT_EQ(s.world.wind.gusts.size(), 1u);
    EXPECT_DOUBLE_EQ(s.world.wind.gusts[0].velocity.x(), 0.3);
    EXPECT_DOUBLE_EQ(s.world.mocap.latency, 0.020);
    EXPECT_DOUBLE_EQ(s.world.imu.gyroNoiseDensity, 0.01 * M_PI / 180);  // given in degrees
    ASSERT_EQ(s.world.mocap.dropouts.size(), 1u);
    EXPECT_DOUBLE_EQ(s.world.skill.reactionTime, 0.2);
    ASSERT_EQ(s.world.pilot.size(), 2u);
    // The word "kill" is turned into a channel value from the stick calibration. The text has no
    // radio.sticks section, so the default calibration is the one to compare with. The flap on the
    // next line is given as a number and passes through unchanged.
    EXPECT_EQ(s.world.pilot[0].channels[world::kGear], world::StickCalibration{}.gearKill);
    EXPECT_EQ(s.world.pilot[0].channels[world::kFlap], 107600);
    // A channel the action does not name stays empty. That differs from holding zero, which would
    // be a value like any other.
    EXPECT_FALSE(s.world.pilot[0].channels[world::kThrottle].has_value());
    EXPECT_EQ(s.world.pilot[1].kind, world::PilotAction::Kind::TakeOff);
    EXPECT_DOUBLE_EQ(s.world.pilot[1].altitude, 1.2);
    EXPECT_DOUBLE_EQ(s.ground.updateRate, 20);
    ASSERT_EQ(s.ground.commands.size(), 1u);
    EXPECT_EQ(s.ground.commands[0].command, "setthrottle");
    // The comparison is exact: 1.2 rounded to a float on the way would no longer equal the double
    // 1.2.
    EXPECT_EQ(s.ground.commands[0].value, 1.2);
    EXPECT_EQ(s.ground.commands[0].id, 77);
}

// Each text holds one mistake, and its expected message is searched for as a part of the error, so
// a case may leave out the position. Where the position is given, it is line and column: an
// unknown key is placed at the key itself (mas, column 1), a bad value at the value ("heavy" after
// "mass = ", column 8).
TEST(ScenarioTest, MistakesAreErrorsThatNameTheirPlace) {
    struct Case {
        const char* text;
        const char* message;  // part of the error
    };
    for (const Case& c : {
             Case{"[airframe]\nmas = 1.0\n", "inline:2:1: unknown key 'mas' in airframe"},
             Case{"[airframe]\nmass = \"heavy\"\n", "inline:2:8: airframe.mass must be a number"},
             Case{"[airframe]\nmass = -1.0\n", "airframe.mass must be a number above 0"},
             Case{"[world]\nstep_ms = 2\n", "inline:2:11: world.step_ms must be a number from 0.05 to 1"},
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
            // Reached only when the parser returns normally. Without it, a mistake that was
            // accepted would pass the test unnoticed. An exception of another type is not caught
            // below and fails the test too.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const ScenarioError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// Every number the file gives, in a scenario of its own: where the key sits, a value it takes, and
// whether it is one of three numbers.
struct NumberKey {
    const char* key;      // dotted, as the errors name it
    // Opens the table and supplies the other keys the entry requires, so that the key under test
    // is the only thing that can be wrong. It must end in a newline unless it is empty, and must
    // not set the key itself, because withValue appends that as the last line.
    const char* before;   // the TOML before "key = value"
    const char* good;     // a value that loads
    bool vec3 = false;
};

// The loop over number keys visits just these rows, so a new numeric key is tested there once it
// has a row. The last part of the dotted name becomes the TOML key, and the table header in the
// second column must agree with the parts before it.
const NumberKey kNumberKeys[] = {
    {"end_time", "", "30"},
    {"airframe.mass", "[airframe]\n", "1.2"},
    {"airframe.inertia", "[airframe]\n", "0.01", true},
    {"airframe.arm", "[airframe]\n", "0.2"},
    {"airframe.rotor_height", "[airframe]\n", "0.05"},
    {"airframe.prop_diameter", "[airframe]\n", "0.25"},
    {"airframe.thrust_coefficient", "[airframe]\n", "0.1"},
    {"airframe.power_coefficient", "[airframe]\n", "0.05"},
    {"airframe.zero_thrust_advance_ratio", "[airframe]\n", "0.5"},
    {"airframe.max_rpm", "[airframe]\n", "7000"},
    {"airframe.motor_time_constant", "[airframe]\n", "0.05"},
    {"airframe.rotor_inertia", "[airframe]\n", "0.0001"},
    {"airframe.esc_pulse_min_us", "[airframe]\n", "1000"},
    {"airframe.esc_pulse_max_us", "[airframe]\n", "2000"},
    {"airframe.rotor_drag_per_s", "[airframe]\n", "0.4"},
    {"airframe.side_drag_area", "[airframe]\n", "0.03"},
    {"airframe.top_drag_area", "[airframe]\n", "0.08"},
    {"airframe.rotational_damping", "[airframe]\n", "0.001", true},
    {"world.gravity", "[world]\n", "9.8"},
    {"world.air_density", "[world]\n", "1.2"},
    {"world.step_ms", "[world]\n", "0.5"},
    {"world.truth_rate_hz", "[world]\n", "50"},
    {"world.start_north", "[world]\n", "1"},
    {"world.start_east", "[world]\n", "-1"},
    {"world.start_heading_deg", "[world]\n", "30"},
    {"wind.north", "[wind]\n", "1"},
    {"wind.east", "[wind]\n", "1"},
    {"wind.down", "[wind]\n", "0.1"},
    {"wind.turbulence", "[wind]\n", "0.5"},
    {"wind.turbulence_time", "[wind]\n", "2"},
    {"wind.gust.start", "[[wind.gust]]\n", "3"},
    {"wind.gust.duration", "[[wind.gust]]\nstart = 1\n", "2"},
    {"wind.gust.rise", "[[wind.gust]]\nstart = 1\n", "0.2"},
    {"wind.gust.north", "[[wind.gust]]\nstart = 1\n", "0.5"},
    {"wind.gust.east", "[[wind.gust]]\nstart = 1\n", "0.5"},
    {"wind.gust.down", "[[wind.gust]]\nstart = 1\n", "0.5"},
    {"imu.accel_noise_density", "[imu]\n", "0.0004"},
    {"imu.gyro_noise_density_dps", "[imu]\n", "0.005"},
    {"imu.mag_noise_ut", "[imu]\n", "0.3"},
    {"imu.accel_offset_g", "[imu]\n", "0.01", true},
    {"imu.gyro_offset_rads", "[imu]\n", "0.01", true},
    {"imu.earth_field_ut", "[imu]\n", "20", true},
    {"imu.temperature_c", "[imu]\n", "25"},
    {"radio.frame_ms", "[radio]\n", "22"},
    {"radio.jitter_us", "[radio]\n", "0.5"},
    {"radio.bind_s", "[radio]\n", "0.5"},
    {"radio.sticks.throttle_min", "[radio.sticks]\n", "110000"},
    {"radio.sticks.flap_manual", "[radio.sticks]\n", "192000"},
    {"mocap.rate_hz", "[mocap]\n", "100"},
    {"mocap.latency_ms", "[mocap]\n", "8"},
    {"mocap.position_noise_m", "[mocap]\n", "0.001"},
    {"mocap.angle_noise_rad", "[mocap]\n", "0.001"},
    {"mocap.random_dropout_rate", "[mocap]\n", "0.1"},
    {"mocap.random_dropout_length_s", "[mocap]\n", "0.3"},
    {"mocap.dropout.start", "[[mocap.dropout]]\nduration = 1\n", "5"},
    {"mocap.dropout.duration", "[[mocap.dropout]]\nstart = 5\n", "1"},
    {"pilot.reaction_s", "[pilot]\n", "0.15"},
    {"pilot.update_s", "[pilot]\n", "0.02"},
    {"pilot.altitude_kp", "[pilot]\n", "6000"},
    {"pilot.altitude_ki", "[pilot]\n", "1500"},
    {"pilot.altitude_kd", "[pilot]\n", "4000"},
    {"pilot.takeoff_throttle", "[pilot]\n", "145000"},
    {"pilot.takeoff_brisk_s", "[pilot]\n", "1"},
    {"pilot.spool_rate", "[pilot]\n", "4000"},
    {"pilot.climb_rate", "[pilot]\n", "0.5"},
    {"pilot.descent_rate", "[pilot]\n", "0.3"},
    {"pilot.position_kp", "[pilot]\n", "0.5"},
    {"pilot.position_kd", "[pilot]\n", "1.5"},
    {"pilot.position_ki", "[pilot]\n", "0.1"},
    {"pilot.max_tilt_deg", "[pilot]\n", "7"},
    {"pilot.heading_kp", "[pilot]\n", "1.5"},
    {"pilot.max_yaw_rate_dps", "[pilot]\n", "28"},
    {"pilot.full_stick_roll_deg", "[pilot]\n", "10"},
    {"pilot.full_stick_pitch_deg", "[pilot]\n", "12"},
    {"pilot.full_stick_yaw_rate_dps", "[pilot]\n", "60"},
    {"pilot.trim_window_s", "[pilot]\n", "3"},
    {"pilot.action.at", "[[pilot.action]]\ntask = \"kill\"\n", "5"},
    {"pilot.action.throttle", "[[pilot.action]]\nat = 1\ntask = \"sticks\"\n", "120000"},
    {"pilot.action.flap", "[[pilot.action]]\nat = 1\ntask = \"sticks\"\n", "120000"},
    {"pilot.action.to", "[[pilot.action]]\nat = 1\ntask = \"ramp\"\nchannel = \"yaw\"\nduration = 1\n", "150000"},
    {"pilot.action.duration", "[[pilot.action]]\nat = 1\ntask = \"ramp\"\nchannel = \"yaw\"\nto = 150000\n", "1"},
    {"pilot.action.altitude", "[[pilot.action]]\nat = 1\ntask = \"take_off\"\n", "1"},
    {"pilot.action.north", "[[pilot.action]]\nat = 1\ntask = \"hold_position\"\n", "1"},
    {"pilot.action.east", "[[pilot.action]]\nat = 1\ntask = \"hold_position\"\n", "1"},
    {"pilot.action.heading_deg", "[[pilot.action]]\nat = 1\ntask = \"hold_heading\"\n", "90"},
    {"ground_station.update_rate_hz", "[ground_station]\n", "10"},
    {"ground_station.stale_after_s", "[ground_station]\n", "0.2"},
    {"ground_station.command.at", "[[ground_station.command]]\ncommand = \"setyaw\"\nvalue = 1\n", "5"},
    {"ground_station.command.value", "[[ground_station.command]]\nat = 1\ncommand = \"setyaw\"\n", "0.5"},
    {"link.uplink_byte_loss", "[link]\n", "0.1"},
    {"link.uplink_bit_flip", "[link]\n", "0.1"},
    {"link.downlink_byte_loss", "[link]\n", "0.1"},
    {"link.downlink_bit_flip", "[link]\n", "0.1"},
    {"fault.start", "[[fault]]\nkind = \"uplink\"\nduration = 1\n", "5"},
    {"fault.duration", "[[fault]]\nkind = \"imu_silent\"\nstart = 1\n", "0.5"},
    {"fault.byte_loss", "[[fault]]\nkind = \"downlink\"\nstart = 1\nduration = 1\n", "0.5"},
    {"fault.bit_flip", "[[fault]]\nkind = \"uplink\"\nstart = 1\nduration = 1\n", "0.5"},
};

// Builds a whole scenario text with the key on its last line. For airframe.inertia and 0.01 it
// gives the [airframe] header, then inertia = [0.01, 0.01, 0.01].
std::string withValue(const NumberKey& k, const std::string& value) {
    // A name without a dot, such as end_time, works as well: rfind returns npos, adding 1 wraps it
    // to 0, and substr keeps the whole name.
    const std::string key = std::string(k.key).substr(std::string(k.key).rfind('.') + 1);
    const std::string v = k.vec3 ? "[" + value + ", " + value + ", " + value + "]" : value;
    return std::string(k.before) + key + " = " + v + "\n";
}

// Non-finite, huge and out-of-range numbers: every key refuses each with its name and place, and
// takes a sensible value.
TEST(ScenarioTest, EveryNumberIsRefusedWhenNotFiniteOrOutOfRange) {
    for (const NumberKey& k : kNumberKeys) {
        SCOPED_TRACE(k.key);
        EXPECT_TRUE(isNumberKey(k.key));
        // The good value goes first to show that the surrounding text is valid, so the refusals
        // below come from the number and not from a missing sibling key.
        EXPECT_NO_THROW(parseScenario(withValue(k, k.good), "inline"));
        // TOML has literals for nan and inf, so these texts are well formed and the loader has to
        // refuse the value itself. 1e300 is finite and must fall outside the range of every row.
        for (const char* bad : {"nan", "inf", "-inf", "1e300", "-1e300"}) {
            const std::string text = withValue(k, bad);
            try {
                parseScenario(text, "inline");
                ADD_FAILURE() << "accepted: " << text;
            } catch (const ScenarioError& e) {
                const std::string m = e.what();
                // The key is on the last line and that line ends in a newline, so counting
                // newlines gives its line number. For pilot.action.to, five lines come before it
                // and the count is 6.
                const std::string line = std::to_string(std::count(text.begin(), text.end(), '\n'));
                EXPECT_EQ(m.rfind("inline:" + line + ":", 0), 0u) << m;
                // The leading colon and space make the match begin at the start of the key's name,
                // so the error must give the full dotted name.
                EXPECT_NE(m.find(std::string(": ") + k.key + " must be a number"),
                          std::string::npos)
                    << m;
            }
        }
    }
}

// Calls checkNumber directly, without any TOML: it returns an empty text for an accepted value and
// the reason for a refused one.
TEST(ScenarioTest, RangeEdgesAndTheCheckACampaignCalls) {
    struct Case {
        const char* key;
        double value;
        bool ok;
    };
    // The cases sit on or next to the edges. A probability includes both 0 and 1, while mass
    // excludes 0 and still takes 1e-6. A fault must last longer than 0, but a gust may have
    // duration 0. 3.4e38 fits in a 32-bit float and 3.5e38 does not. A key with no known range
    // accepts any finite number, yet NaN is refused even there.
    for (const Case& c : {Case{"link.uplink_byte_loss", 0, true}, Case{"link.uplink_byte_loss", 1, true},
                          Case{"link.uplink_byte_loss", 1.0001, false},
                          Case{"link.uplink_byte_loss", -1e-9, false},
                          Case{"airframe.mass", 0, false}, Case{"airframe.mass", 1e-6, true},
                          Case{"world.step_ms", 0.05, true}, Case{"world.step_ms", 0.049, false},
                          Case{"fault.duration", 0, false}, Case{"wind.gust.duration", 0, true},
                          Case{"ground_station.command.value", 3.4e38, true},
                          Case{"ground_station.command.value", 3.5e38, false},
                          Case{"radio.sticks.gear_run", 300000, true},
                          Case{"radio.sticks.gear_run", 300001, false},
                          Case{"no.such.key", 1e300, true}, Case{"no.such.key", NAN, false}}) {
        const std::string wrong = checkNumber(c.key, c.value);
        EXPECT_EQ(wrong.empty(), c.ok) << c.key << " = " << c.value << ": " << wrong;
    }
    // The whole text is pinned. It names neither the key nor a place, so a caller has to add those
    // itself.
    EXPECT_EQ(checkNumber("link.uplink_byte_loss", 2),
              "must be a number from 0 to 1 (probability), not 2");
}

TEST(ScenarioTest, FaultKeysLandInTheirWindows) {
    const Scenario s = parseScenario(R"(
[link]
uplink_byte_loss = 0.01
downlink_bit_flip = 0.002

[[fault]]
kind = "downlink"
start = 40
duration = 2.5
byte_loss = 0.3
noise = true

[[fault]]
kind = "i2c_clock_stuck"
start = 25
duration = 0.5
)",
                                     "inline");
    EXPECT_EQ(s.faults.uplink.byteLoss, 0.01);
    // A rate the section does not mention stays 0, so setting one direction or one kind of loss
    // does not switch on another.
    EXPECT_EQ(s.faults.uplink.bitFlip, 0);
    EXPECT_EQ(s.faults.downlink.bitFlip, 0.002);
    ASSERT_EQ(s.faults.windows.size(), 2u);
    // The windows keep the order of the file and are not sorted by time: the downlink fault
    // starting at 40 comes before the clock fault starting at 25.
    const FaultWindow& d = s.faults.windows[0];
    EXPECT_EQ(d.kind, FaultWindow::Kind::Downlink);
    EXPECT_EQ(d.rates.byteLoss, 0.3);
    EXPECT_TRUE(d.noise);
    // A window includes its start and excludes its end: 40 + 2.5 gives 42.5, so 42.49 is covered
    // and 42.5 is not. These numbers are exact in binary, so the edge does not depend on rounding.
    EXPECT_TRUE(d.covers(40));
    EXPECT_TRUE(d.covers(42.49));
    EXPECT_FALSE(d.covers(42.5));
    EXPECT_EQ(s.faults.windows[1].kind, FaultWindow::Kind::I2cClockStuck);
    EXPECT_TRUE(s.faults.linkFaults());
    // A fault on the IMU alone, with no link rates set, does not count as a link fault.
    EXPECT_FALSE(parseScenario("[[fault]]\nkind = \"imu_silent\"\nstart = 1\nduration = 1\n",
                               "inline")
                     .faults.linkFaults());

    // The kind decides which other keys a fault may have: byte_loss is accepted for the downlink
    // above but is an unknown key for imu_silent. Start and duration have no defaults, and noise =
    // 1 is not taken as true. The pair type is spelled out because nested braces alone give the
    // loop nothing to deduce it from.
    for (const auto& [text, message] : std::initializer_list<std::pair<const char*, const char*>>{
             {"[[fault]]\nkind = \"lightning\"\nstart = 1\nduration = 1\n", "inline:2:8: fault.kind must be one of"},
             {"[[fault]]\nkind = \"uplink\"\nstart = 1\n", "fault.duration is missing"},
             {"[[fault]]\nkind = \"imu_silent\"\nduration = 1\n", "fault.start is missing"},
             {"[[fault]]\nkind = \"imu_silent\"\nstart = 1\nduration = 1\nbyte_loss = 0.5\n",
              "inline:5:1: unknown key 'byte_loss' in fault"},
             {"[[fault]]\nkind = \"uplink\"\nstart = 1\nduration = 1\nnoise = 1\n",
              "fault.noise must be true or false"},
             {"[link]\nuplink_loss = 0.5\n", "unknown key 'uplink_loss' in link"},
         }) {
        try {
            parseScenario(text, "inline");
            ADD_FAILURE() << "accepted: " << text;
        } catch (const ScenarioError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
}


// The ranges table of docs/scenarios.md is what users read: each of its rows that states a plain
// range ("A to B", "above A, at most B") for named keys must be what the loader enforces, edges
// included. Rows in prose (wildcards, exceptions in brackets) are left to the tests above.
TEST(ScenarioTest, TheDocumentedRangesAreTheOnesEnforced) {
    std::ifstream docs(QUAD_SOURCE_DIR "/docs/scenarios.md");
    ASSERT_TRUE(docs);
    // Group 1 holds the key names. Groups 2 and 3 are the bounds of "above A, at most B", groups 4
    // and 5 those of "A to B", so one pair is always unmatched. A unit or other words may follow
    // the numbers, but a bracket or a further column makes the row fail to match, and it is then
    // skipped.
    const std::regex rowPattern(R"(^\| ((?:`[a-z_.]+`(?:, )?)+) \| (?:each )?(?:above (-?[0-9.]+), at most (-?[0-9.]+)|(-?[0-9.]+) to (-?[0-9.]+))(?: [^()|]*)? \|$)");
    const std::regex keyPattern("`([a-z_.]+)`");
    bool inRanges = false;
    int checked = 0;
    for (std::string line; std::getline(docs, line);) {
        // Each second-level heading sets the flag anew, so it drops at the next section. A
        // third-level heading does not start with "## " and leaves it alone.
        if (line.starts_with("## ")) inRanges = line == "## Ranges";
        std::smatch m;
        if (!inRanges || !std::regex_match(line, m, rowPattern)) continue;
        const bool aboveMin = m[2].matched;
        const double lo = std::stod(aboveMin ? m[2].str() : m[4].str());
        const double hi = std::stod(aboveMin ? m[3].str() : m[5].str());
        // A short name stands for a key beside the full name before it: `airframe.thrust_coefficient`,
        // `power_coefficient`; or for one with the same stem: `pilot.position_kp`, `ki`.
        std::string prefix, stem;
        // A named copy is needed: the iterator below keeps references into the string, and a
        // temporary would be gone before the loop used it.
        const std::string keys = m[1].str();
        for (std::sregex_iterator k(keys.begin(), keys.end(), keyPattern), end; k != end; ++k) {
            std::string key = (*k)[1].str();
            // A full name sets what the short names after it build on, so order within a row
            // matters. pilot.position_kp gives the prefix "pilot." and the stem "pilot.position_".
            if (key.find('.') != std::string::npos) {
                prefix = key.substr(0, key.rfind('.') + 1);
                stem = key.substr(0, key.rfind('_') + 1);
            } else {
                // The prefix is tried first. For ki, "pilot.ki" is not a number key, so the stem
                // is used and gives pilot.position_ki. If neither fits, the stem's version is kept
                // and the check below reports it.
                key = isNumberKey(prefix + key) ? prefix + key : stem + key;
            }
            SCOPED_TRACE(line + ": " + key);
            EXPECT_TRUE(isNumberKey(key));
            // The step grows with the bounds, since a fixed 1e-9 would be lost in rounding next to
            // a large number: near 1e8, neighbouring doubles are already about 1.5e-8 apart. For
            // bounds of 300000 it is 0.0003, and for bounds within 1 it is 1e-9.
            const double step = 1e-9 * std::max(1.0, std::max(std::abs(lo), std::abs(hi)));
            EXPECT_EQ(checkNumber(key, hi), "");
            EXPECT_NE(checkNumber(key, hi + step), "");
            // The lower bound itself is refused in an "above A" row and accepted in an "A to B"
            // row. The upper bound is accepted in both.
            EXPECT_EQ(checkNumber(key, lo).empty(), !aboveMin);
            EXPECT_EQ(checkNumber(key, lo + step), "");
            EXPECT_NE(checkNumber(key, lo - step), "");
            ++checked;
        }
    }
    // Rows that do not match the pattern are skipped silently, so a reworded table could leave
    // nothing to compare. The count is of keys, not rows, and this floor notices when too few are
    // read.
    EXPECT_GT(checked, 40) << "the table's rows no longer read as ranges";
}

}  // namespace
}  // namespace sim::scenario
