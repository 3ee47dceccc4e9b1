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

// What a number of the scenario may be. The bounds keep every value inside what the models were
// made for and what a run can afford: no division by zero, no step so small the run never ends, no
// rate so high memory runs out, no cast of a huge value to an integer.
struct Range {
    // A key is matched whole by rangeOf, or as the group in front of a key's last dot. For a key
    // holding three numbers, such as airframe.inertia, the one row bounds each of the three.
    std::string_view key;  // dotted, as in the file: "wind.gust.east"
    // max is itself allowed in every row; whether min is allowed depends on aboveMin.
    double min, max;
    bool aboveMin;          // min itself excluded
    std::string_view unit;  // for the message
};

// Bounds end_time and also the start times and most durations, so an event can lie after the end
// of a given run and still be accepted.
constexpr double kLongest = 1e5;  // s of virtual time: a little over a day
constexpr double kCounts = 300000;  // 3 ms in 10 ns counts: beyond any servo pulse

// Searched from the top by exact text, so the first row with a key wins. A key read through
// Keys::number with neither a row nor a group row is checked for being finite and nothing more, so
// a new number key needs its row here to be bounded.
constexpr Range kRanges[] = {
    {"end_time", 0, kLongest, true, "s"},
    {"airframe.mass", 0, 100, true, "kg"},
    {"airframe.inertia", 0, 100, true, "kg m^2"},
    {"airframe.arm", 0, 5, true, "m"},
    {"airframe.rotor_height", -1, 1, false, "m"},
    {"airframe.prop_diameter", 0, 2, true, "m"},
    {"airframe.thrust_coefficient", 0, 1, true, ""},
    {"airframe.power_coefficient", 0, 1, true, ""},
    {"airframe.zero_thrust_advance_ratio", 0, 5, true, ""},
    {"airframe.max_rpm", 0, 100000, true, "RPM"},
    {"airframe.motor_time_constant", 0.001, 10, false, "s"},
    {"airframe.rotor_inertia", 0, 1, false, "kg m^2"},
    {"airframe.esc_pulse_min_us", 100, 10000, false, "us"},
    {"airframe.esc_pulse_max_us", 100, 10000, false, "us"},
    {"airframe.rotor_drag_per_s", 0, 100, false, "1/s"},
    {"airframe.side_drag_area", 0, 10, false, "m^2"},
    {"airframe.top_drag_area", 0, 10, false, "m^2"},
    {"airframe.rotational_damping", 0, 10, false, "N m s/rad"},
    {"world.gravity", 0, 100, true, "m/s^2"},
    {"world.air_density", 0, 100, true, "kg/m^3"},
    {"world.step_ms", 0.05, 1, false, "ms"},
    {"world.truth_rate_hz", 0, 1000, true, "Hz"},
    {"world.start_north", -10000, 10000, false, "m"},
    {"world.start_east", -10000, 10000, false, "m"},
    {"world.start_heading_deg", -360, 360, false, "degrees"},
    {"wind.north", -50, 50, false, "m/s"},
    {"wind.east", -50, 50, false, "m/s"},
    {"wind.down", -50, 50, false, "m/s"},
    {"wind.turbulence", 0, 20, false, "m/s"},
    {"wind.turbulence_time", 0.01, 10000, false, "s"},
    {"wind.gust.start", 0, kLongest, false, "s"},
    {"wind.gust.duration", 0, kLongest, false, "s"},
    {"wind.gust.rise", 0, 1000, false, "s"},
    {"wind.gust.north", -50, 50, false, "m/s"},
    {"wind.gust.east", -50, 50, false, "m/s"},
    {"wind.gust.down", -50, 50, false, "m/s"},
    {"imu.accel_noise_density", 0, 1, false, "g/sqrt(Hz)"},
    {"imu.gyro_noise_density_dps", 0, 10, false, "deg/s/sqrt(Hz)"},
    {"imu.mag_noise_ut", 0, 100, false, "uT"},
    {"imu.accel_offset_g", -16, 16, false, "g"},
    {"imu.gyro_offset_rads", -35, 35, false, "rad/s"},
    {"imu.earth_field_ut", -1000, 1000, false, "uT"},
    {"imu.temperature_c", -80, 150, false, "deg C"},
    {"radio.frame_ms", 5, 100, false, "ms"},
    {"radio.jitter_us", 0, 1000, false, "us"},
    {"radio.bind_s", 0, kLongest, false, "s"},
    {"radio.sticks", 0, kCounts, false, "counts"},
    {"mocap.rate_hz", 0, 1000, true, "Hz"},
    {"mocap.latency_ms", 0, 1000, false, "ms"},
    {"mocap.position_noise_m", 0, 10, false, "m"},
    {"mocap.angle_noise_rad", 0, 1, false, "rad"},
    {"mocap.random_dropout_rate", 0, 100, false, "1/s"},
    {"mocap.random_dropout_length_s", 0, kLongest, true, "s"},
    {"mocap.dropout.start", 0, kLongest, false, "s"},
    {"mocap.dropout.duration", 0, kLongest, true, "s"},
    {"pilot.reaction_s", 0, 10, false, "s"},
    {"pilot.update_s", 0.001, 10, false, "s"},
    {"pilot.altitude_kp", 0, 1e7, false, ""},
    {"pilot.altitude_ki", 0, 1e7, false, ""},
    {"pilot.altitude_kd", 0, 1e7, false, ""},
    {"pilot.takeoff_throttle", 0, kCounts, true, "counts"},
    {"pilot.takeoff_brisk_s", 0, 100, false, "s"},
    {"pilot.spool_rate", 0, 1e7, true, "counts/s"},
    {"pilot.climb_rate", 0, 100, true, "m/s"},
    {"pilot.descent_rate", 0, 100, true, "m/s"},
    {"pilot.position_kp", 0, 10000, false, ""},
    {"pilot.position_kd", 0, 10000, false, ""},
    {"pilot.position_ki", 0, 10000, false, ""},
    {"pilot.max_tilt_deg", 0, 90, true, "degrees"},
    {"pilot.heading_kp", 0, 1000, false, "1/s"},
    {"pilot.max_yaw_rate_dps", 0, 3600, true, "deg/s"},
    {"pilot.full_stick_roll_deg", 0, 90, true, "degrees"},
    {"pilot.full_stick_pitch_deg", 0, 90, true, "degrees"},
    {"pilot.full_stick_yaw_rate_dps", 0, 3600, true, "deg/s"},
    {"pilot.trim_window_s", 0, 1000, true, "s"},
    {"pilot.action.at", 0, kLongest, false, "s"},
    {"pilot.action.throttle", 0, kCounts, false, "counts"},
    {"pilot.action.roll", 0, kCounts, false, "counts"},
    {"pilot.action.pitch", 0, kCounts, false, "counts"},
    {"pilot.action.yaw", 0, kCounts, false, "counts"},
    {"pilot.action.gear", 0, kCounts, false, "counts"},
    {"pilot.action.flap", 0, kCounts, false, "counts"},
    {"pilot.action.to", 0, kCounts, false, "counts"},
    {"pilot.action.duration", 0, kLongest, false, "s"},
    {"pilot.action.altitude", -100, 1000, false, "m"},
    {"pilot.action.north", -10000, 10000, false, "m"},
    {"pilot.action.east", -10000, 10000, false, "m"},
    {"pilot.action.heading_deg", -360, 360, false, "degrees"},
    {"ground_station.update_rate_hz", 0, 1000, true, "Hz"},
    {"ground_station.stale_after_s", 0, kLongest, true, "s"},
    {"ground_station.command.at", 0, kLongest, false, "s"},
    // The aircraft takes the value as a 32-bit float.
    {"ground_station.command.value", -3.4028234663852886e38, 3.4028234663852886e38, false, ""},
    {"link.uplink_byte_loss", 0, 1, false, "probability"},
    {"link.uplink_bit_flip", 0, 1, false, "probability"},
    {"link.downlink_byte_loss", 0, 1, false, "probability"},
    {"link.downlink_bit_flip", 0, 1, false, "probability"},
    {"fault.start", 0, kLongest, false, "s"},
    {"fault.duration", 0, kLongest, true, "s"},
    {"fault.byte_loss", 0, 1, false, "probability"},
    {"fault.bit_flip", 0, 1, false, "probability"},
};

