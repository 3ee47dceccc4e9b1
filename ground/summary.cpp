// JSON figures of a ground-station session.
#include "ground/summary.h"

namespace ground {

namespace {

// Casting before the division keeps the fraction: 1,500,000,000 ns gives 1.5, where integer
// division would give 1. An unset time becomes null, so its key still appears.
nlohmann::json seconds(const std::optional<Time>& t) {
    return t ? nlohmann::json(static_cast<double>(*t) / kSeconds) : nlohmann::json(nullptr);
}

// With no default case, the final "?" is reached only by a value outside the four enumerators.
const char* stateName(Station::CommandState s) {
    switch (s) {
        case Station::CommandState::Scheduled:
            return "scheduled";
        case Station::CommandState::AwaitingAck:
            return "awaiting ack";
        case Station::CommandState::Acknowledged:
            return "acknowledged";
        case Station::CommandState::Lost:
            return "lost";
    }
    return "?";
}

}  // namespace

// Only reads the session. Call Station::finish() first for closing figures, since a packet still
// held in the decoder is not yet counted.
nlohmann::json summarize(const Station& station) {
    const Station::Counters& c = station.counters();
    nlohmann::json j;
    j["gate_opened_at"] = seconds(station.gateOpenedAt());
    j["gate_inferred"] = station.gateInferred();
    j["announcements"] = c.announcements;
    j["answers_sent"] = c.answersSent;
    j["position_updates"] = {
        {"sent", c.updatesSent}, {"acknowledged", c.updatesAcked}, {"skipped", c.updatesSkipped}};
    // Received includes the duplicate and unmatched ones; the rest acknowledged commands, updates
    // or gate answers.
    j["acks"] = {
        {"received", c.acks}, {"duplicate", c.duplicateAcks}, {"unmatched", c.unmatchedAcks}};
    j["responses"] = c.responses;
    j["other_packets"] = c.otherPackets;
    j["damaged_packets"] = c.damagedPackets;
    j["truncated_packets"] = c.truncatedPackets;
    j["stray_bytes"] = c.strayBytes;

    // Made an array explicitly, so a session without commands yields [] and not null.
    nlohmann::json commands = nlohmann::json::array();
    for (const Station::CommandStatus& s : station.commands()) {
        auto info = findCommand(s.packet.kind);
        nlohmann::json e;
        e["command"] = info ? std::string(info->name)
                            : "type " + std::to_string(s.packet.kind.type) + " subtype " +
                                  std::to_string(s.packet.kind.subtype);
        e["id"] = s.packet.id;
        // The key is left out, not null, unless the command is known to take a float and its
        // payload is exactly 4 bytes.
        if (auto v = readFloat(s.packet.payload, 0);
            v && s.packet.payload.size() == 4 && info && info->dataType == DataType::Float)
            e["value"] = *v;
        e["due"] = static_cast<double>(s.due) / kSeconds;
        e["state"] = stateName(s.state);
        // Counts the first transmission too: with maxResends at 3, a lost command shows 4.
        e["sends"] = s.sends;
        e["first_sent_at"] = seconds(s.firstSentAt);
        e["acked_at"] = seconds(s.ackedAt);
        e["response"] = s.response ? nlohmann::json(*s.response) : nlohmann::json(nullptr);
        commands.push_back(std::move(e));
    }
    j["commands"] = std::move(commands);
    // First transmissions only; adding the resends gives the sum of the entries' sends.
    j["commands_sent"] = c.commandsSent;
    j["command_resends"] = c.commandResends;
    // A late ack takes its command back out of this count, so it matches the entries in state
    // "lost".
    j["commands_lost"] = c.commandsLost;

    const LogCapture& log = station.log();
    const LogCapture::Progress& p = log.progress();
    // The file stays null until the log has started, even when a save path is set.
    j["log"] = {
        {"received", log.started()},
        {"declared_rows", p.declared ? nlohmann::json(*p.declared) : nlohmann::json(nullptr)},
        {"rows", p.rows},
        {"damaged_packets", p.damaged},
        {"missing_rows", p.missing},
        {"complete", p.complete()},
        {"first_packet_at", seconds(log.firstPacketAt())},
        {"last_packet_at", seconds(log.lastPacketAt())},
        {"file", log.savePath().empty() || !log.started()
                     ? nlohmann::json(nullptr)
                     : nlohmann::json(log.savePath().string())}};
    return j;
}

}  // namespace ground
