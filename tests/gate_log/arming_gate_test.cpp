// The arming gate: receiver and transmitter tests, the announcement on the ground link, the answer
// that opens it, and its use of the heap.
// Run alone: ctest --preset host -R 'Gate(Receiver|Answer)?\.'
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "controllers.h"
#include "initialize_components.h"
#include "sim/board/board.h"
#include "test_line.h"
#include "uart.h"

namespace gatelog_test {
namespace {

using sim::kMs;
using sim::kSec;

// These 41 characters plus a terminating zero make the 42-byte payload that the packet test checks
// for.
const std::string kAnnouncement = "The quad is ready to receive VRPN data.\r\n";

// An answer has the same type 4 and subtype 1 as the announcement itself, with no payload. The id
// is what the acknowledgement is matched against.
std::vector<std::uint8_t> beginUpdate(int id) { return makePacket(4, 1, id, {}); }

// Each test gets a fresh board that already has a safe receiver, so it changes only the condition
// it is about. The ground side is a packet callback that answers while protection_loops() runs on
// the virtual clock.
class Gate : public ::testing::Test {
protected:
    Gate() {
        board.bootEnvironment();
        board.setSafeReceiver();
        EXPECT_NE(uart0_init(0, 921600), nullptr);
    }

    // The k-th announcement (from 0) is answered with answers[k]; an empty entry, or one past
    // the end, leaves it unanswered.
    void answerWith(std::vector<std::vector<std::uint8_t>> answers) {
        // The answers are captured by value because the callback runs later, inside runGate(),
        // when the argument of answerWith() is gone. The counter also moves on unanswered
        // announcements, so it tells how many attempts the gate made.
        line.onPacket = [this, answers](const LinePacket& p) {
            if (p.type != 4 || p.subtype != 1) return;
            const std::size_t k = announcements++;
            if (k < answers.size() && !answers[k].empty()) line.send(answers[k]);
        };
    }
    void answerEveryAnnouncement() {
        // The counter is incremented before use, so the first answer has id 1, the next id 2.
        line.onPacket = [this](const LinePacket& p) {
            if (p.type == 4 && p.subtype == 1) line.send(beginUpdate(static_cast<int>(++announcements)));
        };
    }

    // Runs the gate until it opens (true) or `limit` of virtual time has passed (false), then
    // lets what is still in the transmit FIFOs reach the line and the console.
    bool runGate(sim::Nanos limit) {
        // protection_loops() returns only once the gate opens, so the time limit has to be an
        // exception thrown from a clock event, which unwinds out of it.
        const auto stop = board.clock().schedule(board.clock().now() + limit,
                                                 [] { throw sim::StopRun{"gate still closed"}; });
        bool opened = false;
        try {
            EXPECT_EQ(protection_loops(), 0);
            opened = true;
            // Without this, a gate that opens at 480 ms of a 500 ms limit would still have the
            // event pending, and the advance below would throw it outside the try block.
            board.clock().cancel(stop);
        } catch (const sim::StopRun&) {
        }
        board.clock().advance(50 * kMs);
        return opened;
    }

    // Returns the ids in the order the acknowledgements were sent. Each is a four-byte payload,
    // low byte first: 5, 0, 0, 0 gives 5.
    std::vector<int> acknowledgedIds() const {
        std::vector<int> ids;
        for (const auto& ack : line.packetsOf(0, 1)) {
            EXPECT_EQ(ack.payload.size(), 4u);
            // EXPECT_EQ does not stop the test, so this check keeps a short payload from being
            // read past its end.
            if (ack.payload.size() == 4)
                ids.push_back(ack.payload[0] | (ack.payload[1] << 8) | (ack.payload[2] << 16) |
                              (ack.payload[3] << 24));
        }
        return ids;
    }

    const std::string& console() { return board.console().text(); }

