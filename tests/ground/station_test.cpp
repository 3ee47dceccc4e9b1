// Run alone: ctest --preset host -R StationTest
// The ground station's session: the handshake, position streaming, the command resend policy, and
// what it records, driven by hand-made aircraft packets on a virtual time line.
#include "ground/station.h"

#include <gtest/gtest.h>

#include <cstring>

namespace ground {
namespace {

using State = Station::CommandState;
using Counters = Station::Counters;

// The station under test with what it sends decoded, each packet with the time it was sent.
struct Harness {
    Time now = 0;
    std::vector<std::pair<Time, Packet>> sent;
    Decoder wire;
    Station station{[this](std::span<const std::uint8_t> bytes) {
        wire.feed(bytes, now);
        while (auto d = wire.next())
            if (d->kind == Decoded::Kind::Packet) sent.emplace_back(now, d->packet);
    }};

    void fromAircraft(const Packet& p, Time at) {
        now = at;
        station.onBytes(encode(p), at);
    }
    void announce(Time at) { fromAircraft({kind::kBeginUpdate, 0, textPayload(kReadyText)}, at); }
    void ack(std::uint16_t id, Time at) { fromAircraft({kind::kAck, 0, intPayload(id)}, at); }
    // Runs the station's own timers up to `until`, as the in-process peer's clock events do.
    void runUntil(Time until) {
        for (Time t = station.nextWakeup(); t <= until; t = station.nextWakeup()) {
            now = t;
            station.tick(t);
        }
        now = until;
    }
    std::vector<std::pair<Time, Packet>> sentOfKind(MessageKind k) const {
        std::vector<std::pair<Time, Packet>> out;
        for (const auto& s : sent)
            if (s.second.kind == k) out.push_back(s);
        return out;
    }
    // Answers the first announcement and acknowledges the answer: the gate is open at `at`.
    void openGate(Time at) {
        announce(at);
        ack(sentOfKind(kind::kBeginUpdate).back().second.id, at);
    }
};

TEST(StationTest, AnswersEveryAnnouncementAndSeesTheGateOpenOnTheAckOfAnAnswer) {
    Harness h;
    h.announce(10 * kMillis);
    h.announce(70 * kMillis);
    auto answers = h.sentOfKind(kind::kBeginUpdate);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].first, 10 * kMillis);  // at once, while the gate waits
    EXPECT_TRUE(answers[0].second.payload.empty());
    EXPECT_NE(answers[0].second.id, answers[1].second.id);

    h.ack(4242, 75 * kMillis);  // an ack of something else
    EXPECT_FALSE(h.station.gateOpen());
    h.ack(answers[1].second.id, 80 * kMillis);
    EXPECT_EQ(h.station.gateOpenedAt(), 80 * kMillis);
    EXPECT_EQ(h.station.counters().unmatchedAcks, 1u);

    const auto& r = h.station.records();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].what, Station::Record::What::Announcement);
    EXPECT_EQ(r[0].text, kReadyText);
    EXPECT_EQ(r[3].what, Station::Record::What::Ack);
    EXPECT_EQ(r[3].ackedId, answers[1].second.id);
    EXPECT_EQ(r[3].at, 80 * kMillis);
}

