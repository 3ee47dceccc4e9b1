// Checking typed and scripted commands against the aircraft's command table.
#include "ground/gs_input.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace ground {

namespace {

// Turns what an operator types, a scenario's timeline or a script into a ParsedInput that holds an
// aircraft command, a prompt command, the mark of an empty line or an error text. parseInput and
// parseCommand share parse(), which looks for prompt names first and the aircraft's table second,
// then leaves the value to parseAircraftCommand. checkedCommand takes a name and value already
// separated and repeats the same range and text checks through floatProblem and textProblem.
// parseScript strips the time from each line and passes the rest to parseCommand. Nothing is sent
// or remembered here.
struct PromptName {
    std::string_view name;
    PromptCommand command;
    std::string_view help;
};
// parse(), the suggestions in unknownName, completionNames and helpText all walk this table, so a
// new entry shows up in each of them. The list order is the order of the help and of completion.
constexpr PromptName kPromptCommands[] = {
    {"help", PromptCommand::Help, "this list"},
    {"status", PromptCommand::Status, "link, packets, motion capture and commands so far"},
    {"quit", PromptCommand::Quit, "end the session (asks again while the aircraft flies)"},
    {"quit!", PromptCommand::ForceQuit, "end the session at once"},
};

// The station sends these itself: a hand-typed one would be taken by the aircraft as a position
// measurement (every type-4 packet is), which could fly it into the ground.
bool stationOwned(const CommandInfo& c) {
    return c.kind == kind::kUpdate || c.kind == kind::kBeginUpdate;
}

// The casts to unsigned char matter: isspace is undefined for negative values, which a plain char
// holds for bytes from 0x80 up where char is signed. A carriage return counts as space, so lines
// ending in CR LF lose it here.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Splits off the first word; the rest keeps its inner spacing.
std::pair<std::string_view, std::string_view> firstWord(std::string_view s) {
    // "  debug  a  b " gives "debug" and "a  b". Both parts are views into the caller's buffer,
    // and both are empty for a blank line.
    s = trim(s);
    std::size_t end = 0;
    while (end < s.size() && !std::isspace(static_cast<unsigned char>(s[end]))) ++end;
    return {s.substr(0, end), trim(s.substr(end))};
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

const char* takes(DataType t) {
    switch (t) {
        case DataType::Float:
            return "a number";
        case DataType::Int:
            return "a whole number";
        case DataType::String:
            return "text";
    }
    return "?";
}

// Called once an exact lookup has failed, so a match in lower case means that only the capitals
// were wrong: "SetYaw" suggests "setyaw" if the table has it. Names the station keeps for itself
// are left out, because the suggestion would be refused in turn.
std::string unknownName(std::string_view name) {
    std::string msg = "unknown command \"" + std::string(name) + "\"";
    const std::string l = lower(name);
    for (const CommandInfo& c : commands()) {
        if (c.name == l && !stationOwned(c)) return msg + "; did you mean \"" + l + "\"?";
    }
    for (const PromptName& p : kPromptCommands) {
        if (p.name == l) return msg + "; did you mean \"" + l + "\"?";
    }
    return msg + " (type help for the list)";
}

// Succeeds only if the number uses up the whole text, so "12x" fails, and so does "1.5" when T is
// an integer. from_chars does not accept a leading plus, hence its removal first. For a double it
// does accept "nan" and "inf", so callers must check for finite values themselves.
template <class T>
bool parseWhole(std::string_view s, T& out) {
    if (s.starts_with('+')) s.remove_prefix(1);
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size() && !s.empty();
}

ParsedInput refuse(std::string e) {
    ParsedInput r;
    r.error = std::move(e);
    return r;
}

// The checks of a setting's value; `shown` is the value as the operator wrote it.
std::optional<std::string> floatProblem(const std::string& name, double v, const std::string& shown) {
    // A NaN or infinite gain or setpoint would wreck the controller that uses it.
    if (!std::isfinite(v)) return name + " takes a finite number, got \"" + shown + "\"";
    // Compared as a double, before any caller narrows the value: converting a double beyond the
    // float range, such as 1e39, is undefined behaviour.
    if (std::fabs(v) > std::numeric_limits<float>::max())
        return name + ": " + shown + " is beyond the range of the aircraft's single-precision numbers";
    return std::nullopt;
}

// An empty text passes. The 2 added to the size stands for the closing zero byte and the checksum,
// the same sum from which kMaxCommandText is derived.
std::optional<std::string> textProblem(const std::string& name, std::string_view text) {
    if (text.size() > kMaxCommandText)
        return name + ": text of " + std::to_string(text.size()) + " characters makes a packet of " +
               std::to_string(kHeaderSize + text.size() + 2) + " bytes; the aircraft receives at most " +
               std::to_string(kAircraftReceiveLimit) + " bytes in one packet (its UART's receive FIFO), so at most " +
               std::to_string(kMaxCommandText) + " characters";
    // The text is closed by a zero byte in the packet, so one inside it would look like its end.
    if (text.find('\0') != std::string_view::npos) return name + ": the text may not hold a zero byte";
    return std::nullopt;
}

// Expects `rest` already trimmed, as firstWord returns it; parseWhole would fail on a space at
// either end. Each branch fills both the payload to send and the text to show, and returns early
// through refuse() when a check fails, so a half-filled command never gets out.
ParsedInput parseAircraftCommand(const CommandInfo& info, std::string_view rest) {
    const std::string name(info.name);
    AircraftCommand cmd;
    cmd.info = info;
    switch (info.dataType) {
        case DataType::Float: {
            if (rest.empty()) return refuse(name + " takes a number, e.g. \"" + name + " 0.5\"");
            // Checked ahead of the parse so that "0.5 0.6" is told that one number is expected,
            // rather than that it is no number.
            if (firstWord(rest).second.size())
                return refuse(name + " takes one number, got \"" + std::string(rest) + "\"");
            double v = 0;
            if (!parseWhole(rest, v))
                return refuse(name + " takes a number, got \"" + std::string(rest) + "\"");
            if (auto problem = floatProblem(name, v, std::string(rest))) return refuse(*problem);
            cmd.payload = floatPayload(static_cast<float>(v));
            cmd.text = name + " " + std::string(rest);
            break;
        }
        case DataType::Int: {
            if (rest.empty()) return refuse(name + " takes a whole number");
            // Parsed wider than the 32 bits that are sent, so 3000000000 is read correctly and
            // then refused for its size. A number beyond 64 bits already fails in parseWhole and
            // gets the other message.
            long long v = 0;
            if (firstWord(rest).second.size() || !parseWhole(rest, v))
                return refuse(name + " takes a whole number, got \"" + std::string(rest) + "\"");
            if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
                return refuse(name + ": " + std::string(rest) + " does not fit 32 bits");
            cmd.payload = intPayload(static_cast<std::int32_t>(v));
            cmd.text = name + " " + std::string(rest);
            break;
        }
        case DataType::String: {
            if (auto problem = textProblem(name, rest)) return refuse(*problem);
            cmd.payload = textPayload(rest);
            cmd.text = rest.empty() ? name : name + " " + std::string(rest);
            break;
        }
    }
    ParsedInput r;
    r.command = std::move(cmd);
    return r;
}

// Exactly one outcome is set in the result: empty, prompt, command or error. Names are matched
// with their case as typed.
ParsedInput parse(std::string_view line, bool allowPrompt) {
    auto [name, rest] = firstWord(line);
    // A "#" starts a comment only at the first word; in "debug #1" it belongs to the text and is
    // sent.
    if (name.empty() || name.starts_with('#')) {
        ParsedInput r;
        r.empty = true;
        return r;
    }
    // The prompt's names are searched before the aircraft's, so a name in both tables would mean
    // the prompt command. With allowPrompt false the name is still recognised, which gives a
    // clearer refusal than "unknown command".
    for (const PromptName& p : kPromptCommands) {
        if (p.name != name) continue;
        if (!allowPrompt) return refuse(std::string(name) + " is a prompt command, not one for the aircraft");
        if (!rest.empty()) return refuse(std::string(name) + " takes nothing after it");
        ParsedInput r;
        r.prompt = p.command;
        return r;
    }
    const std::optional<CommandInfo> info = findCommand(name);
    if (!info) return refuse(unknownName(name));
    if (stationOwned(*info))
        return refuse(std::string(name) +
                      " is sent by the station itself (position updates and the arming answer); "
                      "the aircraft would take a hand-made one as its position");
    return parseAircraftCommand(*info, rest);
}

}  // namespace

ParsedInput parseInput(std::string_view line) {
    return parse(line, true);
}

// A setting needs `value` and no `text`. A text command refuses `value`, and a missing `text`
// counts as an empty one.
ParsedInput checkedCommand(std::string_view name, std::optional<double> value,
                           std::optional<std::string_view> text) {
    const std::optional<CommandInfo> info = findCommand(name);
    if (!info) return refuse(unknownName(name));
    const std::string n(name);
    if (stationOwned(*info))
        return refuse(n + " is sent by the station itself (position updates and the arming answer)");
    AircraftCommand cmd;
    cmd.info = *info;
    switch (info->dataType) {
        case DataType::Float: {
            if (!value || text) return refuse(n + " takes a number (a value), not a text");
            char shown[32];
            // "%g" keeps six significant digits, so 0.1234567 is shown as 0.123457 while the
            // payload is made from the full value.
            std::snprintf(shown, sizeof shown, "%g", *value);
            if (auto problem = floatProblem(n, *value, shown)) return refuse(*problem);
            cmd.payload = floatPayload(static_cast<float>(*value));
            cmd.text = n + " " + shown;
            break;
        }
        case DataType::Int: {
            if (!value || text) return refuse(n + " takes a whole number (a value)");
            // Written as a negated equality so that NaN, which equals nothing, is refused too.
            // Infinity equals its own floor and is caught by the range checks. All this must
            // precede the cast to int32_t, which is undefined for values out of range.
            if (!(*value == std::floor(*value)) || *value < std::numeric_limits<std::int32_t>::min() ||
                *value > std::numeric_limits<std::int32_t>::max())
                return refuse(n + " takes a whole number that fits 32 bits");
            cmd.payload = intPayload(static_cast<std::int32_t>(*value));
            cmd.text = n + " " + std::to_string(static_cast<std::int32_t>(*value));
            break;
        }
        case DataType::String: {
            if (value) return refuse(n + " takes a text, not a value");
            const std::string_view t = text.value_or("");
            if (auto problem = textProblem(n, t)) return refuse(*problem);
            cmd.payload = textPayload(t);
            cmd.text = t.empty() ? n : n + " " + std::string(t);
            break;
        }
    }
    ParsedInput r;
    r.command = std::move(cmd);
    return r;
}

ParsedInput parseCommand(std::string_view line) {
    return parse(line, false);
}

std::vector<std::string> completionNames() {
    std::vector<std::string> names;
    for (const CommandInfo& c : commands())
        if (!stationOwned(c)) names.emplace_back(c.name);
    for (const PromptName& p : kPromptCommands) names.emplace_back(p.name);
    return names;
}

std::string helpText() {
    std::string out = "Commands for the aircraft (acknowledged; setting commands are answered):\n";
    for (const CommandInfo& c : commands()) {
        if (stationOwned(c)) continue;
        std::string line = "  " + std::string(c.name);
        // Pads to column 18, but keeps at least one space after a long name: with the indent, a
        // 20-letter name takes 22 characters and the line grows to 23.
        line.resize(std::max<std::size_t>(line.size() + 1, 18), ' ');
        out += line + takes(c.dataType) + "\n";
    }
    out += "Prompt commands:\n";
    for (const PromptName& p : kPromptCommands) {
        std::string line = "  " + std::string(p.name);
        line.resize(18, ' ');
        out += line + std::string(p.help) + "\n";
    }
    return out;
}

namespace {
constexpr double kMaxScriptTime = 1e6;  // s; no session lasts eleven days
}  // namespace

// Bad lines do not stop the reading: each adds one error and the good ones still become entries,
// so a caller must look at `errors` before using `entries`. `name` serves only as the prefix of
// the messages.
Script parseScript(std::string_view text, std::string_view name) {
    Script s;
    int lineNo = 0;
    double previous = 0;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        // The last line may lack its newline; `end` then falls on the end of the text. Blank and
        // comment lines count in lineNo too, so messages match an editor's numbering.
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNo;
        const std::string where = std::string(name) + ":" + std::to_string(lineNo) + ": ";
        auto [timeText, rest] = firstWord(line);
        if (timeText.empty() || timeText.starts_with('#')) {
            if (end == text.size()) break;
            continue;
        }
        double t = 0;
        // NaN needs the isfinite test, since both comparisons are false for it.
        if (!parseWhole(timeText, t) || !std::isfinite(t) || t < 0 || t > kMaxScriptTime) {
            s.errors.push_back(where + "\"" + std::string(timeText) +
                               "\" is not a time; a line is SECONDS COMMAND [VALUE], the seconds "
                               "counted from the opening of the arming gate");
        } else if (t < previous) {
            s.errors.push_back(where + "time " + std::string(timeText) +
                               " is earlier than the line before; times never go back");
        } else {
            // Moves on only for an accepted time, but before the command is checked. After times 5
            // and 3, a 4 is refused as well, because the reference is still 5; a refused command
            // at 10 still makes a later 7 an error. Equal times are allowed and keep their order.
            previous = t;
            ParsedInput in = parseCommand(rest);
            if (!in.ok()) {
                s.errors.push_back(where + in.error);
            } else if (!in.command) {
                // parseCommand refuses prompt commands, so a good result without a command can
                // only be an empty rest or a comment after the time.
                s.errors.push_back(where + "no command after the time");
            } else {
                // Rounded to the nearest tick, because a decimal such as 0.29 has no exact double
                // and truncation could land one tick early.
                s.entries.push_back({static_cast<Time>(std::llround(t * kSeconds)), std::move(*in.command), lineNo});
            }
        }
        if (end == text.size()) break;
    }
    return s;
}

}  // namespace ground