// Uses the stream's default six significant digits, which suits messages but does not give a value
// back exactly: 0.05 stays 0.05, while 10000000 prints as 1e+07.
std::string numberText(double v) {
    std::ostringstream o;
    o << v;
    return o.str();
}

}  // namespace

namespace {
// Looks for the full key first and for its group second, so a row for one key would override the
// row of its group. The pointer goes into the constant table and stays valid for the whole
// program.
const Range* rangeOf(std::string_view key) {
    for (const Range& r : kRanges)
        if (r.key == key) return &r;
    // A group of keys with one range, such as radio.sticks.*.
    const std::size_t dot = key.rfind('.');
    // A top-level key such as end_time has no group to fall back on.
    if (dot == std::string_view::npos) return nullptr;
    // Cuts off the last part alone: radio.sticks.gear_kill has no row of its own, so it gets the
    // radio.sticks row, 0 to 300000 counts. A key nested one level deeper would not find it.
    for (const Range& r : kRanges)
        if (r.key == key.substr(0, dot)) return &r;
    return nullptr;
}
}  // namespace

// Returns an empty text when the value is fine, otherwise the tail of a message; Keys::check puts
// the place and the key in front. For airframe.mass = 0 the tail reads "must be a number above 0
// and at most 100 (kg), not 0".
std::string checkNumber(std::string_view key, double value) {
    if (const Range* found = rangeOf(key)) {
        const Range& r = *found;
        // Written as a negated comparison so that NaN, which compares false with everything,
        // counts as too low instead of slipping through.
        const bool low = r.aboveMin ? !(value > r.min) : !(value >= r.min);
        if (std::isfinite(value) && !low && value <= r.max) return "";
        std::string what = "must be a number ";
        what += r.aboveMin ? "above " + numberText(r.min) + " and at most " + numberText(r.max)
                           : "from " + numberText(r.min) + " to " + numberText(r.max);
        if (!r.unit.empty()) what += " (" + std::string(r.unit) + ")";
        return what + ", not " + numberText(value);
    }
    // Without a row there are no bounds, but infinity and NaN, both of which TOML can write, are
    // still refused.
    if (!std::isfinite(value)) return "must be a finite number, not " + numberText(value);
    return "";
}

