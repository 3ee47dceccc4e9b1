// Packet framing, payload helpers and the streaming decoder.
#include "ground/codec.h"

#include <bit>
#include <cstring>
#include <stdexcept>

namespace ground {

// Builds the wire image of packets and finds packets again in a byte stream. In the decoder, feed
// hands bytes to step, which grows a candidate in frame_ or collects bytes outside one in stray_;
// finds queue in out_ until next takes them. A candidate that fails gives its bytes back through
// requeueFrame to input_, and drain runs them through step again. Call finish at the end of the
// input, or a partial packet and the last stray bytes go unreported.
std::uint8_t xorOf(std::span<const std::uint8_t> bytes) {
    std::uint8_t sum = 0;
    for (std::uint8_t b : bytes) sum ^= b;
    return sum;
}

// The image is seven header bytes, the payload and one checksum byte, with id and length low byte
// first. An id of 0x0102 with a 4-byte payload gives 02 01 04 00 after the subtype, and 12 bytes
// in all.
Bytes encode(const Packet& packet) {
    const std::size_t n = packet.payload.size();
    if (n > kMaxPayload) throw std::length_error("payload of " + std::to_string(n) + " bytes");
    Bytes image;
    image.reserve(n + kHeaderSize + 1);
    image.push_back(kBeginChar);
    image.push_back(packet.kind.type);
    image.push_back(packet.kind.subtype);
    image.push_back(static_cast<std::uint8_t>(packet.id & 0xFF));
    image.push_back(static_cast<std::uint8_t>(packet.id >> 8));
    image.push_back(static_cast<std::uint8_t>(n & 0xFF));
    image.push_back(static_cast<std::uint8_t>(n >> 8));
    image.insert(image.end(), packet.payload.begin(), packet.payload.end());
    // The checksum covers the begin character too, and must be computed once everything else is in
    // the image.
    image.push_back(xorOf(image));
    return image;
}

namespace {

Bytes wordBytes(std::uint32_t w) {
    return {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8),
            static_cast<std::uint8_t>(w >> 16), static_cast<std::uint8_t>(w >> 24)};
}

std::optional<std::uint32_t> readWord(std::span<const std::uint8_t> p, std::size_t pos) {
    // The first test keeps the subtraction from wrapping below zero. In a 28-byte payload, pos 24
    // leaves exactly 4 bytes and is read; pos 25 leaves 3 and gives nullopt.
    if (pos > p.size() || p.size() - pos < 4) return std::nullopt;
    return static_cast<std::uint32_t>(p[pos]) | static_cast<std::uint32_t>(p[pos + 1]) << 8 |
           static_cast<std::uint32_t>(p[pos + 2]) << 16 |
           static_cast<std::uint32_t>(p[pos + 3]) << 24;
}

void appendWord(Bytes& to, std::uint32_t w) {
    for (int shift = 0; shift < 32; shift += 8) to.push_back(static_cast<std::uint8_t>(w >> shift));
}

}  // namespace

Bytes floatPayload(float value) {
    // The float's bits are sent unchanged: 1.0f is 0x3F800000 and goes out as 00 00 80 3F.
    return wordBytes(std::bit_cast<std::uint32_t>(value));
}
Bytes intPayload(std::int32_t value) {
    return wordBytes(static_cast<std::uint32_t>(value));
}

Bytes textPayload(std::string_view text) {
    Bytes b(text.begin(), text.end());
    b.push_back(0);
    return b;
}

std::optional<float> readFloat(std::span<const std::uint8_t> payload, std::size_t pos) {
    auto w = readWord(payload, pos);
    if (!w) return std::nullopt;
    return std::bit_cast<float>(*w);
}

std::optional<std::int32_t> readInt(std::span<const std::uint8_t> payload, std::size_t pos) {
    auto w = readWord(payload, pos);
    if (!w) return std::nullopt;
    return static_cast<std::int32_t>(*w);
}

std::string payloadText(std::span<const std::uint8_t> payload) {
    std::string s(payload.begin(), payload.end());
    std::erase(s, '\0');
    return s;
}

