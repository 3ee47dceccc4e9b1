// The scenario loader: TOML to the world's and the ground station's configuration, with every key
// checked (a misspelt key is an error, not a silent default).
#include "sim/scenario/scenario.h"

#include <toml++/toml.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace sim::scenario {

namespace {

using world::PilotAction;
using world::Vec3;

std::string where(const toml::source_region& s) {
    std::ostringstream o;
    if (s.path) o << *s.path << ":";
    o << s.begin.line << ":" << s.begin.column;
    return o.str();
}

std::string where(const toml::node& n) {
    return where(n.source());
}

// A table whose keys are taken one by one; whatever is left over is an unknown key.
class Keys {
  public:
    Keys(const toml::table& t, std::string name) : t_(t), name_(std::move(name)) {}

    template <typename T>
    bool get(std::string_view key, T& out) {
        const toml::node* n = t_.get(key);
        if (!n) return false;
        used_.insert(std::string(key));
        if constexpr (std::is_same_v<T, double>) {
            if (auto v = n->value<double>()) {
                out = *v;
                return true;
            }
            fail(*n, key, "a number");
        } else if constexpr (std::is_same_v<T, bool>) {
            if (auto v = n->value<bool>()) {
                out = *v;
                return true;
            }
            fail(*n, key, "true or false");
        } else if constexpr (std::is_same_v<T, std::string>) {
            if (auto v = n->value<std::string>()) {
                out = *v;
                return true;
            }
            fail(*n, key, "a text");
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
            if (n->is_integer()) {
                out = *n->value<std::int64_t>();
                return true;
            }
            fail(*n, key, "a whole number");
        }
        return false;
    }

    // A number that must be positive (or zero when allowed).
    bool positive(std::string_view key, double& out, bool zeroOk = false) {
        if (!get(key, out)) return false;
        if (!(out > 0 || (zeroOk && out == 0)) || !std::isfinite(out))
            fail(*t_.get(key), key, zeroOk ? "a number of at least 0" : "a number above 0");
        return true;
    }

    bool vec3(std::string_view key, Vec3& out) {
        const toml::node* n = t_.get(key);
        if (!n) return false;
        used_.insert(std::string(key));
        const toml::array* a = n->as_array();
        if (!a || a->size() != 3) fail(*n, key, "an array of three numbers");
        for (int i = 0; i < 3; ++i) {
            auto v = (*a)[i].value<double>();
            if (!v) fail(*n, key, "an array of three numbers");
            out[i] = *v;
        }
        return true;
    }

    const toml::table* table(std::string_view key) {
        const toml::node* n = t_.get(key);
        if (!n) return nullptr;
        used_.insert(std::string(key));
        if (!n->is_table()) fail(*n, key, "a table");
        return n->as_table();
    }

    const toml::array* tables(std::string_view key) {
        const toml::node* n = t_.get(key);
        if (!n) return nullptr;
        used_.insert(std::string(key));
        const toml::array* a = n->as_array();
        if (!a || !a->is_array_of_tables())
            fail(*n, key, "an array of tables ([[" + std::string(key) + "]])");
        return a;
    }

    const toml::node* node(std::string_view key) const { return t_.get(key); }
    // The key's node, taken as read (the caller checks it).
    const toml::node* take(std::string_view key) {
        const toml::node* n = t_.get(key);
        if (n) used_.insert(std::string(key));
        return n;
    }

    void done() const {
        for (const auto& entry : t_) {
            const toml::key& k = entry.first;
            if (!used_.count(std::string(k.str())))
                throw ScenarioError(where(k.source()) + ": unknown key '" + std::string(k.str()) +
                                    "' in " + name_);
        }
    }

    [[noreturn]] void fail(const toml::node& n, std::string_view key,
                           const std::string& what) const {
        throw ScenarioError(where(n) + ": " + name_ + "." + std::string(key) + " must be " + what);
    }
    [[noreturn]] void failAt(std::string_view key, const std::string& what) const {
        const toml::node* n = t_.get(key);
        throw ScenarioError((n ? where(*n) : name_) + ": " + name_ + "." + std::string(key) + " " +
                            what);
    }
    const std::string& name() const { return name_; }
    const toml::table& raw() const { return t_; }

