// The ground station's session with one aircraft, independent of the link that carries it: the
// answer to the ready announcement, position updates at a set rate, commands at set times with
// resends until acknowledged, a record of everything the aircraft sends, and the log capture.
// Time is always the caller's: virtual in the simulator, wall time on a real link.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "ground/codec.h"
#include "ground/log_capture.h"
#include "ground/time.h"

namespace ground {

class Station {
  public:
    // Puts bytes on the line to the aircraft, in order.
    using Sender = std::function<void(std::span<const std::uint8_t>)>;
    // The motion-capture measurement at `at`; nullopt for a dropout (no update is sent then).
    using PoseSource = std::function<std::optional<Pose>(Time at)>;

    struct Options {
        Time updatePeriod = 100 * kMillis;  // position updates, 10 Hz
        Time ackTimeout = 50 * kMillis;     // a command unacknowledged this long is sent again
        int maxResends = 3;                 // then it is reported lost
        Time gapLimit = 20 * kMillis;       // a pause this long inside a packet cuts it off
        // No announcement this long after an answer: the aircraft took the answer and the
        // acknowledgement was lost on the downlink, so the gate is taken as open. A gated aircraft
        // announces about every 55 ms; this is ten of those periods (docs/ground-station.md).
        Time gateSilence = 550 * kMillis;
        std::size_t maxPayload = 4096;      // the aircraft sends nothing longer
    };

    // A packet (or what is left of one) that came from the aircraft.
    struct Record {
        enum class What { Announcement, Ack, Response, Log, Other, Damaged, Truncated };
        What what = What::Other;
        Time at = 0;       // when its last byte arrived
        Packet packet;     // as received; Damaged: as it came; Truncated: kind only, when known
        std::string text;  // the payload as text (zero bytes left out) for text packets
        std::optional<std::uint16_t> ackedId;  // Ack: the id it acknowledges
    };

    enum class CommandState { Scheduled, AwaitingAck, Acknowledged, Lost };
    struct CommandStatus {
        Packet packet;
        Time due = 0;
        CommandState state = CommandState::Scheduled;
        int sends = 0;  // transmissions so far, the first included
        std::optional<Time> firstSentAt, lastSentAt, ackedAt, lostAt;
        std::optional<std::string> response;  // the text a setting command was answered with
        std::optional<Time> responseAt;
    };

    struct Counters {
        std::uint64_t announcements = 0, answersSent = 0;
        std::uint64_t updatesSent = 0, updatesAcked = 0, updatesSkipped = 0;
        std::uint64_t commandsSent = 0, commandResends = 0, commandsAcked = 0, commandsLost = 0;
        std::uint64_t acks = 0, duplicateAcks = 0, unmatchedAcks = 0;
        std::uint64_t responses = 0, logPackets = 0, otherPackets = 0;
        std::uint64_t damagedPackets = 0, truncatedPackets = 0, strayBytes = 0;
    };

    explicit Station(Sender send) : Station(std::move(send), Options{}) {}
    Station(Sender send, Options options);

    // ---- set-up ----
    void setPoseSource(PoseSource source) {
        poseSource_ = std::move(source);
        wakeKnown_ = false;
    }
    // Sends `command` at `at`, or when the gate opens if that is later: the aircraft discards
    // commands that reach it in the gate. Its id is the caller's; the station's own packets never
    // use it. Returns the command's index in commands(). A packet longer than the aircraft receives
    // whole (kAircraftReceiveLimit) is refused with std::invalid_argument.
    std::size_t scheduleCommand(Time at, Packet command);
    // For a link that joins after the handshake: start streaming and commanding now.
    void assumeGateOpen(Time at);

    // ---- driving ----
    void onBytes(std::span<const std::uint8_t> bytes, Time at);  // from the aircraft
    void tick(Time now);                                         // sends what has fallen due
    Time nextWakeup() const;  // when tick must run next; kNever when nothing is pending
    // Bytes from the aircraft that onBytes would only store: the next `bytes` bytes, each arriving
    // before `until` and at most `gap` after the one before it (the first: after `lastAt`), are
    // inside the packet in progress, not its last, and fall before the next wake-up. Taking them
    // changes nothing that records, counters, the log or nextWakeup show, and needs nothing but
    // their own times.
    struct Quiet {
        std::size_t bytes = 0;
        Time until = 0, lastAt = 0, gap = kNever;
    };
    Quiet quietBytes() const;
    // Bytes from the aircraft, each with its own time, that quietBytes() covered: taken as onBytes
    // would take them one by one (and so, should they not be covered after all).
    void onQuietBytes(std::span<const std::uint8_t> bytes, std::span<const Time> at);
    void finish();            // the line has ended: a packet cut off is reported

    // ---- results ----
    bool gateOpen() const { return gateOpenedAt_.has_value(); }
    // The gate was taken as open from the silence after an answer, not from its acknowledgement;
    // gateOpenedAt() is then when the aircraft was last seen in its gate (as a rule the answer).
    bool gateInferred() const { return gateInferred_; }
    std::optional<Time> gateOpenedAt() const { return gateOpenedAt_; }
    const std::vector<Record>& records() const { return records_; }
    const std::vector<CommandStatus>& commands() const { return commands_; }
    const Counters& counters() const { return counters_; }
    const LogCapture& log() const { return log_; }
    LogCapture& log() { return log_; }
    const Options& options() const { return options_; }

    // Called for every record as it is made, and whenever a command changes state or gets its
    // response (a live display).
    void setRecordListener(std::function<void(const Record&)> l) { recordListener_ = std::move(l); }
    void setCommandListener(std::function<void(const CommandStatus&)> l) {
        commandListener_ = std::move(l);
    }

  private:
    enum class Own { Answer, Update };

    void handle(Decoded d);
    void onAck(Record& r);
    void onAnnouncement(Time at);
    void onResponse(Record& r);
    void openGate(Time at);
    void transmit(const Packet& p);
    std::uint16_t nextOwnId();
    void record(Record r);
    void commandChanged(const CommandStatus& c);
    bool streaming() const;
    Time computeWakeup() const;

    Sender send_;
    Options options_;
    Decoder decoder_;
    PoseSource poseSource_;
    std::vector<Record> records_;
    std::vector<CommandStatus> commands_;
    std::set<std::uint16_t> commandIds_;             // never used for the station's own packets
    std::unordered_map<std::uint16_t, Own> ownIds_;  // own packets awaiting their ack
    std::uint16_t ownIdCounter_ = 0;
    std::optional<std::size_t> lastAckedCommand_;
    std::optional<Time> gateOpenedAt_;
    std::optional<Time> answeredAt_;  // the latest answer; a damaged announcement after it, too
    bool gateInferred_ = false;
    Time nextUpdateAt_ = kNever;
    std::int32_t measurement_ = 0;
    Counters counters_;
    LogCapture log_;
    std::function<void(const Record&)> recordListener_;
    std::function<void(const CommandStatus&)> commandListener_;
    // nextWakeup() is asked after every byte; it is worked out again only after something it
    // depends on may have changed.
    mutable bool wakeKnown_ = false;
    mutable bool wakeLogStarted_ = false;
    mutable Time wake_ = kNever;
};

}  // namespace ground
