// What an operator types or scripts for quad-gs: a command of the aircraft's table with its value,
// checked before anything is sent, one of the station's own prompt commands, or a script of
// commands timed from the opening of the arming gate.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ground/codec.h"
#include "ground/protocol.h"
#include "ground/time.h"

namespace ground {

// The longest text a text command may carry: the packet (header, text, zero byte, checksum) must
// fit what the aircraft receives whole in flight (kAircraftReceiveLimit), or it is lost every time.
inline constexpr std::size_t kMaxCommandText = kAircraftReceiveLimit - kHeaderSize - 2;

struct AircraftCommand {
    CommandInfo info;
    Bytes payload;
    std::string text;  // as shown: "setyaw 0.5", "debug hello"
};

enum class PromptCommand { Help, Status, Quit, ForceQuit };

struct ParsedInput {
    bool empty = false;  // a blank line or a comment
    std::optional<AircraftCommand> command;
    std::optional<PromptCommand> prompt;
    std::string error;  // set when the input is refused; nothing is sent then
    bool ok() const { return error.empty(); }
};

// One line typed at the prompt or given on the command line.
ParsedInput parseInput(std::string_view line);
// Only an aircraft command (the command line, scripts): prompt commands are refused too.
ParsedInput parseCommand(std::string_view line);

// A command given by its parts (a scenario's ground-station timeline), with the same checks as a
// typed one: a known name the operator may send, a value for a setting (finite, within 32-bit
// float range) and a text for a text command (short enough to be received whole).
ParsedInput checkedCommand(std::string_view name, std::optional<double> value,
                           std::optional<std::string_view> text);

// Names to complete at the prompt: the aircraft's commands that may be sent by hand, then the
// prompt's own.
std::vector<std::string> completionNames();
// The help text: every command with what it takes.
std::string helpText();

// Commands of the operator and of scripts take message ids from here up; the station's own packets
// count up from 1 and skip every id given to a command, so the two meet only after hours of updates.
inline constexpr std::uint16_t kFirstCommandId = 50001;

struct ScriptEntry {
    Time after = 0;  // after the arming gate opened
    AircraftCommand command;
    int line = 0;
};
struct Script {
    std::vector<ScriptEntry> entries;
    std::vector<std::string> errors;  // "NAME:LINE: what is wrong", one per bad line
};
// Lines "SECONDS COMMAND [VALUE]", blank lines and "#" comments; times from the gate's opening,
// never decreasing.
Script parseScript(std::string_view text, std::string_view name);

}  // namespace ground