  private:
    const toml::table& t_;
    std::string name_;
    std::set<std::string> used_;
};

void readAirframe(Keys k, world::Airframe& a) {
    k.positive("mass", a.mass);
    if (k.vec3("inertia", a.inertia) && (a.inertia.minCoeff() <= 0))
        k.failAt("inertia", "must be above 0");
    k.positive("arm", a.arm);
    k.get("rotor_height", a.rotorHeight);
    k.positive("prop_diameter", a.propDiameter);
    k.positive("thrust_coefficient", a.thrustCoefficient);
    k.positive("power_coefficient", a.powerCoefficient);
    k.positive("zero_thrust_advance_ratio", a.zeroThrustAdvanceRatio);
    k.positive("max_rpm", a.maxRpm);
    k.positive("motor_time_constant", a.motorTimeConstant);
    k.positive("rotor_inertia", a.rotorInertia, true);
    k.positive("esc_pulse_min_us", a.escPulseMinUs);
    k.positive("esc_pulse_max_us", a.escPulseMaxUs);
    if (a.escPulseMaxUs <= a.escPulseMinUs)
        k.failAt("esc_pulse_max_us", "must be above esc_pulse_min_us");
    k.positive("rotor_drag_per_s", a.rotorDragPerSecond, true);
    k.positive("side_drag_area", a.sideDragArea, true);
    k.positive("top_drag_area", a.topDragArea, true);
    if (k.vec3("rotational_damping", a.rotationalDamping) && a.rotationalDamping.minCoeff() < 0)
        k.failAt("rotational_damping", "must be at least 0");
    if (const toml::node* n = k.take("thrust_scale")) {
        const toml::array* arr = n->as_array();
        std::array<double, 4> v{};
        bool ok = arr && arr->size() == 4;
        for (std::size_t i = 0; ok && i < 4; ++i) {
            const auto x = (*arr)[i].value<double>();
            ok = x && std::isfinite(*x) && *x >= 0.5 && *x <= 1.5;
            if (ok) v[i] = *x;
        }
        if (!ok) k.failAt("thrust_scale", "must be four numbers from 0.5 to 1.5");
        a.thrustScale = v;
    }
    k.done();
}

void readWind(Keys k, world::WindConfig& w) {
    k.get("north", w.steady.x());
    k.get("east", w.steady.y());
    k.get("down", w.steady.z());
    k.positive("turbulence", w.turbulence, true);
    k.positive("turbulence_time", w.turbulenceTime);
    if (const toml::array* gusts = k.tables("gust")) {
        for (const toml::node& n : *gusts) {
            Keys g(*n.as_table(), "wind.gust");
            world::Gust gust;
            if (!g.get("start", gust.start)) g.failAt("start", "is missing");
            g.positive("duration", gust.duration, true);
            g.positive("rise", gust.rise, true);
            g.get("north", gust.velocity.x());
            g.get("east", gust.velocity.y());
            g.get("down", gust.velocity.z());
            g.done();
            w.gusts.push_back(gust);
        }
    }
    k.done();
}

void readImu(Keys k, world::ImuConfig& c) {
    k.positive("accel_noise_density", c.accelNoiseDensity, true);
    double dps = c.gyroNoiseDensity * 180 / M_PI;
    if (k.positive("gyro_noise_density_dps", dps, true)) c.gyroNoiseDensity = dps * M_PI / 180;
    k.positive("mag_noise_ut", c.magNoise, true);
    k.vec3("accel_offset_g", c.accelOffset);
    k.vec3("gyro_offset_rads", c.gyroOffset);
    k.vec3("earth_field_ut", c.earthField);
    k.get("temperature_c", c.temperature);
    k.done();
}

void readRadio(Keys k, world::RadioConfig& r) {
    double ms = r.framePeriod * 1e3;
    if (k.positive("frame_ms", ms)) r.framePeriod = ms * 1e-3;
    k.positive("jitter_us", r.jitterUs, true);
    k.positive("bind_s", r.bindTime, true);
    if (const toml::table* t = k.table("sticks")) {
        Keys s(*t, "radio.sticks");
        world::StickCalibration& c = r.sticks;
        s.get("throttle_min", c.throttleMin);
        s.get("throttle_max", c.throttleMax);
        s.get("roll_min", c.rollMin);
        s.get("roll_center", c.rollCenter);
        s.get("roll_max", c.rollMax);
        s.get("pitch_min", c.pitchMin);
        s.get("pitch_center", c.pitchCenter);
        s.get("pitch_max", c.pitchMax);
        s.get("yaw_min", c.yawMin);
        s.get("yaw_center", c.yawCenter);
        s.get("yaw_max", c.yawMax);
        s.get("gear_kill", c.gearKill);
        s.get("gear_run", c.gearRun);
        s.get("flap_auto", c.flapAuto);
        s.get("flap_manual", c.flapManual);
        s.done();
    }
    k.done();
}

void readMocap(Keys k, world::MocapConfig& m) {
    k.positive("rate_hz", m.rate);
    double ms = m.latency * 1e3;
    if (k.positive("latency_ms", ms, true)) m.latency = ms * 1e-3;
    k.positive("position_noise_m", m.positionNoise, true);
    k.positive("angle_noise_rad", m.angleNoise, true);
    k.positive("random_dropout_rate", m.randomDropoutRate, true);
    k.positive("random_dropout_length_s", m.randomDropoutLength);
    if (const toml::array* drops = k.tables("dropout")) {
        for (const toml::node& n : *drops) {
            Keys d(*n.as_table(), "mocap.dropout");
            world::Dropout drop;
            if (!d.get("start", drop.start)) d.failAt("start", "is missing");
            if (!d.positive("duration", drop.duration)) d.failAt("duration", "is missing");
            d.done();
            m.dropouts.push_back(drop);
        }
    }
    k.done();
}

int channelNamed(Keys& k, const std::string& key, const std::string& name) {
    static const char* names[6] = {"throttle", "roll", "pitch", "yaw", "gear", "flap"};
    for (int i = 0; i < 6; ++i)
        if (name == names[i]) return i;
    k.failAt(key, "must be one of throttle, roll, pitch, yaw, gear, flap");
}

PilotAction readAction(Keys k, const world::StickCalibration& cal) {
    using K = PilotAction::Kind;
    PilotAction a;
    if (!k.get("at", a.at)) k.failAt("at", "is missing (the time of the action, s)");
    if (a.at < 0) k.failAt("at", "must be at least 0");
    std::string task;
    if (!k.get("task", task)) k.failAt("task", "is missing");
    static const std::pair<const char*, K> kinds[] = {{"sticks", K::Sticks},
                                                      {"ramp", K::Ramp},
                                                      {"take_off", K::TakeOff},
                                                      {"hold_altitude", K::HoldAltitude},
                                                      {"hold_position", K::HoldPosition},
                                                      {"hold_heading", K::HoldHeading},
                                                      {"release", K::Release},
                                                      {"automatic", K::Automatic},
                                                      {"manual", K::Manual},
                                                      {"land", K::Land},
                                                      {"kill", K::Kill}};
    bool found = false;
    for (const auto& [n, kind] : kinds) {
        if (task == n) {
            a.kind = kind;
            found = true;
        }
    }
    if (!found)
        k.failAt(
            "task",
            "must be one of sticks, ramp, take_off, hold_altitude, hold_position, hold_heading, "
            "release, automatic, manual, land, kill");
    switch (a.kind) {
        case K::Sticks: {
            static const char* names[6] = {"throttle", "roll", "pitch", "yaw", "gear", "flap"};
            bool any = false;
            for (int ch = 0; ch < 6; ++ch) {
                const toml::node* n = k.node(names[ch]);
                if (!n) continue;
                any = true;
                if (auto word = n->value<std::string>()) {
                    std::string w;
                    k.get(names[ch], w);
                    if (ch == world::kGear && w == "kill")
                        a.channels[ch] = cal.gearKill;
                    else if (ch == world::kGear && w == "run")
                        a.channels[ch] = cal.gearRun;
                    else if (ch == world::kFlap && w == "auto")
                        a.channels[ch] = cal.flapAuto;
                    else if (ch == world::kFlap && w == "manual")
                        a.channels[ch] = cal.flapManual;
                    else
                        k.failAt(names[ch],
                                 "must be a pulse width in counts (gear also \"kill\"/\"run\", "
                                 "flap \"auto\"/\"manual\")");
                } else {
                    double v = 0;
                    k.positive(names[ch], v, true);
                    a.channels[ch] = v;
                }
            }
            if (!any)
                k.failAt("task",
                         "sticks needs at least one of throttle, roll, pitch, yaw, gear, flap");
            break;
        }
        case K::Ramp: {
            std::string channel;
            if (!k.get("channel", channel)) k.failAt("channel", "is missing");
            a.channel = channelNamed(k, "channel", channel);
            if (!k.positive("to", a.to, true)) k.failAt("to", "is missing (counts)");
            if (!k.positive("duration", a.duration, true)) k.failAt("duration", "is missing (s)");
            break;
        }
        case K::TakeOff:
        case K::HoldAltitude:
            if (!k.get("altitude", a.altitude)) k.failAt("altitude", "is missing (m)");
            break;
        case K::HoldPosition: {
            double v;
            if (k.get("north", v)) a.north = v;
            if (k.get("east", v)) a.east = v;
            break;
        }
        case K::HoldHeading: {
            double deg;
            if (k.get("heading_deg", deg)) a.heading = deg * M_PI / 180;
            break;
        }
        case K::Automatic:
            if (k.get("steady", a.steady) && a.steady != "average" && a.steady != "current" &&
                a.steady != "center")
                k.failAt("steady", "must be \"average\", \"current\" or \"center\"");
            break;
        default:
            break;
    }
    k.done();
    return a;
}

void readPilot(Keys k, world::WorldConfig& w) {
    world::PilotSkill& s = w.skill;
    k.positive("reaction_s", s.reactionTime, true);
    k.positive("update_s", s.updatePeriod);
    k.positive("altitude_kp", s.altitudeKp, true);
    k.positive("altitude_ki", s.altitudeKi, true);
    k.positive("altitude_kd", s.altitudeKd, true);
    k.positive("takeoff_throttle", s.takeoffThrottle);
    k.positive("takeoff_brisk_s", s.takeoffBrisk, true);
    k.positive("spool_rate", s.spoolRate);
    k.positive("climb_rate", s.climbRate);
    k.positive("descent_rate", s.descentRate);
    k.positive("position_kp", s.positionKp, true);
    k.positive("position_kd", s.positionKd, true);
    k.positive("position_ki", s.positionKi, true);
    double deg = s.maxTilt * 180 / M_PI;
    if (k.positive("max_tilt_deg", deg)) s.maxTilt = deg * M_PI / 180;
    k.positive("heading_kp", s.headingKp, true);
    deg = s.maxYawRate * 180 / M_PI;
    if (k.positive("max_yaw_rate_dps", deg)) s.maxYawRate = deg * M_PI / 180;
    deg = s.fullStickRoll * 180 / M_PI;
    if (k.positive("full_stick_roll_deg", deg)) s.fullStickRoll = deg * M_PI / 180;
    deg = s.fullStickPitch * 180 / M_PI;
    if (k.positive("full_stick_pitch_deg", deg)) s.fullStickPitch = deg * M_PI / 180;
    deg = s.fullStickYawRate * 180 / M_PI;
    if (k.positive("full_stick_yaw_rate_dps", deg)) s.fullStickYawRate = deg * M_PI / 180;
    k.positive("trim_window_s", s.trimWindow);
    if (const toml::array* actions = k.tables("action")) {
        for (const toml::node& n : *actions)
            w.pilot.push_back(readAction(Keys(*n.as_table(), "pilot.action"), w.radio.sticks));
    }
    k.done();
}

// The script named by ground_station.script, found beside the scenario file unless the path is
// absolute, and checked line by line exactly as quad-gs checks it.
void readScript(Keys& k, const std::string& sourceName, GroundStationConfig& g) {
    std::string name;
    if (!k.get("script", name)) return;
    if (name.empty()) k.failAt("script", "is empty (a quad-gs script file)");
    std::filesystem::path path(name);
    if (path.is_relative()) path = std::filesystem::path(sourceName).parent_path() / path;
    std::ifstream f(path, std::ios::binary);
    if (!f) k.failAt("script", "names " + path.string() + ", which cannot be read");
    std::ostringstream text;
    text << f.rdbuf();
    ground::Script s = ground::parseScript(text.str(), path.string());
    if (!s.errors.empty()) {
        std::string all = where(*k.node("script")) + ": the script " + path.string() + " has errors:";
        for (const std::string& e : s.errors) all += "\n  " + e;
        throw ScenarioError(all);
    }
    g.script = path.string();
    g.scriptEntries = std::move(s.entries);
}

void readGround(Keys k, const std::string& sourceName, GroundStationConfig& g) {
    k.positive("update_rate_hz", g.updateRate);
    k.positive("stale_after_s", g.staleAfter);
    readScript(k, sourceName, g);
    if (const toml::array* commands = k.tables("command")) {
        for (const toml::node& n : *commands) {
            Keys c(*n.as_table(), "ground_station.command");
            GroundCommand cmd;
            if (!c.get("at", cmd.at)) c.failAt("at", "is missing (s)");
            if (!c.get("command", cmd.command) || cmd.command.empty())
                c.failAt("command", "is missing (a command name)");
            double v;
            if (c.get("value", v)) cmd.value = v;
            std::string text;
            if (c.get("text", text)) cmd.text = text;
            std::int64_t id = 0;
            if (c.get("id", id) && (id < 0 || id > 65535)) c.failAt("id", "must be 0 to 65535");
            cmd.id = static_cast<int>(id);
            c.done();
            g.commands.push_back(cmd);
        }
    }
    k.done();
}

Scenario fromTable(const toml::table& root, const std::string& sourceName) {
    Scenario s;
    s.file = sourceName;
    Keys k(root, "the scenario");
    k.get("name", s.name);
    k.get("description", s.description);
    k.positive("end_time", s.endTime);
    std::int64_t seed;
    if (k.get("seed", seed)) {
        if (seed < 0) k.failAt("seed", "must be at least 0");
        s.seed = static_cast<std::uint64_t>(seed);
    }
    world::WorldConfig& w = s.world;
    if (const toml::table* t = k.table("airframe")) readAirframe(Keys(*t, "airframe"), w.airframe);
    if (const toml::table* t = k.table("world")) {
        Keys x(*t, "world");
        x.positive("gravity", w.gravity);
        x.positive("air_density", w.airDensity);
        double ms = w.step * 1e3;
        if (x.positive("step_ms", ms)) {
            if (ms > 1.0) x.failAt("step_ms", "must be at most 1");
            w.step = ms * 1e-3;
        }
        x.positive("truth_rate_hz", w.truthRate);
        x.get("start_north", w.startNorth);
        x.get("start_east", w.startEast);
        double deg = 0;
        if (x.get("start_heading_deg", deg)) w.startHeading = deg * M_PI / 180;
        x.done();
    }
    if (const toml::table* t = k.table("wind")) readWind(Keys(*t, "wind"), w.wind);
    if (const toml::table* t = k.table("imu")) readImu(Keys(*t, "imu"), w.imu);
    // The radio first: the pilot's switch words use its calibration.
    if (const toml::table* t = k.table("radio")) readRadio(Keys(*t, "radio"), w.radio);
    if (const toml::table* t = k.table("mocap")) readMocap(Keys(*t, "mocap"), w.mocap);
    if (const toml::table* t = k.table("pilot")) readPilot(Keys(*t, "pilot"), w);
    if (const toml::table* t = k.table("ground_station"))
        readGround(Keys(*t, "ground_station"), sourceName, s.ground);
    k.done();
    return s;
}

}  // namespace

Scenario parseScenario(std::string_view text, const std::string& sourceName) {
    try {
        const toml::table root = toml::parse(text, sourceName);
        return fromTable(root, sourceName);
    } catch (const toml::parse_error& e) {
        std::ostringstream o;
        o << sourceName << ":" << e.source().begin.line << ":" << e.source().begin.column << ": "
          << e.description();
        throw ScenarioError(o.str());
    }
}

Scenario loadScenario(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw ScenarioError(path + ": cannot read the scenario file");
    std::ostringstream text;
    text << f.rdbuf();
    return parseScenario(text.str(), path);
}

}  // namespace sim::scenario
