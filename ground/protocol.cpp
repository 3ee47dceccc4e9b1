// The command table as the ground station knows it.
#include "ground/protocol.h"

#include <array>

namespace ground {

namespace {
// Ties each command name to its type and subtype pair and its payload's data type, and finds an
// entry by either key. Both lookups scan from the top and return a copy of the first match, so a
// duplicated name or kind would hide the later entry.
constexpr std::array<CommandInfo, 27> kCommands{{
    {"debug", {0, 0}, DataType::String},        {"ack", {0, 1}, DataType::Int},
    {"setyaw", {1, 0}, DataType::Float},        {"setyawp", {1, 1}, DataType::Float},
    {"setyawd", {1, 2}, DataType::Float},       {"setroll", {1, 3}, DataType::Float},
    {"setrollp", {1, 4}, DataType::Float},      {"setrolld", {1, 5}, DataType::Float},
    {"setpitch", {1, 6}, DataType::Float},      {"setpitchp", {1, 7}, DataType::Float},
    {"setpitchd", {1, 8}, DataType::Float},     {"setthrottle", {1, 9}, DataType::Float},
    {"setthrottlep", {1, 10}, DataType::Float}, {"setthrottlei", {1, 11}, DataType::Float},
    {"setthrottled", {1, 12}, DataType::Float}, {"accelreq", {2, 0}, DataType::Float},
    {"gyroreq", {2, 1}, DataType::Float},       {"reqpitchangle", {2, 2}, DataType::Float},
    {"reqrollangle", {2, 3}, DataType::Float},  {"respaccel", {3, 0}, DataType::Float},
    {"respgyro", {3, 1}, DataType::Float},      {"resppitchangle", {3, 2}, DataType::Float},
    {"resprollangle", {3, 3}, DataType::Float}, {"update", {4, 0}, DataType::String},
    {"beginupdate", {4, 1}, DataType::String},  {"log", {5, 0}, DataType::String},
    {"response", {5, 1}, DataType::String},
}};
}  // namespace

// A view of the table, not a copy; it stays valid for the whole run because the table has static
// storage.
std::span<const CommandInfo> commands() {
    return kCommands;
}

// The whole name must match, case included: "setyaw" does not find "setyawp".
std::optional<CommandInfo> findCommand(std::string_view name) {
    for (const CommandInfo& c : kCommands)
        if (c.name == name) return c;
    return std::nullopt;
}

// Type and subtype must both match: {0, 1} is "ack" while {1, 1} is "setyawp". A pair outside the
// table gives nullopt.
std::optional<CommandInfo> findCommand(MessageKind kind) {
    for (const CommandInfo& c : kCommands)
        if (c.kind == kind) return c;
    return std::nullopt;
}

}  // namespace ground
