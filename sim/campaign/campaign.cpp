// The campaign loader and the deterministic drawing of its flights.
#include "sim/campaign/campaign.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "sim/scenario/scenario.h"

namespace sim::campaign {

namespace {

// Caps flights, repeat, the values of one range and the size of a grid. The error messages spell
// out 100000 themselves, so they must change along with it. Sizes are compared with it as doubles
// before they are cast to int.
constexpr int kMaxFlights = 100000;

// Gives "file:line:column", or "line:column" when the parser was given no source name.
std::string where(const toml::source_region& s) {
    std::ostringstream o;
    if (s.path) o << *s.path << ":";
    o << s.begin.line << ":" << s.begin.column;
    return o.str();
}

// Being noreturn, it lets callers test a value with `if (!v || ...) fail(...)` and dereference it
// on the next line.
[[noreturn]] void fail(const toml::node& n, const std::string& what) {
    throw CampaignError(where(n.source()) + ": " + what);
}

// Binary mode keeps the bytes as they are on disk, so the fingerprint and the parser work on the
// same text. `what` only words the error.
std::string readFile(const std::string& path, const std::string& what) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw CampaignError(path + ": cannot read the " + what);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each byte is xored in, then the state is multiplied modulo 2^64. Passing an earlier result as
// `h` continues that hash, so fnv1a(b, fnv1a(a)) equals the hash of a followed by b. Changing
// either constant changes every fingerprint, and campaign folders already drawn would no longer
// match their campaign.
std::uint64_t fnv1a(std::string_view s, std::uint64_t h = 1469598103934665603ull) {
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// SplitMix64: small, fast, and the same on every machine and compiler.
class Rng {
  public:
    explicit Rng(std::uint64_t seed) : s_(seed) {}
    std::uint64_t next() {
        // The state only steps by a constant; the mixing below works on a copy. A seed of 0
        // therefore needs no special case.
        std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Dropping 11 bits leaves 53, which a double holds exactly, so the largest result is (2^53 -
    // 1) / 2^53 and never rounds up to 1.
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }  // [0, 1)
    double normal() {  // Box-Muller, from two uniforms in (0, 1]
        // uniform() can return 0 but not 1; the subtraction turns that round, so log() never sees
        // 0. With u1 = 1 the result is simply 0.
        const double u1 = 1.0 - uniform();
        const double u2 = uniform();
        // The matching sine value is not kept, so each call uses exactly two steps of the
        // generator and leaves no state besides s_.
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
    }

  private:
    std::uint64_t s_;
};

// Takes a TOML integer or float and gives nothing for a missing node or another type. The exact
// reads keep texts and booleans from being converted to numbers.
std::optional<double> number(const toml::node* n) {
    if (!n) return std::nullopt;
    if (auto i = n->value_exact<std::int64_t>()) return static_cast<double>(*i);
    if (auto d = n->value_exact<double>()) return *d;
    return std::nullopt;
}

// TOML has inf and nan as float literals, hence the finite check. Callers can then compare the
// result without thinking about NaN.
double requireNumber(const toml::node& n, const std::string& what) {
    auto v = number(&n);
    if (!v || !std::isfinite(*v)) fail(n, what + " must be a finite number");
    return *v;
}

// A table whose keys are taken one by one; a key left over is an error.
class Keys {
  public:
    Keys(const toml::table& t, std::string name) : t_(t), name_(std::move(name)) {}
    // Marks the key as known even if its value later turns out to be bad. A missing key gives
    // null, and the caller decides whether that is an error.
    const toml::node* take(std::string_view key) {
        const toml::node* n = t_.get(key);
        if (n) used_.insert(std::string(key));
        return n;
    }
    // Call it after the last take(): a key not taken by then is reported as unknown, at its own
    // position in the file. An empty name_ stands for the top level of the file and leaves out the
    // "in ..." part.
    void done() const {
        for (const auto& [k, v] : t_)
            if (!used_.count(std::string(k.str())))
                throw CampaignError(where(k.source()) + ": unknown key '" + std::string(k.str()) +
                                    "'" + (name_.empty() ? "" : " in " + name_));
    }

  private:
    // A reference, so the table must outlive this object.
    const toml::table& t_;
    std::string name_;
    std::set<std::string> used_;
};

// Turns "wind.gust[0].east" into "wind.gust.east", the form drawFlight looks for in the scenario
// loader's messages.
std::string stripIndices(std::string_view key) {
    std::string out;
    bool inIndex = false;
    for (char c : key) {
        if (c == '[') inIndex = true;
        if (!inIndex) out += c;
        if (c == ']') inIndex = false;
    }
    return out;
}

// One dotted part of a key path. With an index, `name` is the array and `index` the element in it;
// without one, `name` is a plain key.
struct Segment {
    std::string name;
    std::optional<std::size_t> index;
};

// Splits at every dot, so a key that itself contains a dot cannot be addressed.
// "wind.gust[0].east" gives wind, gust with index 0, and east. Throws CampaignError without a file
// position; callers add one.
std::vector<Segment> splitPath(std::string_view path) {
    std::vector<Segment> out;
    std::size_t i = 0;
    // The <= lets an empty last part be seen: "a." has size 2, the second round starts at i = 2,
    // finds an empty name and is refused. An empty path is refused the same way.
    while (i <= path.size()) {
        std::size_t end = path.find('.', i);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(i, end - i);
        Segment s;
        const std::size_t open = part.find('[');
        s.name = std::string(part.substr(0, open));
        if (open != std::string_view::npos) {
            const std::size_t close = part.find(']', open);
            // The bracket must close at the very end of the part. This refuses "a[1", "a[1]b" and
            // also "a[1][2]", so an array within an array cannot be addressed.
            if (close != part.size() - 1) throw CampaignError("bad key path '" + std::string(path) + "'");
            const std::string digits(part.substr(open + 1, close - open - 1));
            if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
                throw CampaignError("bad index in key path '" + std::string(path) + "'");
            s.index = std::stoul(digits);
        }
        if (s.name.empty()) throw CampaignError("bad key path '" + std::string(path) + "'");
        out.push_back(std::move(s));
        i = end + 1;
    }
    return out;
}

// Reads one [[vary]] table. Each kind of variation is looked for in turn and counted, and only at
// the end is the count checked, so a fault inside one kind is reported before a wrong number of
// kinds.
Parameter readParameter(const toml::table& t) {
    Keys k(t, "vary");
    Parameter p;
    p.where = where(t.source());
    const toml::node* key = k.take("key");
    if (!key || !key->is_string()) throw CampaignError(p.where + ": vary needs a key (a text, e.g. \"airframe.mass\")");
    p.key = *key->value<std::string>();
    try {
        // The result is dropped; the call only checks the syntax, so a bad path fails on loading,
        // at the key's position. Whether the path fits the base scenario shows only when setPath
        // applies it.
        splitPath(p.key);
    } catch (const CampaignError& e) {
        fail(*key, e.what());
    }
    // Must end at exactly 1. With more than one kind given, p.kind and the values would be a mix
    // of them, so nothing may use p before that check.
    int kinds = 0;
    if (const toml::node* n = k.take("values")) {
        ++kinds;
        p.kind = Parameter::Kind::List;
        const toml::array* a = n->as_array();
        if (!a || a->empty()) fail(*n, "vary.values must be a non-empty array of numbers");
        for (const toml::node& v : *a) {
            // Only checks the value. The node itself is stored, not the double, so an integer
            // stays an integer in the flight's scenario. `p` owns its nodes because the parsed
            // campaign table is gone once parseCampaign returns.
            requireNumber(v, "each of vary.values");
            p.values.push_back(toml::impl::make_node(v));
        }
    }
    if (const toml::node* n = k.take("range")) {
        ++kinds;
        p.kind = Parameter::Kind::Range;
        const toml::array* a = n->as_array();
        if (!a || a->size() != 3) fail(*n, "vary.range must be [from, to, step]");
        const double from = requireNumber((*a)[0], "range's from");
        const double to = requireNumber((*a)[1], "range's to");
        const double step = requireNumber((*a)[2], "range's step");
        if (!(step > 0) || to < from) fail(*n, "vary.range needs a step above 0 and to >= from");
        // Only if all three are integers are the values integers too; [0, 10, 2.5] gives floats
        // throughout.
        const bool ints = (*a)[0].is_integer() && (*a)[1].is_integer() && (*a)[2].is_integer();
        // Both ends count, and the small addition makes up for rounding: for [0, 0.3, 0.1] the
        // quotient is 2.9999999999999996, which floor alone would make 2; here it gives 3, plus 1
        // is 4 values. If the step does not meet the end, the range stops before it: [1, 10, 4]
        // gives 1, 5, 9.
        const double count = std::floor((to - from) / step + 1e-9) + 1;
        // Tested while still a double, since a tiny step could give a count too large for int.
        if (count > kMaxFlights) fail(*n, "vary.range has more than 100000 values");
        for (int i = 0; i < static_cast<int>(count); ++i) {
            if (ints) {
                p.values.push_back(std::unique_ptr<toml::node>(new toml::value<std::int64_t>(
                    static_cast<std::int64_t>(from) + i * static_cast<std::int64_t>(step))));
            } else {
                // Twelve significant digits: 0.1 steps give 0.3, not 0.30000000000000004.
                char buf[32];
                std::snprintf(buf, sizeof buf, "%.12g", from + i * step);
                p.values.push_back(std::unique_ptr<toml::node>(new toml::value<double>(std::strtod(buf, nullptr))));
            }
        }
    }
    // Reads the optional limits shared by normal and lognormal. Either may be given alone; with
    // both, max must be strictly above min. Call it before the table's done(), or min and max
    // would count as unknown keys.
    auto bounds = [&](Keys& d, const std::string& what) {
        if (const toml::node* n = d.take("min")) p.lo = requireNumber(*n, what + ".min");
        if (const toml::node* n = d.take("max")) p.hi = requireNumber(*n, what + ".max");
        if (p.lo && p.hi && *p.hi <= *p.lo) throw CampaignError(p.where + ": " + what + ".max must be above its min");
    };
    if (const toml::node* n = k.take("uniform")) {
        // Uniform stores its limits in a and b and leaves lo and hi empty, so its draws are not
        // tested again against limits.
        ++kinds;
        p.kind = Parameter::Kind::Uniform;
        const toml::array* a = n->as_array();
        if (!a || a->size() != 2) fail(*n, "vary.uniform must be [min, max]");
        p.a = requireNumber((*a)[0], "uniform's min");
        p.b = requireNumber((*a)[1], "uniform's max");
        if (!(p.b > p.a)) fail(*n, "vary.uniform's max must be above its min");
    }
    if (const toml::node* n = k.take("normal")) {
        ++kinds;
        p.kind = Parameter::Kind::Normal;
        const toml::table* d = n->as_table();
        if (!d) fail(*n, "vary.normal must be a table { mean = ..., sd = ..., min = ..., max = ... }");
        Keys dk(*d, "vary.normal");
        const toml::node* mean = dk.take("mean");
        const toml::node* sd = dk.take("sd");
        if (!mean || !sd) fail(*n, "vary.normal needs mean and sd");
        p.a = requireNumber(*mean, "normal.mean");
        p.b = requireNumber(*sd, "normal.sd");
        if (!(p.b > 0)) fail(*sd, "normal.sd must be above 0");
        bounds(dk, "normal");
        dk.done();
    }
    if (const toml::node* n = k.take("lognormal")) {
        ++kinds;
        p.kind = Parameter::Kind::LogNormal;
        const toml::table* d = n->as_table();
        if (!d) fail(*n, "vary.lognormal must be a table { median = ..., sigma = ..., min = ..., max = ... }");
        Keys dk(*d, "vary.lognormal");
        const toml::node* median = dk.take("median");
        const toml::node* sigma = dk.take("sigma");
        if (!median || !sigma) fail(*n, "vary.lognormal needs median and sigma");
        p.a = requireNumber(*median, "lognormal.median");
        p.b = requireNumber(*sigma, "lognormal.sigma");
        // The draw is median * exp(sigma * normal), so the median is a plain factor and must be
        // positive for the values to be.
        if (!(p.a > 0)) fail(*median, "lognormal.median must be above 0");
        if (!(p.b > 0)) fail(*sigma, "lognormal.sigma must be above 0");
        bounds(dk, "lognormal");
        dk.done();
    }
    // Takes effect in drawFlight's distribution branch, where it rounds the draw and writes it as
    // a TOML integer.
    if (const toml::node* n = k.take("integer")) {
        if (!n->is_boolean()) fail(*n, "vary.integer must be true or false");
        p.integer = *n->value<bool>();
    }
    if (kinds != 1)
        throw CampaignError(p.where + ": vary '" + p.key +
                            "' needs exactly one of values, range, uniform, normal, lognormal");
    k.done();
    return p;
}

// Reads one [[criterion]] table. A criterion is either a range check, with min, max or both, or a
// true/false check with equals. The figure's name is not checked against any list here.
Criterion readCriterion(const toml::table& t) {
    Keys k(t, "criterion");
    Criterion c;
    c.where = where(t.source());
    const toml::node* figure = k.take("figure");
    if (!figure || !figure->is_string()) throw CampaignError(c.where + ": criterion needs a figure (a text)");
    c.figure = *figure->value<std::string>();
    // The default label, set first so that a given name can replace it and the later messages have
    // one to print.
    c.name = c.figure;
    if (const toml::node* n = k.take("name")) {
        if (!n->is_string()) fail(*n, "criterion.name must be a text");
        c.name = *n->value<std::string>();
    }
    if (const toml::node* n = k.take("min")) c.min = requireNumber(*n, "criterion.min");
    if (const toml::node* n = k.take("max")) c.max = requireNumber(*n, "criterion.max");
    if (const toml::node* n = k.take("equals")) {
        if (!n->is_boolean()) fail(*n, "criterion.equals must be true or false");
        c.equals = *n->value<bool>();
    }
    if (!c.min && !c.max && !c.equals)
        throw CampaignError(c.where + ": criterion '" + c.name + "' needs min, max or equals");
    if (c.equals && (c.min || c.max))
        throw CampaignError(c.where + ": criterion '" + c.name + "' takes equals or min/max, not both");
    k.done();
    return c;
}

// Used for both the fingerprint and the drawing, so a missing base scenario gives the same error
// in both.
std::string baseText(const Campaign& c) {
    return readFile(c.baseScenario, "base scenario");
}

}  // namespace

// Walks down from the root one segment at a time, with `t` as the table reached so far. For
// "wind.gust[0].east" it goes to the table wind, then to element 0 of its array gust, and sets
// east there.
void setPath(toml::table& root, std::string_view path, const toml::node& value) {
    const std::vector<Segment> segs = splitPath(path);
    toml::table* t = &root;
    for (std::size_t i = 0; i < segs.size(); ++i) {
        const Segment& s = segs[i];
        const bool last = i + 1 == segs.size();
        toml::node* n = t->get(s.name);
        if (s.index) {
            toml::array* a = n ? n->as_array() : nullptr;
            // Arrays are never created or extended, since the elements in between would have no
            // content. A missing key, a key that is no array and an index past the end all end
            // here.
            if (!a || *s.index >= a->size())
                throw CampaignError("the base scenario has no " + std::string(path.substr(0, path.find(']') + 1)) +
                                    " (give the whole array or table there first)");
            if (last) {
                a->replace(a->cbegin() + static_cast<std::ptrdiff_t>(*s.index), value);
                return;
            }
            t = a->get(*s.index)->as_table();
            if (!t) throw CampaignError("'" + s.name + "[" + std::to_string(*s.index) + "]' is not a table in the base scenario");
            continue;
        }
        if (last) {
            // Replaces whatever was there, whatever its type, or adds the key. Type and name are
            // checked later, when drawFlight gives the whole text to the scenario loader.
            t->insert_or_assign(s.name, value);
            return;
        }
        // Only a missing key gets a new table; a key that holds something other than a table is
        // refused below and not overwritten.
        if (!n) n = &t->insert_or_assign(s.name, toml::table{}).first->second;
        t = n->as_table();
        if (!t) throw CampaignError("'" + s.name + "' is not a table in the base scenario");
    }
}

// Besides `text` it reads the base scenario from disk, for the fingerprint. `sourceName` gives the
// positions in messages and the folder that a relative scenario path starts from.
Campaign parseCampaign(std::string_view text, const std::string& sourceName) {
    toml::table root;
    try {
        root = toml::parse(text, sourceName);
    } catch (const toml::parse_error& e) {
        throw CampaignError(where(e.source()) + ": " + std::string(e.description()));
    }
    Campaign c;
    c.file = sourceName;
    Keys k(root, "");
    // Reads a top-level text; an optional one that is missing leaves `out` as it was.
    auto text_ = [&](std::string_view key, std::string& out, bool required) {
        const toml::node* n = k.take(key);
        if (!n) {
            if (required) throw CampaignError(sourceName + ": the campaign needs " + std::string(key));
            return;
        }
        if (!n->is_string()) fail(*n, std::string(key) + " must be a text");
        out = *n->value<std::string>();
    };
    text_("name", c.name, true);
    text_("description", c.description, false);
    std::string scenario;
    text_("scenario", scenario, true);
    const std::filesystem::path dir = std::filesystem::path(sourceName).parent_path();
    // Relative to the campaign file, not to the working directory: "../base.toml" in
    // "campaigns/wind.toml" becomes "base.toml".
    c.baseScenario = std::filesystem::path(scenario).is_absolute() ? scenario : (dir / scenario).lexically_normal().string();
    if (const toml::node* n = k.take("seed")) {
        // The exact read refuses 5.0 as well as texts. TOML integers are signed 64-bit, so after
        // the test for negatives the cast keeps the value.
        auto v = n->value_exact<std::int64_t>();
        if (!v || *v < 0) fail(*n, "seed must be a whole number of at least 0");
        c.seed = static_cast<std::uint64_t>(*v);
    }
    // The pointer is kept because the grid checks below must know whether the key was given at
    // all, which c.flights cannot tell them. The same goes for repeat.
    const toml::node* flights = k.take("flights");
    if (flights) {
        auto v = flights->value_exact<std::int64_t>();
        if (!v || *v < 1 || *v > kMaxFlights) fail(*flights, "flights must be a whole number from 1 to 100000");
        c.flights = static_cast<int>(*v);
    }
    if (const toml::node* n = k.take("grid")) {
        if (!n->is_boolean()) fail(*n, "grid must be true or false");
        c.grid = *n->value<bool>();
    }
    const toml::node* repeat = k.take("repeat");
    if (repeat) {
        auto v = repeat->value_exact<std::int64_t>();
        if (!v || *v < 1 || *v > kMaxFlights) fail(*repeat, "repeat must be a whole number from 1 to 100000");
        c.repeat = static_cast<int>(*v);
    }
    if (const toml::node* n = k.take("timeout_s")) {
        c.timeoutSeconds = requireNumber(*n, "timeout_s");
        if (!(c.timeoutSeconds > 0) || c.timeoutSeconds > 86400) fail(*n, "timeout_s must be above 0 and at most 86400");
    }
    if (const toml::node* n = k.take("keep")) {
        const toml::array* a = n->as_array();
        if (!a) fail(*n, "keep must be an array of flight numbers");
        for (const toml::node& v : *a) {
            auto i = v.value_exact<std::int64_t>();
            if (!i || *i < 0) fail(v, "keep must hold flight numbers (0, 1, ...)");
            c.keep.push_back(static_cast<int>(*i));
        }
    }
    if (const toml::node* n = k.take("set")) {
        const toml::table* t = n->as_table();
        if (!t) fail(*n, "set must be a table of scenario keys and values");
        // Only the direct keys of [set] are read, each as a path, so a path with dots must be a
        // quoted key: "wind.speed" = 5. Unquoted, TOML reads wind.speed as a table wind holding
        // speed, and setPath would then replace the whole wind table of the base scenario.
        for (const auto& [key, value] : *t) {
            try {
                splitPath(key.str());
            } catch (const CampaignError& e) {
                throw CampaignError(where(key.source()) + ": " + e.what());
            }
            c.fixed.emplace_back(std::string(key.str()), toml::impl::make_node(value));
        }
    }
    if (const toml::node* n = k.take("vary")) {
        const toml::array* a = n->as_array();
        // is_array_of_tables() is what makes the unchecked as_table() below valid.
        if (!a || !a->is_array_of_tables()) fail(*n, "vary must be an array of tables ([[vary]])");
        for (const toml::node& t : *a) c.parameters.push_back(readParameter(*t.as_table()));
    }
    if (const toml::node* n = k.take("criterion")) {
        const toml::array* a = n->as_array();
        if (!a || !a->is_array_of_tables()) fail(*n, "criterion must be an array of tables ([[criterion]])");
        for (const toml::node& t : *a) c.criteria.push_back(readCriterion(*t.as_table()));
    }
    k.done();

    // Of two entries with the same key the later one would overwrite the earlier in every flight.
    std::set<std::string> keys;
    for (const Parameter& p : c.parameters)
        if (!keys.insert(p.key).second) throw CampaignError(p.where + ": '" + p.key + "' is varied twice");
    if (c.grid) {
        if (flights) fail(*flights, "a grid campaign takes repeat, not flights (its size is the grid's)");
        // A double, so that a product of many long lists cannot overflow before it is compared
        // with the limit. Distributions do not add to the size: with repeat = 2, lists of 2 and 3
        // values and one normal, the grid has 2 * 2 * 3 = 12 flights.
        double size = c.repeat;
        bool any = false;
        for (const Parameter& p : c.parameters)
            if (!p.isDistribution()) {
                size *= static_cast<double>(p.values.size());
                any = true;
            }
        if (!any) throw CampaignError(sourceName + ": a grid needs at least one vary with values or range");
        if (size > kMaxFlights) throw CampaignError(sourceName + ": the grid has more than 100000 flights");
        c.flights = static_cast<int>(size);
    } else {
        if (repeat) fail(*repeat, "repeat belongs to a grid campaign (grid = true)");
        if (!flights) throw CampaignError(sourceName + ": the campaign needs flights (or grid = true)");
    }
    // Has to come after the grid's size is known, since c.flights is only final here.
    for (int i : c.keep)
        if (i >= c.flights)
            throw CampaignError(sourceName + ": keep names flight " + std::to_string(i) + " of " +
                                std::to_string(c.flights));
    // Covers the two texts and nothing else. Even a changed comment or space gives a new
    // fingerprint.
    c.fingerprint = fnv1a(baseText(c), fnv1a(text));
    return c;
}

// The path doubles as the source name, so messages and the relative scenario path refer to the
// real file.
Campaign loadCampaign(const std::string& path) {
    return parseCampaign(readFile(path, "campaign file"), path);
}

// Builds the scenario in a fixed order: base scenario, [set], the varied parameters, then seed and
// name. Later steps overwrite earlier ones, so a vary wins over a [set] of the same key. The
// result is checked by the scenario loader before it is returned.
Flight drawFlight(const Campaign& c, int index, const std::string& scenarioName) {
    if (index < 0 || index >= c.flights) throw CampaignError("no flight " + std::to_string(index));
    Flight f;
    f.index = index;
    // Each flight has its own generator, made from the campaign seed and the index alone, so
    // flight 7 can be drawn without flights 0 to 6. The + 1 keeps index 0 from contributing
    // nothing.
    Rng rng(c.seed * 0x9E3779B97F4A7C15ull ^ (static_cast<std::uint64_t>(index) + 1) * 0xD1B54A32D192ED03ull);
    // Taken before any parameter. The order of draws is part of the result: moving this line, or
    // reordering the [[vary]] entries, changes the values of existing campaigns.
    f.seed = rng.next() >> 33;  // 31 bits: short enough to type in a replay

    // Read and parsed afresh for each flight, so nothing one flight sets can reach the next.
    const std::string base = baseText(c);
    toml::table t;
    try {
        t = toml::parse(base, c.baseScenario);
    } catch (const toml::parse_error& e) {
        throw CampaignError(where(e.source()) + ": " + std::string(e.description()));
    }
    // Adds where the key was given: the entry's position for a vary, only the campaign file for
    // [set].
    auto set = [&](const std::string& key, const toml::node& value, const std::string& whereFrom) {
        try {
            setPath(t, key, value);
        } catch (const CampaignError& e) {
            throw CampaignError(whereFrom + ": " + key + ": " + e.what());
        }
    };
    for (const auto& [key, value] : c.fixed) set(key, *value, c.file);

    // Flights that repeat a grid point are neighbours. With lists of 2 and 3 values and repeat =
    // 2, flight 9 is point 9 / 2 = 4; the last list takes 4 % 3 = 1 and passes on 4 / 3 = 1, and
    // the first takes 1 % 2 = 1. Repeats share their list values but not their seed or
    // distribution draws.
    int point = index / c.repeat;  // grid point; the list parameters' digits, last one fastest
    std::vector<std::size_t> gridChoice(c.parameters.size(), 0);
    if (c.grid)
        for (std::size_t i = c.parameters.size(); i-- > 0;) {
            const Parameter& p = c.parameters[i];
            if (p.isDistribution()) continue;
            gridChoice[i] = static_cast<std::size_t>(point) % p.values.size();
            point /= static_cast<int>(p.values.size());
        }
    bool seedVaried = false;
    for (std::size_t i = 0; i < c.parameters.size(); ++i) {
        const Parameter& p = c.parameters[i];
        if (p.key == "seed") seedVaried = true;
        if (!p.isDistribution()) {
            // A grid choice takes no step of the generator; a random one takes one.
            const std::size_t pick = c.grid ? gridChoice[i] : rng.next() % p.values.size();
            set(p.key, *p.values[pick], p.where);
            continue;
        }
        double v = 0;
        // Draws again until the value lies within the limits, and gives up after 10000 tries so
        // that limits far out in the tail end in an error and not in an endless loop. Uniform has
        // no lo or hi and passes at the first try.
        for (int tries = 0;; ++tries) {
            if (tries == 10000)
                throw CampaignError(p.where + ": vary '" + p.key + "' draws nothing within its min and max");
            switch (p.kind) {
                case Parameter::Kind::Uniform: v = p.a + (p.b - p.a) * rng.uniform(); break;
                case Parameter::Kind::Normal: v = p.a + p.b * rng.normal(); break;
                default: v = p.a * std::exp(p.b * rng.normal()); break;
            }
            // Rounded before the test, so the limits hold for the whole number that is flown: with
            // max = 2.4 a draw of 2.3 becomes 2 and passes, while with max = 2.6 a draw of 2.55
            // becomes 3 and is drawn again.
            if (p.integer) v = std::round(v);
            if ((!p.lo || v >= *p.lo) && (!p.hi || v <= *p.hi)) break;
        }
        if (p.integer)
            set(p.key, toml::value<std::int64_t>(static_cast<std::int64_t>(v)), p.where);
        else
            set(p.key, toml::value<double>(v), p.where);
    }
    // The drawn seed replaces one from the base scenario, or all flights would share it. A seed
    // that is itself varied is left alone.
    if (!seedVaried) t.insert_or_assign("seed", static_cast<std::int64_t>(f.seed));
    const std::string baseName = t["name"].value_or(std::string(c.name));
    t.insert_or_assign("name", baseName + " (" + c.name + " #" + std::to_string(index) + ")");

    std::ostringstream out;
    out << "# Flight " << index << " of campaign '" << c.name << "' (" << c.file << "), drawn from "
        << c.baseScenario << "\n";
    out << toml::toml_formatter(t) << "\n";
    f.scenarioText = out.str();

    try {
        // Checks the very text that will be written. If the loader reports a seed, f.seed takes
        // it, which matters when the seed is varied.
        const scenario::Scenario s = scenario::parseScenario(f.scenarioText, scenarioName);
        if (s.seed) f.seed = *s.seed;
    } catch (const scenario::ScenarioError& e) {
        const std::string msg = e.what();
        // Blames the first parameter whose path occurs in the loader's message, to point at its
        // [[vary]] entry. This depends on the wording of those messages; when nothing matches, the
        // error below names only the file and the flight.
        for (const Parameter& p : c.parameters) {
            // The loader names a key as "a.b must be ..." or "unknown key 'b' in a".
            const std::string path = stripIndices(p.key);
            const std::size_t dot = path.rfind('.');
            // For "wind.gust[0].east" this looks for "unknown key 'east' in wind.gust".
            const std::string unknown = dot == std::string::npos ? "unknown key '" + path + "'"
                                                                 : "unknown key '" + path.substr(dot + 1) + "' in " + path.substr(0, dot);
            if (msg.find(path) != std::string::npos || msg.find(unknown) != std::string::npos)
                throw CampaignError(p.where + ": vary '" + p.key + "' gives flight " + std::to_string(index) +
                                    " a scenario the loader refuses: " + msg);
        }
        throw CampaignError(c.file + ": flight " + std::to_string(index) +
                            " is a scenario the loader refuses: " + msg);
    }
    // Record the values as the flight's file holds them.
    const toml::table flown = toml::parse(f.scenarioText, scenarioName);
    for (const Parameter& p : c.parameters) {
        const toml::node_view<const toml::node> n = flown.at_path(p.key);
        // Integers are widened to double, and a value that cannot be read as a number is recorded
        // as NaN. The entries follow the order of c.parameters.
        f.values.emplace_back(p.key, n.is_integer() ? static_cast<double>(*n.value<std::int64_t>())
                                                    : n.value_or(std::nan("")));
    }
    return f;
}

}  // namespace sim::campaign