Bytes positionPayload(std::int32_t measurement, const Pose& pose) {
    // Sent every update period: written in place rather than assembled from seven words.
    Bytes b;
    b.reserve(kPositionPayloadSize);
    appendWord(b, static_cast<std::uint32_t>(measurement));
    // y goes before x; decodePosition lists its fields in the same order, and the two must change
    // together.
    for (float v : {pose.y, pose.x, pose.alt, pose.roll, pose.pitch, pose.yaw})
        appendWord(b, std::bit_cast<std::uint32_t>(v));
    return b;
}

std::optional<PositionUpdate> decodePosition(std::span<const std::uint8_t> payload) {
    // A longer payload is accepted and its extra bytes ignored. This check is what allows the
    // unchecked dereferences below: the last float starts at 4 + 4 * 5 = 24 and ends with byte 28.
    if (payload.size() < kPositionPayloadSize) return std::nullopt;
    PositionUpdate u;
    u.measurement = *readInt(payload, 0);
    float* fields[] = {&u.pose.y, &u.pose.x, &u.pose.alt, &u.pose.roll, &u.pose.pitch, &u.pose.yaw};
    for (std::size_t i = 0; i < 6; ++i) *fields[i] = *readFloat(payload, 4 + 4 * i);
    return u;
}

Packet command(std::string_view name, std::uint16_t id, Bytes payload) {
    auto info = findCommand(name);
    if (!info) throw std::invalid_argument("no command named \"" + std::string(name) + "\"");
    return Packet{info->kind, id, std::move(payload)};
}

Packet settingCommand(std::string_view name, float value, std::uint16_t id) {
    auto info = findCommand(name);
    if (!info || info->kind.type != kSettingType)
        throw std::invalid_argument("\"" + std::string(name) + "\" is not a setting command");
    return Packet{info->kind, id, floatPayload(value)};
}

// ---- decoder ----

void Decoder::feed(std::uint8_t byte, Time at) {
    // Nothing before the pause can form a packet with what follows it: a candidate that the
    // given-back bytes start again is cut off by the same pause.
    if (!frame_.empty() && options_.gapLimit > 0 && at - lastAt_ > options_.gapLimit) {
        // Each pass drops at least the begin character, so the loop ends; drain may start another
        // candidate among the bytes given back, which the same pause then cuts.
        while (!frame_.empty()) {
            reportTruncated();
            requeueFrame();
            drain();
        }
    }
    // Set only after the pause was measured against the previous byte's time.
    lastAt_ = at;
    // Bytes given back by a candidate are searched before this one; with none waiting, it goes
    // straight to the search.
    if (input_.empty()) {
        // A candidate failing in step puts its bytes in input_, so drain must follow.
        step(byte, at);
        drain();
        return;
    }
    input_.emplace_back(byte, at);
    drain();
}

bool Decoder::feedInside(std::uint8_t byte, Time at) {
    // What feed does with a byte that can only lengthen the candidate: no pause cuts it, nothing
    // given back waits before it, and it is neither the header's last byte nor the packet's.
    if (frame_.empty() || frame_.size() + 1 >= telling() || !input_.empty()) return false;
    if (options_.gapLimit > 0 && at - lastAt_ > options_.gapLimit) return false;
    lastAt_ = at;
    frame_.push_back(byte);
    frameAt_.push_back(at);
    return true;
}

bool Decoder::feedInside(std::span<const std::uint8_t> bytes, std::span<const Time> at) {
    if (bytes.size() != at.size() || bytes.size() > insideRoom()) return false;
    if (options_.gapLimit > 0) {
        // All gaps are checked before anything is stored, so a refusal changes nothing. With a
        // limit of 10 and lastAt_ 100, the times 105, 112, 125 are refused together, as the last
        // gap is 13.
        Time last = lastAt_;
        for (Time t : at) {
            if (t - last > options_.gapLimit) return false;
            last = t;
        }
    }
    if (bytes.empty()) return true;
    frame_.insert(frame_.end(), bytes.begin(), bytes.end());
    frameAt_.insert(frameAt_.end(), at.begin(), at.end());
    lastAt_ = at.back();
    return true;
}

void Decoder::feed(std::span<const std::uint8_t> bytes, Time at) {
    // All the bytes share one time, so a pause can only be found before the first.
    for (std::uint8_t b : bytes) feed(b, at);
}