TEST(StationTest, StreamsPositionsAtItsRateFromTheGateOpeningUntilTheLogDumpBegins) {
    Harness h;
    h.station.setPoseSource([](Time t) -> std::optional<Pose> {
        if (t == 1200 * kMillis) return std::nullopt;  // a motion-capture dropout
        return Pose{static_cast<float>(t) / kSeconds, -1.0f, 0.5f, 0, 0, 0.25f};
    });
    h.runUntil(900 * kMillis);
    EXPECT_TRUE(h.sent.empty()) << "nothing before the gate opens";

    h.openGate(1000 * kMillis);
    h.runUntil(1450 * kMillis);
    auto updates = h.sentOfKind(kind::kUpdate);
    std::vector<Time> times;
    std::vector<std::int32_t> numbers;
    for (const auto& [t, p] : updates) {
        times.push_back(t);
        auto u = decodePosition(p.payload);
        ASSERT_TRUE(u);
        numbers.push_back(u->measurement);
        EXPECT_EQ(u->pose.y, static_cast<float>(t) / kSeconds);
    }
    EXPECT_EQ(times,
              (std::vector<Time>{1000 * kMillis, 1100 * kMillis, 1300 * kMillis, 1400 * kMillis}));
    EXPECT_EQ(numbers, (std::vector<std::int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(h.station.counters().updatesSkipped, 1u);

    h.ack(updates[0].second.id, 1460 * kMillis);
    EXPECT_EQ(h.station.counters().updatesAcked, 1u);

    h.fromAircraft(
        {kind::kLog, 0, textPayload("# Tarvik On-board Quad Log\r\n# Sample size: 0\r\n")},
        1470 * kMillis);
    h.runUntil(3000 * kMillis);
    EXPECT_EQ(h.sentOfKind(kind::kUpdate).size(), 4u) << "the aircraft no longer listens";
}

TEST(StationTest, ResendsAnUnacknowledgedCommandEvery50MsThreeTimesThenReportsItLost) {
    struct Case {
        int ackAfterSends;  // 0: never
        int sends;
        State state;
    } cases[] = {{1, 1, State::Acknowledged}, {3, 3, State::Acknowledged}, {0, 4, State::Lost}};
    for (const Case& c : cases) {
        Harness h;
        h.openGate(0);
        const Time due = 500 * kMillis;
        const std::size_t index = h.station.scheduleCommand(due, settingCommand("setyaw", 1.0f, 7));
        h.runUntil(due);
        for (int n = 1; n < 10; ++n) {
            if (n == c.ackAfterSends) h.ack(7, h.sent.back().first + 5 * kMillis);
            h.runUntil(due + n * 50 * kMillis + kMillis);
        }
        const Station::CommandStatus& s = h.station.commands()[index];
        EXPECT_EQ(s.state, c.state) << c.ackAfterSends;
        EXPECT_EQ(s.sends, c.sends) << c.ackAfterSends;

        auto copies = h.sentOfKind({1, 0});
        ASSERT_EQ(copies.size(), static_cast<std::size_t>(c.sends));
        for (std::size_t i = 0; i < copies.size(); ++i) {
            EXPECT_EQ(copies[i].first, due + static_cast<Time>(i) * 50 * kMillis);
            EXPECT_EQ(copies[i].second, settingCommand("setyaw", 1.0f, 7));
        }
        if (c.state == State::Lost) {
            EXPECT_EQ(s.lostAt, due + 200 * kMillis);
        } else {
            EXPECT_EQ(h.station.counters().commandsLost, 0u);
        }
    }
}

TEST(StationTest, HoldsCommandsUntilTheGateOpensAndKeepsTheirIdsForThemselves) {
    Harness h;
    h.station.scheduleCommand(0, settingCommand("setpitchd", 0.2f, 1));
    h.station.scheduleCommand(0, settingCommand("setyawp", 2.0f, 2));
    h.runUntil(2 * kSeconds);
    EXPECT_TRUE(h.sentOfKind({1, 8}).empty());

    h.announce(2 * kSeconds);
    const std::uint16_t answerId = h.sentOfKind(kind::kBeginUpdate).back().second.id;
    EXPECT_NE(answerId, 1);
    EXPECT_NE(answerId, 2);
    h.ack(answerId, 2 * kSeconds + kMillis);
    ASSERT_EQ(h.sentOfKind({1, 8}).size(), 1u);
    EXPECT_EQ(h.sentOfKind({1, 8})[0].first, 2 * kSeconds + kMillis);
    EXPECT_EQ(h.sentOfKind({1, 1}).size(), 1u);
}

TEST(StationTest, GivesEachResponseToTheSettingCommandAcknowledgedJustBefore) {
    Harness h;
    h.openGate(0);
    h.station.scheduleCommand(kMillis, settingCommand("setpitchd", 0.2f, 11));
    h.station.scheduleCommand(kMillis, command("debug", 12));
    h.runUntil(kMillis);
    const std::string text = "Successfully set pitch Kd to 0.20\r\n";
    h.ack(11, 3 * kMillis);
    h.fromAircraft({kind::kResponse, 0, textPayload(text)}, 4 * kMillis);
    h.ack(12, 8 * kMillis);
    h.fromAircraft({kind::kResponse, 0, textPayload("unasked")}, 9 * kMillis);
    h.ack(11, 10 * kMillis);  // a late copy

    const auto& cmds = h.station.commands();
    EXPECT_EQ(cmds[0].response, text);
    EXPECT_EQ(cmds[0].responseAt, 4 * kMillis);
    EXPECT_EQ(cmds[0].ackedAt, 3 * kMillis);
    EXPECT_EQ(cmds[1].state, State::Acknowledged);
    EXPECT_FALSE(cmds[1].response) << "debug is answered by no text";
    EXPECT_EQ(h.station.counters().responses, 2u);
    EXPECT_EQ(h.station.counters().duplicateAcks, 1u);
}

// The aircraft takes the answer and leaves its gate, but the acknowledgement is lost on the
// downlink: it will never announce again, so a long enough silence after an answer opens the gate.
TEST(StationTest, TakesTheGateAsOpenWhenNoAnnouncementFollowsAnAnswerFor550Ms) {
    const Time silence = Station::Options{}.gateSilence;
    ASSERT_EQ(silence, 550 * kMillis);
    struct Case {
        const char* what;
        std::vector<Time> announcements;  // whole ones, each answered
        std::optional<Time> damagedAnnouncement;
        Time lastSign;  // the silence runs from here
    } cases[] = {
        {"one answer, its ack lost", {1000 * kMillis}, std::nullopt, 1000 * kMillis},
        // Answers lost on the uplink: the gated aircraft keeps announcing every 55 ms.
        {"announcements every 55 ms for 2 s", {}, std::nullopt, 0},
        {"a damaged announcement after the answer", {1000 * kMillis}, 1300 * kMillis, 1300 * kMillis},
    };
    cases[1].announcements.clear();
    for (Time t = 1000 * kMillis; t <= 3000 * kMillis; t += 55 * kMillis) cases[1].announcements.push_back(t);
    cases[1].lastSign = cases[1].announcements.back();

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        h.station.setPoseSource([](Time) { return Pose{1, 2, 1, 0, 0, 0}; });
        h.station.scheduleCommand(0, settingCommand("setyaw", 0.5f, 7));
        for (Time t : c.announcements) {
            h.runUntil(t);
            h.announce(t);
        }
        if (c.damagedAnnouncement) {
            h.runUntil(*c.damagedAnnouncement);
            Bytes damaged = encode({kind::kBeginUpdate, 0, textPayload(kReadyText)});
            damaged.back() ^= 0x01;
            h.station.onBytes(damaged, *c.damagedAnnouncement);
        }
        h.runUntil(c.lastSign + silence - 1);
        EXPECT_FALSE(h.station.gateOpen());
        EXPECT_TRUE(h.sentOfKind(kind::kUpdate).empty());
        EXPECT_TRUE(h.sentOfKind({1, 0}).empty()) << "the command waits for the gate";

        h.runUntil(c.lastSign + silence + 250 * kMillis);
        EXPECT_TRUE(h.station.gateOpen());
        EXPECT_TRUE(h.station.gateInferred());
        // The aircraft left about when it was last seen in its gate.
        EXPECT_EQ(h.station.gateOpenedAt(), c.lastSign);
        const auto updates = h.sentOfKind(kind::kUpdate);
        ASSERT_EQ(updates.size(), 3u) << "updates start at the silence's end, without a burst";
        EXPECT_EQ(updates[0].first, c.lastSign + silence);
        EXPECT_EQ(updates[1].first, c.lastSign + silence + 100 * kMillis);
        ASSERT_FALSE(h.sentOfKind({1, 0}).empty());
        EXPECT_EQ(h.sentOfKind({1, 0})[0].first, c.lastSign + silence) << "held, then sent at once";
    }

    // The usual way still opens it at the ack, and says so.
    Harness h;
    h.openGate(10 * kMillis);
    h.runUntil(2 * kSeconds);
    EXPECT_EQ(h.station.gateOpenedAt(), 10 * kMillis);
    EXPECT_FALSE(h.station.gateInferred());
}

// The station skips the tick after a byte that arrives before its next wake-up. Against a
// station ticked after every byte, as it once was, everything it sends and records must be the
// same: with the gate opening on a byte, commands scheduled between bytes, a resend falling due
// between two bytes of a packet, an ack and noise in the stream, and the dump that ends the
// position updates.
TEST(StationTest, SkippingTheTickBeforeTheNextWakeupChangesNothing) {
    struct Run {
        Harness h;
        bool tickEveryByte;
    };
    Run runs[2] = {{{}, false}, {{}, true}};
    for (Run& r : runs) {
        Harness& h = r.h;
        h.station.setPoseSource([](Time at) -> std::optional<Pose> {
            if ((at / (100 * kMillis)) % 4 == 3) return std::nullopt;  // dropouts
            return Pose{.y = 1, .x = static_cast<float>(at) * 1e-9f};
        });
        const Time charTime = 86806;  // 115200 baud
        Time t = 10 * kMillis;
        // Bytes back to back from `t`, each byte at its own time; the station's timers run
        // between them as the peer's clock events would.
        auto stream = [&](const Bytes& bytes) {
            for (std::uint8_t b : bytes) {
                t += charTime;
                h.runUntil(t);
                h.now = t;
                h.station.onBytes(std::span(&b, 1), t);
                if (r.tickEveryByte) h.station.tick(t);
            }
        };
        stream(encode({kind::kBeginUpdate, 0, textPayload(kReadyText)}));
        // A command held by the gate, due before it opens.
        h.station.scheduleCommand(5 * kMillis, settingCommand("setyaw", 0.5f, 7));
        const std::uint16_t answer = h.sentOfKind(kind::kBeginUpdate).at(0).second.id;
        stream(encode({kind::kAck, 0, intPayload(answer)}));  // the gate opens on its last byte
        stream(Bytes{0x11, 0x22, kBeginChar, 0x33});            // noise with a false begin
        t += 350 * kMillis;  // updates go on, one of them a dropout
        stream(encode({kind::kAck, 0, intPayload(7)}));
        // Scheduled between bytes, after the station worked out its next wake-up.
        h.station.scheduleCommand(t + 3 * charTime, settingCommand("setpitch", 0.1f, 8));
        stream(encode({kind::kResponse, 0, textPayload("ok")}));
        // Unacknowledged, the command is sent again 50 ms on, inside a packet of the dump.
        std::string row = "# Sample size: 40\n%Time\tLoopPeriod\n&sec\tsec\n";
        stream(encode({kind::kLog, 0, textPayload(row)}));
        for (int i = 0; i < 40; ++i) {
            stream(encode({kind::kLog, 0, textPayload(std::to_string(i) + "\t0.005\n")}));
            if (i == 20) stream(Bytes{0x00, kBeginChar, 0x05});
        }
        h.runUntil(t + 1000 * kMillis);
    }
    const Harness& a = runs[0].h;
    const Harness& b = runs[1].h;
    ASSERT_EQ(a.sent.size(), b.sent.size());
    for (std::size_t i = 0; i < a.sent.size(); ++i) {
        EXPECT_EQ(a.sent[i].first, b.sent[i].first) << i;
        EXPECT_EQ(a.sent[i].second, b.sent[i].second) << i;
    }
    ASSERT_EQ(a.station.commands().size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& x = a.station.commands()[i];
        const auto& y = b.station.commands()[i];
        EXPECT_EQ(x.state, y.state);
        EXPECT_EQ(x.sends, y.sends);
        EXPECT_EQ(x.firstSentAt, y.firstSentAt);
        EXPECT_EQ(x.lastSentAt, y.lastSentAt);
        EXPECT_EQ(x.ackedAt, y.ackedAt);
        EXPECT_EQ(x.lostAt, y.lostAt);
        EXPECT_EQ(x.response, y.response);
    }
    // The fixture reaches what it is about: updates, a resend, a lost command, the dump.
    EXPECT_GT(a.station.counters().updatesSent, 0u);
    EXPECT_GT(a.station.counters().updatesSkipped, 0u);
    EXPECT_GT(a.station.counters().commandResends, 0u);
    EXPECT_EQ(a.station.commands()[1].state, State::Lost);
    EXPECT_EQ(a.station.log().progress().rows, 40u);
    ASSERT_EQ(a.station.records().size(), b.station.records().size());
    for (std::size_t i = 0; i < a.station.records().size(); ++i) {
        EXPECT_EQ(a.station.records()[i].at, b.station.records()[i].at) << i;
        EXPECT_EQ(a.station.records()[i].what, b.station.records()[i].what) << i;
    }
    EXPECT_EQ(a.station.log().text(), b.station.log().text());
}


// What the station shows, for comparing two runs.
struct Shown {
    std::size_t records = 0;
    Counters counters;
    Time wake = 0;
    std::string log;
    bool operator==(const Shown& o) const {
        return records == o.records && wake == o.wake && log == o.log &&
               std::memcmp(&counters, &o.counters, sizeof counters) == 0;
    }
};
Shown shown(const Station& s) {
    return {s.records().size(), s.counters(), s.nextWakeup(), s.log().text()};
}

// The bytes quietBytes() covers change nothing the station shows when taken one by one, and
// taken late and together (before the station's next tick, as the in-process peer hands them
// over) they leave everything as taking each at its own time does.
TEST(StationTest, BytesItCallsQuietChangeNothingItShowsAndMayComeLateTogether) {
    struct Run {
        Harness h;
        bool together;
        Bytes held;
        std::vector<Time> heldAt;
        Station::Quiet promise;
        std::size_t covered = 0, uncovered = 0, changed = 0;
    };
    Run runs[2] = {{{}, false, {}, {}, {}}, {{}, true, {}, {}, {}}};
    for (Run& r : runs) {
        Harness& h = r.h;
        h.station.setPoseSource([](Time at) -> std::optional<Pose> {
            return Pose{.y = 1, .x = static_cast<float>(at) * 1e-9f};
        });
        auto handOver = [&] {
            if (r.held.empty()) return;
            h.station.onQuietBytes(r.held, r.heldAt);
            r.held.clear();
            r.heldAt.clear();
        };
        const Time charTime = 10851;  // 921600 baud
        Time t = 10 * kMillis;
        Time last = 0;
        r.promise = h.station.quietBytes();
        auto stream = [&](const Bytes& bytes) {
            for (std::uint8_t b : bytes) {
                t += charTime;
                const Station::Quiet& q = r.promise;
                const bool covered = q.bytes > 0 && t < q.until && t - q.lastAt <= q.gap;
                if (!covered && h.station.nextWakeup() <= t) {
                    handOver();
                    h.runUntil(t);
                }
                h.now = t;
                if (covered) {
                    ++r.covered;
                    --r.promise.bytes;
                    r.promise.lastAt = t;
                    if (r.together) {
                        r.held.push_back(b);
                        r.heldAt.push_back(t);
                        continue;
                    }
                    const Shown before = shown(h.station);
                    h.station.onBytes(std::span(&b, 1), t);
                    if (!(shown(h.station) == before)) ++r.changed;
                    continue;
                }
                ++r.uncovered;
                handOver();
                h.station.onBytes(std::span(&b, 1), t);
                r.promise = h.station.quietBytes();
                last = t;
            }
        };
        stream(encode({kind::kBeginUpdate, 0, textPayload(kReadyText)}));
        h.station.scheduleCommand(5 * kMillis, settingCommand("setyaw", 0.5f, 7));
        const std::uint16_t answer = h.sentOfKind(kind::kBeginUpdate).at(0).second.id;
        stream(encode({kind::kAck, 0, intPayload(answer)}));
        stream(Bytes{0x11, 0x22, kBeginChar, 0x33});  // noise with a false begin
        t += 350 * kMillis;
        stream(encode({kind::kResponse, 0, textPayload("ok")}));
        std::string block = "# Sample size: 60\n%Time\tLoopPeriod\n&sec\tsec\n";
        stream(encode({kind::kLog, 0, textPayload(block)}));
        // Commands fall due inside rows of the dump, one of them at a byte's very end.
        h.station.scheduleCommand(t + 1500 * kMicros, settingCommand("setpitch", 0.1f, 8));
        h.station.scheduleCommand(t + 10 * charTime, settingCommand("setroll", 0.2f, 9));
        r.promise = h.station.quietBytes();
        for (int i = 0; i < 60; ++i) {
            const Bytes row = encode({kind::kLog, 0, textPayload(std::to_string(i) + "\t0.005\n")});
            if (i == 20) {
                // A pause beyond the gap limit cuts the row off inside.
                stream(Bytes(row.begin(), row.begin() + 9));
                t += 25 * kMillis;
                stream(Bytes(row.begin() + 9, row.end()));
            } else if (i == 30) {
                Bytes bad = row;
                bad[9] ^= 0x40;  // damaged: its checksum fails
                stream(bad);
            } else {
                stream(row);
            }
        }
        handOver();
        h.runUntil(t + 200 * kMillis);
        h.station.finish();
    }
    const Run& a = runs[0];
    const Run& b = runs[1];
    EXPECT_EQ(a.changed, 0u);
    EXPECT_GT(a.covered, 300u);
    EXPECT_GT(a.uncovered, 100u);
    EXPECT_EQ(a.covered, b.covered);
    ASSERT_EQ(a.h.sent.size(), b.h.sent.size());
    for (std::size_t i = 0; i < a.h.sent.size(); ++i) {
        EXPECT_EQ(a.h.sent[i].first, b.h.sent[i].first) << i;
        EXPECT_EQ(a.h.sent[i].second, b.h.sent[i].second) << i;
    }
    ASSERT_EQ(a.h.station.records().size(), b.h.station.records().size());
    for (std::size_t i = 0; i < a.h.station.records().size(); ++i) {
        const auto& x = a.h.station.records()[i];
        const auto& y = b.h.station.records()[i];
        EXPECT_EQ(x.at, y.at) << i;
        EXPECT_EQ(x.what, y.what) << i;
        EXPECT_EQ(x.packet, y.packet) << i;
    }
    EXPECT_TRUE(shown(a.h.station) == shown(b.h.station));
    EXPECT_GE(a.h.station.counters().truncatedPackets, 1u);
    EXPECT_EQ(a.h.station.counters().damagedPackets, 1u);
    EXPECT_EQ(a.h.station.log().progress().rows, 58u);
}

}  // namespace
}  // namespace ground