// True for keys covered by a group row as well. It is false for numbers checked outside the table,
// such as seed, airframe.thrust_scale and ground_station.command.id.
bool isNumberKey(std::string_view key) {
    return rangeOf(key) != nullptr;
}

namespace {

using world::PilotAction;
using world::Vec3;

// Gives "file:line:column", or "line:column" when the parsed text carried no source name, in which
// case the path pointer is null.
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
    // The table is kept by reference and must outlive this object. The name serves twice: as the
    // prefix that finds the range rows, and as the table's name in the unknown-key message.
    Keys(const toml::table& t, std::string name) : t_(t), name_(std::move(name)) {}

    // Returns false with out untouched when the key is absent, so callers pass in a field that
    // already holds its default. A key of the wrong type throws; it does not count as absent.
    template <typename T>
    bool get(std::string_view key, T& out) {
        const toml::node* n = t_.get(key);
        if (!n) return false;
        // Marking happens before the type is looked at; done later accepts exactly the keys marked
        // here and in the other readers.
        used_.insert(std::string(key));
        // toml++ converts a whole number to double here, so mass = 1 is as good as mass = 1.0.
        if constexpr (std::is_same_v<T, double>) {
            if (auto v = n->value<double>()) {
                out = *v;
                return true;
            }
            fail(*n, key, "a number");
        } else if constexpr (std::is_same_v<T, bool>) {
            // The is_boolean test comes first because value<bool> alone would also convert an
            // integer, and a 1 in place of true should be an error.
            if (auto v = n->is_boolean() ? n->value<bool>() : std::nullopt) {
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
            // Tests the node's own type, so 3.0 is refused although it has no fraction.
            if (n->is_integer()) {
                out = *n->value<std::int64_t>();
                return true;
            }
            fail(*n, key, "a whole number");
        }
        // For the four types handled above this is not reached, because fail throws.
        return false;
    }

    // A number, checked against its range (checkNumber).
    bool number(std::string_view key, double& out) {
        // Read into a local first, so a value outside its range never gets into the configuration
        // field.
        double v = 0;
        if (!get(key, v)) return false;
        check(*t_.get(key), key, v);
        out = v;
        return true;
    }

    // The dotted name of one of this table's keys, as checkNumber knows it.
    std::string dotted(std::string_view key) const {
        // Inside a [[wind.gust]] entry, east becomes wind.gust.east, the same name for each gust
        // in the list; at the top level end_time stays as it is.
        return (name_ == kTop ? std::string() : name_ + ".") + std::string(key);
    }

    // Takes the node apart from the key so that vec3 can point at the one element that is wrong.
    void check(const toml::node& n, std::string_view key, double v) const {
        const std::string wrong = checkNumber(dotted(key), v);
        if (!wrong.empty()) throw ScenarioError(where(n) + ": " + dotted(key) + " " + wrong);
    }

    // The name given to the root table must equal this text. Otherwise end_time would be looked up
    // with a prefix, find no row and lose its bounds.
    static constexpr std::string_view kTop = "the scenario";

    // All three elements are checked against the key's single row: imu.accel_offset_g = [0, 0, 20]
    // fails at the third element, since 20 is above 16. Absent leaves out as it was.
    bool vec3(std::string_view key, Vec3& out) {
        const toml::node* n = t_.get(key);
        if (!n) return false;
        used_.insert(std::string(key));
        const toml::array* a = n->as_array();
        if (!a || a->size() != 3) fail(*n, key, "an array of three numbers");
        for (int i = 0; i < 3; ++i) {
            auto v = (*a)[i].value<double>();
            if (!v) fail(*n, key, "an array of three numbers");
            check((*a)[i], key, *v);
            out[i] = *v;
        }
        return true;
    }

    // Null means the section is absent, and callers then skip its reader so that the defaults
    // stand. The pointer belongs to the parsed tree.
    const toml::table* table(std::string_view key) {
        const toml::node* n = t_.get(key);
        if (!n) return nullptr;
        used_.insert(std::string(key));
        if (!n->is_table()) fail(*n, key, "a table");
        return n->as_table();
    }

    // Once this returns a list, each element is known to be a table, which is why callers use
    // as_table() on the elements without a test.
    const toml::array* tables(std::string_view key) {
        const toml::node* n = t_.get(key);
        if (!n) return nullptr;
        used_.insert(std::string(key));
        const toml::array* a = n->as_array();
        if (!a || !a->is_array_of_tables())
            fail(*n, key, "an array of tables ([[" + std::string(key) + "]])");
        return a;
    }

    // Looks without marking the key as used. A caller that goes on to accept the key must also
    // read it through get, number or take, or done will report it as unknown.
    const toml::node* node(std::string_view key) const { return t_.get(key); }
    // The key's node, taken as read (the caller checks it).
    const toml::node* take(std::string_view key) {
        // Meant for shapes the typed readers don't cover, such as the four numbers of
        // thrust_scale.
        const toml::node* n = t_.get(key);
        if (n) used_.insert(std::string(key));
        return n;
    }

    // Has to come after the last read, since it knows keys only by their having been asked for.
    // That also makes it catch a correctly spelt key in the wrong place, such as to in an action
    // whose task is kill. It throws at the first such key.
    void done() const {
        for (const auto& entry : t_) {
            const toml::key& k = entry.first;
            if (!used_.count(std::string(k.str())))
                throw ScenarioError(where(k.source()) + ": unknown key '" + std::string(k.str()) +
                                    "' in " + name_);
        }
    }

    // Being noreturn lets callers use the node or the optional straight after the test that calls
    // this, with no further branch.
    [[noreturn]] void fail(const toml::node& n, std::string_view key,
                           const std::string& what) const {
        throw ScenarioError(where(n) + ": " + dotted(key) + " must be " + what);
    }
    // For errors about a missing key or about how keys relate. When the key isn't in the file
    // there is no node to point at, so the message gives the position of the table that lacks it.
    [[noreturn]] void failAt(std::string_view key, const std::string& what) const {
        const toml::node* n = t_.get(key);
        throw ScenarioError((n ? where(*n) : where(t_.source())) + ": " + dotted(key) + " " + what);
    }
    const std::string& name() const { return name_; }
    const toml::table& raw() const { return t_; }

  private:
    const toml::table& t_;
    std::string name_;
    // Names asked for and found so far; absent keys are not added.
    std::set<std::string> used_;
};

// The airframe comes in holding its defaults and each key present in the file replaces one field.
// Keys is passed by value, so this reader owns the record of used keys and closes it with done.
void readAirframe(Keys k, world::Airframe& a) {
    k.number("mass", a.mass);
    if (k.vec3("inertia", a.inertia) && (a.inertia.minCoeff() <= 0))
        k.failAt("inertia", "must be above 0");
    k.number("arm", a.arm);
    k.number("rotor_height", a.rotorHeight);
    k.number("prop_diameter", a.propDiameter);
    k.number("thrust_coefficient", a.thrustCoefficient);
    k.number("power_coefficient", a.powerCoefficient);
    k.number("zero_thrust_advance_ratio", a.zeroThrustAdvanceRatio);
    k.number("max_rpm", a.maxRpm);
    k.number("motor_time_constant", a.motorTimeConstant);
    k.number("rotor_inertia", a.rotorInertia);
    k.number("esc_pulse_min_us", a.escPulseMinUs);
    k.number("esc_pulse_max_us", a.escPulseMaxUs);
    // Compared after both reads, so a file that sets one end alone is tested against the default
    // of the other. Equal ends are refused too.
    if (a.escPulseMaxUs <= a.escPulseMinUs)
        k.failAt("esc_pulse_max_us", "must be above esc_pulse_min_us");
    k.number("rotor_drag_per_s", a.rotorDragPerSecond);
    k.number("side_drag_area", a.sideDragArea);
    k.number("top_drag_area", a.topDragArea);
    if (k.vec3("rotational_damping", a.rotationalDamping) && a.rotationalDamping.minCoeff() < 0)
        k.failAt("rotational_damping", "must be at least 0");
    // Its bounds, 0.5 to 1.5, are kept here and not in kRanges, so checkNumber and isNumberKey
    // don't know this key.
    if (const toml::node* n = k.take("thrust_scale")) {
        const toml::array* arr = n->as_array();
        // Collected apart and copied over once all four have passed, so the airframe never holds a
        // half-read set.
        std::array<double, 4> v{};
        bool ok = arr && arr->size() == 4;
        // Having ok in the condition ends the loop at the first bad element and keeps it from
        // running at all when arr is null or has the wrong length.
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

// The vector's axes are x north, y east and z down, for the steady wind and the gusts alike.
void readWind(Keys k, world::WindConfig& w) {
    k.number("north", w.steady.x());
    k.number("east", w.steady.y());
    k.number("down", w.steady.z());
    k.number("turbulence", w.turbulence);
    k.number("turbulence_time", w.turbulenceTime);
    if (const toml::array* gusts = k.tables("gust")) {
        for (const toml::node& n : *gusts) {
            // The name carries the list's full path, because that is how the rows wind.gust.start
            // and its neighbours are found.
            Keys g(*n.as_table(), "wind.gust");
            world::Gust gust;
            // The start is the one required key of a gust; the others keep the values a new Gust
            // has.
            if (!g.number("start", gust.start)) g.failAt("start", "is missing");
            g.number("duration", gust.duration);
            g.number("rise", gust.rise);
            g.number("north", gust.velocity.x());
            g.number("east", gust.velocity.y());
            g.number("down", gust.velocity.z());
            g.done();
            w.gusts.push_back(gust);
        }
    }
    k.done();
}

void readImu(Keys k, world::ImuConfig& c) {
    k.number("accel_noise_density", c.accelNoiseDensity);
    // The file speaks in degrees and the configuration in radians. The field is written back only
    // when the key was present, so an untouched default isn't rounded by a trip through degrees.
    // The range check sees degrees: 0.01 passes as 0.01 and is stored as about 0.000175.
    double dps = c.gyroNoiseDensity * 180 / M_PI;
    if (k.number("gyro_noise_density_dps", dps)) c.gyroNoiseDensity = dps * M_PI / 180;
    k.number("mag_noise_ut", c.magNoise);
    k.vec3("accel_offset_g", c.accelOffset);
    k.vec3("gyro_offset_rads", c.gyroOffset);
    k.vec3("earth_field_ut", c.earthField);
    k.number("temperature_c", c.temperature);
    k.done();
}

void readRadio(Keys k, world::RadioConfig& r) {
    // Milliseconds in the file, seconds in the configuration: frame_ms = 22 is checked as 22
    // against 5 to 100 and stored as 0.022.
    double ms = r.framePeriod * 1e3;
    if (k.number("frame_ms", ms)) r.framePeriod = ms * 1e-3;
    k.number("jitter_us", r.jitterUs);
    k.number("bind_s", r.bindTime);
    // A partial table is fine: each calibration key left out keeps its default. The keys share the
    // radio.sticks row, so a new one added here is bounded without a row of its own.
    if (const toml::table* t = k.table("sticks")) {
        Keys s(*t, "radio.sticks");
        world::StickCalibration& c = r.sticks;
        s.number("throttle_min", c.throttleMin);
        s.number("throttle_max", c.throttleMax);
        s.number("roll_min", c.rollMin);
        s.number("roll_center", c.rollCenter);
        s.number("roll_max", c.rollMax);
        s.number("pitch_min", c.pitchMin);
        s.number("pitch_center", c.pitchCenter);
        s.number("pitch_max", c.pitchMax);
        s.number("yaw_min", c.yawMin);
        s.number("yaw_center", c.yawCenter);
        s.number("yaw_max", c.yawMax);
        s.number("gear_kill", c.gearKill);
        s.number("gear_run", c.gearRun);
        s.number("flap_auto", c.flapAuto);
        s.number("flap_manual", c.flapManual);
        s.done();
    }
    k.done();
}

void readMocap(Keys k, world::MocapConfig& m) {
    k.number("rate_hz", m.rate);
    // Same pattern as the radio's frame time: latency_ms = 8 is stored as 0.008 s, and the default
    // is left alone when the key is absent.
    double ms = m.latency * 1e3;
    if (k.number("latency_ms", ms)) m.latency = ms * 1e-3;
    k.number("position_noise_m", m.positionNoise);
    k.number("angle_noise_rad", m.angleNoise);
    k.number("random_dropout_rate", m.randomDropoutRate);
    k.number("random_dropout_length_s", m.randomDropoutLength);
    if (const toml::array* drops = k.tables("dropout")) {
        for (const toml::node& n : *drops) {
            Keys d(*n.as_table(), "mocap.dropout");
            world::Dropout drop;
            if (!d.number("start", drop.start)) d.failAt("start", "is missing");
            // Unlike a gust, a dropout must state its duration, and its row excludes 0.
            if (!d.number("duration", drop.duration)) d.failAt("duration", "is missing");
            d.done();
            m.dropouts.push_back(drop);
        }
    }
    k.done();
}

// Returns the channel's index, 0 for throttle up to 5 for flap. The order must agree with the list
// in the sticks task below, since both index the same six channels. Keys comes by reference so
// that an error can point at the caller's key.
int channelNamed(Keys& k, const std::string& key, const std::string& name) {
    static const char* names[6] = {"throttle", "roll", "pitch", "yaw", "gear", "flap"};
    for (int i = 0; i < 6; ++i)
        if (name == names[i]) return i;
    k.failAt(key, "must be one of throttle, roll, pitch, yaw, gear, flap");
}

// Reads the time and the task first, then the keys that belong to that task; done refuses the
// rest. The calibration must already be final, because switch words are turned into counts here
// and not when the action runs.
PilotAction readAction(Keys k, const world::StickCalibration& cal) {
    using K = PilotAction::Kind;
    PilotAction a;
    if (!k.number("at", a.at)) k.failAt("at", "is missing (the time of the action, s)");
    if (a.at < 0) k.failAt("at", "must be at least 0");
    std::string task;
    if (!k.get("task", task)) k.failAt("task", "is missing");
    // The words a scenario may use for task. A new kind needs its entry here, its word in the
    // message below and, if it takes keys, a case in the switch.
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
    // Each case asks for its own keys and no others, which is what makes a key of another task an
    // error at done.
    switch (a.kind) {
        case K::Sticks: {
            static const char* names[6] = {"throttle", "roll", "pitch", "yaw", "gear", "flap"};
            bool any = false;
            for (int ch = 0; ch < 6; ++ch) {
                // Peeked at without marking, because the node's type decides whether get or number
                // will read it. Channels not named stay as PilotAction made them.
                const toml::node* n = k.node(names[ch]);
                if (!n) continue;
                any = true;
                if (auto word = n->value<std::string>()) {
                    std::string w;
                    // The text is already in word; this second read is what marks the key as used.
                    k.get(names[ch], w);
                    // A word counts on its own channel alone: gear = "kill" gives the
                    // calibration's gearKill, while gear = "auto" or throttle = "kill" ends in the
                    // error.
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
                    // Anything that is not a text lands here, so throttle = true is reported as
                    // not being a number. The bound is the channel's own row, 0 to 300000 counts.
                    double v = 0;
                    k.number(names[ch], v);
                    a.channels[ch] = v;
                }
            }
            // A sticks action that moves nothing is treated as a mistake in the file.
            if (!any)
                k.failAt("task",
                         "sticks needs at least one of throttle, roll, pitch, yaw, gear, flap");
            break;
        }
        // All three keys are required. The target has one row, pilot.action.to, whichever channel
        // is named, and a duration of 0 is allowed.
        case K::Ramp: {
            std::string channel;
            if (!k.get("channel", channel)) k.failAt("channel", "is missing");
            a.channel = channelNamed(k, "channel", channel);
            if (!k.number("to", a.to)) k.failAt("to", "is missing (counts)");
            if (!k.number("duration", a.duration)) k.failAt("duration", "is missing (s)");
            break;
        }
        // The two tasks share one required key, with a range that goes below zero, -100 to 1000 m.
        case K::TakeOff:
        case K::HoldAltitude:
            if (!k.number("altitude", a.altitude)) k.failAt("altitude", "is missing (m)");
            break;
        case K::HoldPosition: {
            // Has no starting value, and is read only after number has returned true and filled
            // it. Either coordinate may be left out, and the action then keeps what it was built
            // with.
            double v;
            if (k.number("north", v)) a.north = v;
            if (k.number("east", v)) a.east = v;
            break;
        }
        case K::HoldHeading: {
            double deg;
            // Stored in radians: heading_deg = 90 becomes about 1.571. Leaving the key out is
            // accepted.
            if (k.number("heading_deg", deg)) a.heading = deg * M_PI / 180;
            break;
        }
        case K::Automatic:
            // The word is compared only when the key is present; without it the action's default
            // stands.
            if (k.get("steady", a.steady) && a.steady != "average" && a.steady != "current" &&
                a.steady != "center")
                k.failAt("steady", "must be \"average\", \"current\" or \"center\"");
            break;
        // The tasks release, manual, land and kill take nothing beyond at and task.
        default:
            break;
    }
    k.done();
    return a;
}

// Takes the whole world configuration because it fills two parts of it, the skill and the action
// list, and reads a third, the stick calibration.
void readPilot(Keys k, world::WorldConfig& w) {
    world::PilotSkill& s = w.skill;
    k.number("reaction_s", s.reactionTime);
    k.number("update_s", s.updatePeriod);
    k.number("altitude_kp", s.altitudeKp);
    k.number("altitude_ki", s.altitudeKi);
    k.number("altitude_kd", s.altitudeKd);
    k.number("takeoff_throttle", s.takeoffThrottle);
    k.number("takeoff_brisk_s", s.takeoffBrisk);
    k.number("spool_rate", s.spoolRate);
    k.number("climb_rate", s.climbRate);
    k.number("descent_rate", s.descentRate);
    k.number("position_kp", s.positionKp);
    k.number("position_kd", s.positionKd);
    k.number("position_ki", s.positionKi);
    // One variable serves all the angles below, reloaded from the field before each read. As
    // elsewhere, the range check is in degrees and the stored value in radians: max_tilt_deg = 20
    // becomes about 0.349.
    double deg = s.maxTilt * 180 / M_PI;
    if (k.number("max_tilt_deg", deg)) s.maxTilt = deg * M_PI / 180;
    k.number("heading_kp", s.headingKp);
    deg = s.maxYawRate * 180 / M_PI;
    if (k.number("max_yaw_rate_dps", deg)) s.maxYawRate = deg * M_PI / 180;
    deg = s.fullStickRoll * 180 / M_PI;
    if (k.number("full_stick_roll_deg", deg)) s.fullStickRoll = deg * M_PI / 180;
    deg = s.fullStickPitch * 180 / M_PI;
    if (k.number("full_stick_pitch_deg", deg)) s.fullStickPitch = deg * M_PI / 180;
    deg = s.fullStickYawRate * 180 / M_PI;
    if (k.number("full_stick_yaw_rate_dps", deg)) s.fullStickYawRate = deg * M_PI / 180;
    k.number("trim_window_s", s.trimWindow);
    // Actions are appended in the order of the file, whatever their times.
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
    // An empty name joined to the scenario's folder would name the folder itself, so it is refused
    // with a clearer message.
    if (name.empty()) k.failAt("script", "is empty (a quad-gs script file)");
    std::filesystem::path path(name);
    // With the scenario at flights/hover.toml, script = "climb.txt" means flights/climb.txt. A
    // scenario name without a folder has an empty parent, which leaves the path relative to the
    // working directory.
    if (path.is_relative()) path = std::filesystem::path(sourceName).parent_path() / path;
    std::ifstream f(path, std::ios::binary);
    if (!f) k.failAt("script", "names " + path.string() + ", which cannot be read");
    std::ostringstream text;
    text << f.rdbuf();
    ground::Script s = ground::parseScript(text.str(), path.string());
    // All the script's errors go into one message, each on its own line, so the user sees them
    // together. The position in front is that of the script key in the scenario.
    if (!s.errors.empty()) {
        std::string all = where(*k.node("script")) + ": the script " + path.string() + " has errors:";
        for (const std::string& e : s.errors) all += "\n  " + e;
        throw ScenarioError(all);
    }
    // Stores the resolved path, not the text from the file, along with the entries already parsed
    // from it.
    g.script = path.string();
    g.scriptEntries = std::move(s.entries);
}

void readGround(Keys k, const std::string& sourceName, GroundStationConfig& g) {
    k.number("update_rate_hz", g.updateRate);
    k.number("stale_after_s", g.staleAfter);
    // Passed by reference, so that "script" is marked in this same object; on a copy the mark
    // would be lost and done below would call the key unknown.
    readScript(k, sourceName, g);
    if (const toml::array* commands = k.tables("command")) {
        for (const toml::node& n : *commands) {
            Keys c(*n.as_table(), "ground_station.command");
            GroundCommand cmd;
            if (!c.number("at", cmd.at)) c.failAt("at", "is missing (s)");
            // A missing name and an empty one get the same error.
            if (!c.get("command", cmd.command) || cmd.command.empty())
                c.failAt("command", "is missing (a command name)");
            // Filled only if the key is present, so a command without a value differs from one
            // with 0. A value of 1e39 is refused, being beyond a 32-bit float.
            double v;
            if (c.number("value", v)) cmd.value = v;
            std::string text;
            if (c.get("text", text)) cmd.text = text;
            std::int64_t id = 0;
            // Compared while still 64 bits wide, so the narrowing below can't turn a huge number
            // into one that looks valid. Without the key the id is 0.
            if (c.get("id", id) && (id < 0 || id > 65535)) c.failAt("id", "must be 0 to 65535");
            cmd.id = static_cast<int>(id);
            c.done();
            g.commands.push_back(cmd);
        }
    }
    k.done();
}

// Loss and flip rates per direction, each a probability from 0 to 1. They are separate from the
// timed windows that readFault builds.
void readLink(Keys k, FaultConfig& f) {
    k.number("uplink_byte_loss", f.uplink.byteLoss);
    k.number("uplink_bit_flip", f.uplink.bitFlip);
    k.number("downlink_byte_loss", f.downlink.byteLoss);
    k.number("downlink_bit_flip", f.downlink.bitFlip);
    k.done();
}

// Follows readAction: the kind decides which further keys are legal. It returns one window, which
// fromTable appends to the list.
FaultWindow readFault(Keys k) {
    using K = FaultWindow::Kind;
    static const std::pair<const char*, K> kinds[] = {{"uplink", K::Uplink},
                                                      {"downlink", K::Downlink},
                                                      {"i2c_clock_stuck", K::I2cClockStuck},
                                                      {"i2c_arbitration_lost", K::I2cArbitrationLost},
                                                      {"imu_silent", K::ImuSilent},
                                                      {"heap_failure", K::HeapFailure}};
    FaultWindow w;
    std::string kind;
    if (!k.get("kind", kind)) k.failAt("kind", "is missing");
    bool found = false;
    for (const auto& [n, value] : kinds) {
        if (kind == n) {
            w.kind = value;
            found = true;
        }
    }
    if (!found)
        k.failAt("kind",
                 "must be one of uplink, downlink, i2c_clock_stuck, i2c_arbitration_lost, "
                 "imu_silent, heap_failure");
    if (!k.number("start", w.start)) k.failAt("start", "is missing (s)");
    if (!k.number("duration", w.duration)) k.failAt("duration", "is missing (s)");
    // The two link kinds alone have rates and noise; all of these are optional, unlike the start
    // and duration.
    if (w.kind == K::Uplink || w.kind == K::Downlink) {
        k.number("byte_loss", w.rates.byteLoss);
        k.number("bit_flip", w.rates.bitFlip);
        k.get("noise", w.noise);
    }
    k.done();  // byte_loss and the like on a board fault are unknown keys there
    return w;
}

// Starts from a Scenario full of defaults and lets each section present in the file change its
// part, so an empty file gives a default scenario. An error anywhere throws, and no partial
// scenario is returned.
Scenario fromTable(const toml::table& root, const std::string& sourceName) {
    Scenario s;
    s.file = sourceName;
    // Has to be the same text as Keys::kTop, or top-level keys would be given a prefix.
    Keys k(root, "the scenario");
    k.get("name", s.name);
    k.get("description", s.description);
    k.number("end_time", s.endTime);
    std::int64_t seed;
    if (k.get("seed", seed)) {
        // Refused before the cast, which would turn -1 into the largest 64-bit value. TOML
        // integers are signed, so a file's seed reaches at most half of the unsigned range.
        if (seed < 0) k.failAt("seed", "must be at least 0");
        s.seed = static_cast<std::uint64_t>(seed);
    }
    world::WorldConfig& w = s.world;
    if (const toml::table* t = k.table("airframe")) readAirframe(Keys(*t, "airframe"), w.airframe);
    if (const toml::table* t = k.table("world")) {
        Keys x(*t, "world");
        x.number("gravity", w.gravity);
        x.number("air_density", w.airDensity);
        // step_ms = 0.5 is stored as 0.0005 s; the check applies to the milliseconds, 0.05 to 1.
        double ms = w.step * 1e3;
        if (x.number("step_ms", ms)) w.step = ms * 1e-3;
        x.number("truth_rate_hz", w.truthRate);
        x.number("start_north", w.startNorth);
        x.number("start_east", w.startEast);
        // The 0 is a placeholder that is never stored: the default heading stays unless the key is
        // present.
        double deg = 0;
        if (x.number("start_heading_deg", deg)) w.startHeading = deg * M_PI / 180;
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
    if (const toml::table* t = k.table("link")) readLink(Keys(*t, "link"), s.faults);
    if (const toml::array* faults = k.tables("fault")) {
        for (const toml::node& n : *faults)
            s.faults.windows.push_back(readFault(Keys(*n.as_table(), "fault")));
    }
    // At this level a leftover is a misspelt section or key, such as [winds], which no reader
    // above would have noticed.
    k.done();
    return s;
}

}  // namespace

// Callers have one exception type to handle: TOML syntax errors are rewritten as ScenarioError in
// the same file:line:column form, and those thrown by the readers pass through. sourceName is more
// than a label, since a relative script path is resolved against its folder.
Scenario parseScenario(std::string_view text, const std::string& sourceName) {
    try {
        // The tree lives only until this function returns, so nothing in the Scenario may point
        // into it.
        const toml::table root = toml::parse(text, sourceName);
        return fromTable(root, sourceName);
    } catch (const toml::parse_error& e) {
        std::ostringstream o;
        o << sourceName << ":" << e.source().begin.line << ":" << e.source().begin.column << ": "
          << e.description();
        throw ScenarioError(o.str());
    }
}

// Reads the whole file before parsing and passes the path on as the source name, for the messages
// and for finding the script. A file that can't be opened is also a ScenarioError, without a line
// number.
Scenario loadScenario(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw ScenarioError(path + ": cannot read the scenario file");
    std::ostringstream text;
    text << f.rdbuf();
    return parseScenario(text.str(), path);
}

}  // namespace sim::scenario
