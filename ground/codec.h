// The packet codec shared by everything that speaks to the aircraft: framing packets, payload
// helpers, and a streaming decoder that finds packets in a byte stream with noise in it.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ground/protocol.h"
#include "ground/time.h"

namespace ground {

using Bytes = std::vector<std::uint8_t>;

struct Packet {
    MessageKind kind{};
    std::uint16_t id = 0;
    Bytes payload;
    bool operator==(const Packet&) const = default;
};

// XOR of the bytes: a packet's checksum is that of everything before it.
std::uint8_t xorOf(std::span<const std::uint8_t> bytes);

// The packet's wire image. Throws std::length_error for a payload above kMaxPayload.
Bytes encode(const Packet& packet);

// Payloads. Values are little-endian, as on the aircraft.
Bytes floatPayload(float value);
Bytes intPayload(std::int32_t value);
Bytes textPayload(std::string_view text);  // the text and its zero byte
// nullopt when the payload is too short for a value at pos.
std::optional<float> readFloat(std::span<const std::uint8_t> payload, std::size_t pos);
std::optional<std::int32_t> readInt(std::span<const std::uint8_t> payload, std::size_t pos);
// A text payload as text: every zero byte left out.
std::string payloadText(std::span<const std::uint8_t> payload);

// A motion-capture measurement as a position update carries it: metres and radians, x north,
// y east, altitude up, yaw the heading.
struct Pose {
    float y = 0, x = 0, alt = 0, roll = 0, pitch = 0, yaw = 0;
    bool operator==(const Pose&) const = default;
};
inline constexpr std::size_t kPositionPayloadSize = 28;
// measurement number (int32), then y, x, alt, roll, pitch, yaw (floats)
Bytes positionPayload(std::int32_t measurement, const Pose& pose);
struct PositionUpdate {
    std::int32_t measurement = 0;
    Pose pose;
};
std::optional<PositionUpdate> decodePosition(std::span<const std::uint8_t> payload);

// A command by its table name. Throws std::invalid_argument for a name the table lacks.
Packet command(std::string_view name, std::uint16_t id, Bytes payload = {});
// A setting command ("setyaw", "setpitchd", ...) with its float. Throws std::invalid_argument
// when the name is not a setting command.
Packet settingCommand(std::string_view name, float value, std::uint16_t id);

// What the decoder found in the stream, in stream order.
struct Decoded {
    enum class Kind {
        Packet,     // a whole packet whose checksum holds
        Damaged,    // a whole packet whose checksum fails (header and payload as they came)
        Truncated,  // a packet that stopped part-way (a pause in it, or the end of the input)
        Stray,      // bytes outside any packet
    };
    Kind kind = Kind::Packet;
    Packet packet;  // Packet and Damaged; Truncated: the kind, when its header got that far
    Bytes bytes;    // the bytes concerned: the whole image, the partial packet, the stray bytes
    std::uint8_t receivedChecksum = 0;  // Damaged
    std::uint8_t computedChecksum = 0;  // Damaged
    Time at = 0;                        // when the last of its bytes arrived
};

// Finds packets in a byte stream. A begin character starts a candidate; when the candidate turns
// out damaged, truncated or impossibly long, the decoder looks for the next begin character from
// the byte after the candidate's own, so a false begin character in noise, or a corrupted length,
// costs no real packet behind it. The bytes of such a candidate are therefore reported again as
// whatever they turn out to be.
class Decoder {
  public:
    struct Options {
        std::size_t maxPayload = kMaxPayload;  // a longer length field is not a packet
        Time gapLimit = 0;  // a longer pause inside a packet truncates it; 0: none
    };

    Decoder() : Decoder(Options{}) {}
    explicit Decoder(Options options) : options_(options) {}

    void feed(std::uint8_t byte, Time at);
    void feed(std::span<const std::uint8_t> bytes, Time at);
    // Takes `byte` only where it can do no more than lengthen the packet in progress (neither the
    // header's last byte, which gives the length, nor the packet's last, no pause before it, no
    // given-back bytes waiting before it): exactly as feed would. false, and nothing done,
    // otherwise: then feed must take it.
    bool feedInside(std::uint8_t byte, Time at);
    // feedInside for each of `bytes` (arrived at `at`, one time each), all or none: false, and
    // nothing done, unless feedInside would take every one of them.
    bool feedInside(std::span<const std::uint8_t> bytes, std::span<const Time> at);
    // How many of the next bytes feedInside takes for certain, each if it comes at most the gap
    // limit after the byte before it (the first: after lastAt()): the rest of the packet in
    // progress but its last byte, or while its length is not in, the rest of its header but the
    // header's last byte.
    std::size_t insideRoom() const {
        if (frame_.empty() || !input_.empty() || frame_.size() + 1 >= telling()) return 0;
        return telling() - frame_.size() - 1;
    }
    Time lastAt() const { return lastAt_; }
    const Options& options() const { return options_; }
    // End of the input: a packet in progress is truncated, pending stray bytes are reported.
    void finish();

    std::optional<Decoded> next();
    bool hasNext() const { return !out_.empty(); }
    bool inPacket() const { return !frame_.empty(); }

  private:
    // The candidate's length at which its last byte in makes step do more than store it: the
    // packet's whole length once known, else the header's (whose last byte gives the length).
    std::size_t telling() const { return frameSize_ != 0 ? frameSize_ : kHeaderSize; }
    void drain();
    void step(std::uint8_t byte, Time at);
    void reportTruncated();
    void requeueFrame();
    void flushStray();
    void emit(Decoded d);

    Options options_;
    // Each byte keeps its arrival time, also when it is given back to be searched again, so that
    // what is found later is still timed by its own last byte.
    Bytes frame_;                // the candidate packet, from its begin character
    std::vector<Time> frameAt_;  // when each of its bytes arrived
    std::size_t frameSize_ = 0;  // its whole size once the length is known
    Bytes stray_;
    Time strayAt_ = 0;  // when the last stray byte arrived
    std::deque<std::pair<std::uint8_t, Time>> input_;
    std::deque<Decoded> out_;
    Time lastAt_ = 0;
};

}  // namespace ground