void Decoder::finish() {
    drain();
    while (!frame_.empty()) {
        reportTruncated();
        requeueFrame();
        drain();
    }
    flushStray();
}

std::optional<Decoded> Decoder::next() {
    if (out_.empty()) return std::nullopt;
    Decoded d = std::move(out_.front());
    out_.pop_front();
    return d;
}

void Decoder::drain() {
    while (!input_.empty()) {
        const auto [b, at] = input_.front();
        // Removed before step runs, because step may put given-back bytes at the front of input_.
        input_.pop_front();
        step(b, at);
    }
}

void Decoder::step(std::uint8_t byte, Time at) {
    if (frame_.empty()) {
        if (byte != kBeginChar) {
            stray_.push_back(byte);
            strayAt_ = at;
            return;
        }
        // Reported before the candidate starts, which keeps the results in stream order.
        flushStray();
        frame_.push_back(byte);
        frameAt_.push_back(at);
        // An accepted packet leaves its old size here, so it is reset for the new candidate.
        frameSize_ = 0;
        return;
    }
    frame_.push_back(byte);
    frameAt_.push_back(at);
    if (frame_.size() == kHeaderSize) {
        const std::size_t n = frame_[5] | static_cast<std::size_t>(frame_[6]) << 8;
        if (n > options_.maxPayload) {
            // Not a packet: its begin character is noise, and the search resumes after it.
            stray_.push_back(frame_.front());
            strayAt_ = frameAt_.front();
            requeueFrame();
            return;
        }
        // Length bytes 1C 00 give n = 28 and a size of 7 + 28 + 1 = 36. Until this is set,
        // frameSize_ is 0 and the test below keeps waiting.
        frameSize_ = kHeaderSize + n + 1;
    }
    if (frameSize_ == 0 || frame_.size() < frameSize_) return;

    const std::uint8_t received = frame_.back();
    const std::uint8_t computed = xorOf(std::span(frame_).first(frame_.size() - 1));
    Decoded d;
    d.packet.kind = {frame_[1], frame_[2]};
    d.packet.id = static_cast<std::uint16_t>(frame_[3] | frame_[4] << 8);
    d.packet.payload.assign(frame_.begin() + kHeaderSize, frame_.end() - 1);
    d.at = frameAt_.back();
    if (received == computed) {
        d.kind = Decoded::Kind::Packet;
        // A copy, so that the candidate's buffer keeps its room for the next packet.
        d.bytes = frame_;
        frame_.clear();
        frameAt_.clear();
        emit(std::move(d));
        return;
    }
    d.kind = Decoded::Kind::Damaged;
    d.receivedChecksum = received;
    d.computedChecksum = computed;
    d.bytes = frame_;
    emit(std::move(d));
    // A corrupted length may have swallowed the start of a real packet; searching these bytes
    // again finds it.
    requeueFrame();
}

void Decoder::reportTruncated() {
    Decoded d;
    d.kind = Decoded::Kind::Truncated;
    d.bytes = frame_;
    d.at = frameAt_.back();
    // Type and subtype are the second and third bytes, so a shorter fragment keeps the default
    // kind.
    if (frame_.size() >= 3) d.packet.kind = {frame_[1], frame_[2]};
    emit(std::move(d));
}

// Gives back every byte of the candidate after its begin character, to be searched again.
void Decoder::requeueFrame() {
    // Runs from the last byte down to index 1, since each insertion at the front reverses the
    // order: the bytes end up in arrival order, ahead of any already waiting.
    for (std::size_t i = frame_.size(); i-- > 1;) input_.emplace_front(frame_[i], frameAt_[i]);
    frame_.clear();
    frameAt_.clear();
    frameSize_ = 0;
}

void Decoder::flushStray() {
    if (stray_.empty()) return;
    Decoded d;
    d.kind = Decoded::Kind::Stray;
    d.bytes = std::move(stray_);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly.
    stray_.clear();
    d.at = strayAt_;
    emit(std::move(d));
}

void Decoder::emit(Decoded d) {
    out_.push_back(std::move(d));
}

}  // namespace ground
