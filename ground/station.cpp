// The session logic shared by the in-process ground station and quad-gs.
#include "ground/station.h"

#include <stdexcept>

#include <algorithm>

namespace ground {

Station::Station(Sender send, Options options)
    : send_(std::move(send)),
      options_(options),
      decoder_(Decoder::Options{options.maxPayload, options.gapLimit}) {}

std::size_t Station::scheduleCommand(Time at, Packet command) {
    const std::size_t size = kHeaderSize + command.payload.size() + 1;
    if (size > kAircraftReceiveLimit)
        throw std::invalid_argument("a packet of " + std::to_string(size) + " bytes: the aircraft receives at most " +
                                    std::to_string(kAircraftReceiveLimit) +
                                    " bytes in one packet (its UART's receive FIFO) and would lose it every time");
    commandIds_.insert(command.id);
    wakeKnown_ = false;
    CommandStatus c;
    c.packet = std::move(command);
    c.due = at;
    commands_.push_back(std::move(c));
    return commands_.size() - 1;
}

void Station::assumeGateOpen(Time at) {
    openGate(at);
    tick(at);
}

void Station::onBytes(std::span<const std::uint8_t> bytes, Time at) {
    for (std::uint8_t b : bytes) {
        // Most of a packet's bytes only lengthen it: nothing to handle after them.
        if (decoder_.feedInside(b, at)) continue;
        decoder_.feed(b, at);
        while (decoder_.hasNext()) handle(std::move(*decoder_.next()));
    }
    // An ack may have opened the gate, which releases held commands and starts the updates.
    // Before its next wake-up a tick has nothing to send.
    if (at >= nextWakeup()) tick(at);
}

Station::Quiet Station::quietBytes() const {
    Quiet q;
    q.bytes = decoder_.insideRoom();
    if (q.bytes == 0) return q;
    q.until = nextWakeup();
    q.lastAt = decoder_.lastAt();
    const Time gap = decoder_.options().gapLimit;
    q.gap = gap > 0 ? gap : kNever;
    return q;
}

void Station::onQuietBytes(std::span<const std::uint8_t> bytes, std::span<const Time> at) {
    if (!at.empty() && at.back() < nextWakeup() && decoder_.feedInside(bytes, at)) return;
    for (std::size_t i = 0; i < bytes.size() && i < at.size(); ++i) onBytes(bytes.subspan(i, 1), at[i]);
}

void Station::finish() {
    wakeKnown_ = false;
    decoder_.finish();
    while (auto d = decoder_.next()) handle(std::move(*d));
    log_.finish();
}

bool Station::streaming() const {
    // Once the dump has begun the aircraft has left its loop and reads nothing more.
    return gateOpen() && poseSource_ && !log_.started();
}

void Station::tick(Time now) {
    wakeKnown_ = false;
    if (!gateOpen() && answeredAt_ && now >= *answeredAt_ + options_.gateSilence) {
        // A gated aircraft would have announced again long since: it took the last answer.
        openGate(*answeredAt_);
        gateInferred_ = true;
        // Updates start now, not in a burst for the time since the answer.
        nextUpdateAt_ = now;
    }
    if (gateOpen()) {
        for (CommandStatus& c : commands_) {
            if (c.state == CommandState::Scheduled && c.due <= now) {
                c.state = CommandState::AwaitingAck;
                c.sends = 1;
                c.firstSentAt = c.lastSentAt = now;
                ++counters_.commandsSent;
                transmit(c.packet);
                commandChanged(c);
            }
        }
    }
    for (CommandStatus& c : commands_) {
        if (c.state != CommandState::AwaitingAck || now < *c.lastSentAt + options_.ackTimeout)
            continue;
        if (c.sends <= options_.maxResends) {
            ++c.sends;
            c.lastSentAt = now;
            ++counters_.commandResends;
            transmit(c.packet);
        } else {
            c.state = CommandState::Lost;
            c.lostAt = now;
            ++counters_.commandsLost;
        }
        commandChanged(c);
    }
    if (streaming() && now >= nextUpdateAt_) {
        if (std::optional<Pose> pose = poseSource_(now)) {
            const std::uint16_t id = nextOwnId();
            ownIds_[id] = Own::Update;
            ++counters_.updatesSent;
            transmit(Packet{kind::kUpdate, id, positionPayload(++measurement_, *pose)});
        } else {
            ++counters_.updatesSkipped;
        }
        // A late tick does not send a burst: the next update keeps to the period's grid.
        const Time behind = (now - nextUpdateAt_) / options_.updatePeriod;
        nextUpdateAt_ += (behind + 1) * options_.updatePeriod;
    }
}

Time Station::nextWakeup() const {
    if (!wakeKnown_ || wakeLogStarted_ != log_.started()) {
        wake_ = computeWakeup();
        wakeKnown_ = true;
        wakeLogStarted_ = log_.started();
    }
    return wake_;
}

// Every send tick() makes falls due at one of these instants; before the earliest it sends
// nothing.
Time Station::computeWakeup() const {
    Time t = kNever;
    for (const CommandStatus& c : commands_) {
        if (c.state == CommandState::Scheduled && gateOpen()) t = std::min(t, c.due);
        if (c.state == CommandState::AwaitingAck)
            t = std::min(t, *c.lastSentAt + options_.ackTimeout);
    }
    if (streaming()) t = std::min(t, nextUpdateAt_);
    if (!gateOpen() && answeredAt_) t = std::min(t, *answeredAt_ + options_.gateSilence);
    return t;
}

void Station::handle(Decoded d) {
    using What = Record::What;
    wakeKnown_ = false;
    Record r;
    r.at = d.at;
    r.packet = std::move(d.packet);
    switch (d.kind) {
        case Decoded::Kind::Stray:
            counters_.strayBytes += d.bytes.size();
            return;
        case Decoded::Kind::Damaged:
        case Decoded::Kind::Truncated: {
            const bool truncated = d.kind == Decoded::Kind::Truncated;
            r.what = truncated ? What::Truncated : What::Damaged;
            ++(truncated ? counters_.truncatedPackets : counters_.damagedPackets);
            const bool kindKnown = !truncated || d.bytes.size() >= 3;
            if (log_.started() || (kindKnown && r.packet.kind == kind::kLog)) log_.addDamaged(d.at);
            // A damaged announcement still shows the aircraft in its gate.
            if (kindKnown && r.packet.kind == kind::kBeginUpdate && answeredAt_ && !gateOpen())
                answeredAt_ = std::max(*answeredAt_, d.at);
            record(std::move(r));
            return;
        }
        case Decoded::Kind::Packet:
            break;
    }

    const MessageKind k = r.packet.kind;
    if (k == kind::kAck) {
        r.what = What::Ack;
        onAck(r);
    } else if (k == kind::kBeginUpdate) {
        r.what = What::Announcement;
        r.text = payloadText(r.packet.payload);
        ++counters_.announcements;
    } else if (k == kind::kResponse) {
        r.what = What::Response;
        r.text = payloadText(r.packet.payload);
        onResponse(r);
    } else if (k == kind::kLog) {
        r.what = What::Log;
        r.text = payloadText(r.packet.payload);
        ++counters_.logPackets;
        log_.addPacket(r.text, r.at);
    } else {
        r.what = What::Other;
        ++counters_.otherPackets;
    }
    const bool announcement = r.what == What::Announcement;
    const Time at = r.at;
    record(std::move(r));
    if (announcement) onAnnouncement(at);
}

void Station::onAck(Record& r) {
    ++counters_.acks;
    std::optional<std::int32_t> value = readInt(r.packet.payload, 0);
    if (!value || *value < 0 || *value > 0xFFFF) {
        ++counters_.unmatchedAcks;
        return;
    }
    const auto id = static_cast<std::uint16_t>(*value);
    r.ackedId = id;

    // Commands first: their ids are the caller's and the station's own packets avoid them.
    std::optional<std::size_t> duplicateOf;
    for (std::size_t i = 0; i < commands_.size(); ++i) {
        CommandStatus& c = commands_[i];
        if (c.packet.id != id) continue;
        if (c.state == CommandState::AwaitingAck || c.state == CommandState::Lost) {
            // A late ack of a command given up on still tells that it arrived.
            if (c.state == CommandState::Lost) --counters_.commandsLost;
            c.state = CommandState::Acknowledged;
            c.ackedAt = r.at;
            ++counters_.commandsAcked;
            lastAckedCommand_ = i;
            commandChanged(c);
            return;
        }
        if (c.state == CommandState::Acknowledged) duplicateOf = i;
    }
    if (duplicateOf) {
        ++counters_.duplicateAcks;
        return;
    }
    auto own = ownIds_.find(id);
    if (own == ownIds_.end()) {
        ++counters_.unmatchedAcks;
        return;
    }
    if (own->second == Own::Answer) {
        openGate(r.at);
    } else {
        ++counters_.updatesAcked;
    }
    ownIds_.erase(own);
}

void Station::onAnnouncement(Time at) {
    answeredAt_ = at;
    const std::uint16_t id = nextOwnId();
    ownIds_[id] = Own::Answer;
    ++counters_.answersSent;
    transmit(Packet{kind::kBeginUpdate, id, {}});
}

// A setting command is answered right after its ack, within the same loop iteration of the
// aircraft, so a response belongs to the command acknowledged last, if that one awaits a text.
void Station::onResponse(Record& r) {
    ++counters_.responses;
    if (!lastAckedCommand_) return;
    CommandStatus& c = commands_[*lastAckedCommand_];
    if (c.packet.kind.type != kSettingType || c.response) return;
    c.response = r.text;
    c.responseAt = r.at;
    commandChanged(c);
}

void Station::openGate(Time at) {
    wakeKnown_ = false;
    if (gateOpenedAt_) return;
    gateOpenedAt_ = at;
    nextUpdateAt_ = at;
}

void Station::transmit(const Packet& p) {
    const Bytes image = encode(p);
    send_(image);
}

std::uint16_t Station::nextOwnId() {
    // Ids 1 to 65535 in turn, skipping those the caller gave its commands.
    do {
        ownIdCounter_ = static_cast<std::uint16_t>(ownIdCounter_ == 0xFFFF ? 1 : ownIdCounter_ + 1);
    } while (commandIds_.count(ownIdCounter_) && commandIds_.size() < 0xFFFF);
    return ownIdCounter_;
}

void Station::record(Record r) {
    records_.push_back(std::move(r));
    if (recordListener_) recordListener_(records_.back());
}

void Station::commandChanged(const CommandStatus& c) {
    if (commandListener_) commandListener_(c);
}

}  // namespace ground