    // The board has to be declared before the line, which is built on it and is destroyed first.
    sim::Board board;
    TestLine line{board};
    std::size_t announcements = 0;
};

// One receiver channel is set to one pulse width; the other channels keep the safe values from the
// fixture.
struct ReceiverCase {
    const char* name;
    int channel;
    int value;
    bool opens;
};
// googletest calls this to show the parameter in its messages by name.
void PrintTo(const ReceiverCase& c, std::ostream* os) { *os << c.name; }

class GateReceiver : public Gate, public ::testing::WithParamInterface<ReceiverCase> {};

TEST_P(GateReceiver, OpensOnlyWithALiveReceiverAndASafeTransmitter) {
    const ReceiverCase& c = GetParam();
    // This overrides the safe value set by the constructor, before the gate has read anything.
    board.pwmIn(c.channel).setPulse(static_cast<std::uint32_t>(c.value));
    answerEveryAnnouncement();

    EXPECT_EQ(runGate(500 * kMs), c.opens);
    if (c.opens) {
        EXPECT_FALSE(line.packetsOf(4, 1).empty());
        EXPECT_TRUE(board.gpio().ledOn());
    } else {
        // Held before the handshake: nothing at all went out on the ground link.
        EXPECT_TRUE(line.bytes().empty());
        EXPECT_FALSE(board.gpio().ledOn());
    }
}

// The pairs sit on either side of each limit. Throttle passes from 75000 to 125000 inclusive, gear
// is refused from 115001 to 124999, and flap passes from 150001 up.
INSTANTIATE_TEST_SUITE_P(
    Thresholds, GateReceiver,
    ::testing::Values(ReceiverCase{"ThrottleAt74999IsNoReceiver", THROTTLE, 74999, false},
                      ReceiverCase{"ThrottleAt75000IsAReceiver", THROTTLE, 75000, true},
                      ReceiverCase{"ThrottleAt125000IsLow", THROTTLE, 125000, true},
                      ReceiverCase{"ThrottleAt125001IsNotLow", THROTTLE, 125001, false},
                      ReceiverCase{"GearAtTheKillPosition", GEAR, GEAR_KILL, false},
                      ReceiverCase{"GearAtTheKillWindowsLowEnd", GEAR, 115001, false},
                      ReceiverCase{"GearAtTheKillWindowsHighEnd", GEAR, 124999, false},
                      ReceiverCase{"GearJustBelowTheKillWindow", GEAR, 115000, true},
                      ReceiverCase{"FlapAt150000AsksForAutomatic", FLAP, 150000, false},
                      ReceiverCase{"FlapAtTheAutomaticPosition", FLAP, FLAP_0, false},
                      ReceiverCase{"FlapAt150001IsManual", FLAP, 150001, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Gate, WaitsForTheReceiverAndThenForASafeTransmitter) {
    board.pwmIn(THROTTLE).setPulse(0);         // radio off
    board.pwmIn(GEAR).setPulse(GEAR_KILL);     // kill switch on
    // The throttle comes back at 40 ms while the kill switch is still on, so the gate has to stay
    // shut until the gear channel changes at 80 ms.
    board.clock().schedule(40 * kMs, [this] { board.pwmIn(THROTTLE).setPulse(THROTTLE_MIN); });
    board.clock().schedule(80 * kMs, [this] { board.pwmIn(GEAR).setPulse(GEAR_1); });
    answerEveryAnnouncement();

    ASSERT_TRUE(runGate(1 * kSec));
    ASSERT_FALSE(line.packets().empty());
    EXPECT_GE(line.packets().front().firstByteAt, 80 * kMs);
}

TEST_F(Gate, AnnouncesTheSame50BytePacketUntilAnswered) {
    // The two empty entries leave the first two announcements unanswered; the third gets id 9 and
    // opens the gate, which makes three packets in all.
    answerWith({{}, {}, beginUpdate(9)});
    ASSERT_TRUE(runGate(2 * kSec));

    std::vector<std::uint8_t> payload = bytesOf(kAnnouncement);
    // The announcement is sent with its terminating zero, so the payload is one byte longer than
    // the string.
    payload.push_back(0);
    const std::vector<std::uint8_t> expected = makePacket(4, 1, 0, payload);
    ASSERT_EQ(expected.size(), 50u);
    // Bytes 5 and 6 hold the payload length, low byte first: 42 and 0. The other 8 of the 50 bytes
    // are framing around the payload.
    EXPECT_EQ(expected[5], 42);
    EXPECT_EQ(expected[6], 0);

    const auto sent = line.packetsOf(4, 1);
    ASSERT_EQ(sent.size(), 3u);
    for (const auto& p : sent) EXPECT_EQ(p.bytes, expected);
    EXPECT_EQ(line.strayBytes(), 0u);

    // Every attempt shows its bytes on the console, index and value, before they go out.
    std::string echoed;
    // Builds the console dump of one whole packet, one line per byte. Searching for it as a single
    // string also proves that no other output comes between its lines.
    for (std::size_t i = 0; i < expected.size(); i++) {
        char lineText[32];
        std::snprintf(lineText, sizeof lineText, "%zu: 0x%x\n", i, expected[i]);
        echoed += lineText;
    }
    EXPECT_EQ(countOf(console(), echoed), 3);
    // The two unanswered attempts found nothing to parse.
    EXPECT_EQ(countOf(console(), "The first packet byte is not the begin char."), 2);
}

// Opening and acknowledging are separate expectations, because an intact packet of another kind is
// acknowledged and yet leaves the gate shut.
struct AnswerCase {
    const char* name;
    std::vector<std::uint8_t> firstAnswer;  // sent id 5; the next announcement gets beginupdate id 6
    bool opensOnFirst;
    bool firstAcknowledged;
};
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class GateAnswer : public Gate, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(GateAnswer, OnlyAnIntactBeginUpdateOpensIt) {
    const AnswerCase& c = GetParam();
    // The second answer is valid in every case, so the gate opens in the end and the number of
    // announcements shows which answer did it.
    answerWith({c.firstAnswer, beginUpdate(6)});
    ASSERT_TRUE(runGate(2 * kSec));

    EXPECT_EQ(announcements, c.opensOnFirst ? 1u : 2u);
    std::vector<int> expectedAcks;
    // Ids are expected in sending order. A position update gives 5 then 6, an intact begin update
    // gives 5 alone, and a corrupted one gives 6 alone.
    if (c.firstAcknowledged) expectedAcks.push_back(5);
    if (!c.opensOnFirst) expectedAcks.push_back(6);
    EXPECT_EQ(acknowledgedIds(), expectedAcks);
    EXPECT_TRUE(board.gpio().ledOn());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, GateAnswer,
    ::testing::Values(
        AnswerCase{"BeginUpdateWithAPayload", makePacket(4, 1, 5, {1, 2, 3}), true, true},
        AnswerCase{"PositionUpdate", makePacket(4, 0, 5, std::vector<std::uint8_t>(28, 0)), false,
                   true},
        AnswerCase{"SettingCommand", makePacket(1, 0, 5, {0, 0, 0x80, 0x3F}), false, true},
        AnswerCase{"CorruptedBeginUpdate", makePacket(4, 1, 5, {}, true), false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Gate, ReleasesEveryBufferItUsed) {
    // The three rounds take different ways through the loop: no answer, a packet of the wrong
    // kind, and the one that opens. A buffer kept on one of them would raise the block count.
    answerWith({{}, makePacket(4, 0, 3, std::vector<std::uint8_t>(28, 0)), beginUpdate(4)});
    const std::size_t before = board.heap().liveBlocks();
    ASSERT_TRUE(runGate(2 * kSec));
    EXPECT_EQ(board.heap().liveBlocks(), before);
}

TEST_F(Gate, WaitsForMemoryWhenItsReceiveBufferCannotBeCreated) {
    answerEveryAnnouncement();
    const sim::Nanos memoryBackAt = 250 * kMs;
    // The predicate ignores which allocation is asked for and how large it is; it refuses by
    // virtual time alone, so each one before 250 ms fails.
    board.heap().failWhen = [this, memoryBackAt](std::uint64_t, std::size_t) {
        return board.clock().now() < memoryBackAt;
    };
    ASSERT_TRUE(runGate(2 * kSec));

    // Tries at 0, 100 and 200 ms fail; the one at 300 ms succeeds.
    EXPECT_EQ(countOf(console(),
                      "ERROR (protection_loops): No memory for the receive buffer, trying again\n"),
              3);
    ASSERT_FALSE(line.packets().empty());
    // Nothing may be announced while there is no buffer to receive the answer in.
    EXPECT_GE(line.packets().front().firstByteAt, memoryBackAt);
}

}  // namespace
}  // namespace gatelog_test
