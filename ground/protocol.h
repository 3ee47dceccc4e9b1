// The aircraft's ground protocol as the ground station sees it: the begin character, the message
// types and subtypes by name, and what each command's payload carries.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace ground {

inline constexpr std::uint8_t kBeginChar = 0xBE;
inline constexpr std::size_t kHeaderSize = 7;  // begin, type, subtype, id (2), length (2)
inline constexpr std::size_t kMaxPayload = 0xFFFF;
// The longest packet the aircraft receives whole in flight: its UART's receive FIFO holds 64 bytes
// and its loop empties it once an iteration, so the rest of a longer packet overflows the FIFO and
// the packet is lost (and resent, and lost again).
inline constexpr std::size_t kAircraftReceiveLimit = 64;

enum class DataType : std::uint8_t { Float = 0, Int = 1, String = 2 };

struct MessageKind {
    std::uint8_t type;
    std::uint8_t subtype;
    bool operator==(const MessageKind&) const = default;
};

// Named kinds the station itself sends or recognises.
namespace kind {
inline constexpr MessageKind kDebug{0, 0};
inline constexpr MessageKind kAck{0, 1};
inline constexpr MessageKind kUpdate{4, 0};
inline constexpr MessageKind kBeginUpdate{4, 1};
inline constexpr MessageKind kLog{5, 0};
inline constexpr MessageKind kResponse{5, 1};
}  // namespace kind

inline constexpr std::uint8_t kSettingType = 1;  // the setting commands: a float, answered in text

struct CommandInfo {
    std::string_view name;  // as the aircraft's command table names it
    MessageKind kind;
    DataType dataType;
};

// Every command the aircraft's table lists, in table order.
std::span<const CommandInfo> commands();
std::optional<CommandInfo> findCommand(std::string_view name);
std::optional<CommandInfo> findCommand(MessageKind kind);

// The text the aircraft sends while it waits in its arming gate.
inline constexpr std::string_view kReadyText = "The quad is ready to receive VRPN data.\r\n";

}  // namespace ground
