// Run alone: ctest --preset host -R 'RandomStreamTest'
// Arbitrary bytes mixed with valid packets on the simulated UART0, taken as the control loop takes
// them: no call holds the loop past the time limit, and every valid packet after the noise is
// taken.
#include <random>

#include "firmware_fixture.h"
#include "ground/protocol.h"
#include "packet_processing.h"
#include "stringBuilder.h"
#include "xtime_l.h"

namespace link_test {
namespace {

using ground::Bytes;
using ground::Packet;

class RandomStreamTest : public FirmwareTest {};

TEST_F(RandomStreamTest, NoiseNeverHoldsTheLoopAndCostsNoPacketThatFollowsIt) {
    modular_structs_t s{};
    s.user_input_struct.sb = stringBuilder_create();
    stringBuilder_t* sb = s.user_input_struct.sb;
    baseBlocks = board.heap().liveBlocks();

    std::mt19937 rng(424242);
    std::uniform_int_distribution<int> byte(0, 255), noiseLength(0, 100), pick(0, 9);
    const auto settings = ground::commands().subspan(2, 13);
    const sim::Nanos ct = peerCharacterTime();

    // Each round: a burst of noise, a pause long enough for the loop to eat it one byte per
    // iteration, then one valid packet with its own id.
    const int rounds = 150;
    std::vector<std::uint16_t> validIds;
    sim::Nanos t = board.clock().now() + sim::kMs;
    for (int round = 0; round < rounds; ++round) {
        Bytes noise(static_cast<std::size_t>(noiseLength(rng)));
        for (auto& b : noise) b = static_cast<std::uint8_t>(byte(rng));
        const auto id = static_cast<std::uint16_t>(1000 + round);
        Packet p;
        if (pick(rng) < 5) {
            p = {ground::kind::kUpdate, id,
                 ground::positionPayload(round, {0.1f * round, -0.1f, 1.0f, 0, 0, 0.01f})};
        } else {
            const auto& c = settings[static_cast<std::size_t>(pick(rng)) % settings.size()];
            p = ground::settingCommand(c.name, 0.5f, id);
        }
        validIds.push_back(id);
        const sim::Nanos packetAt =
            t + static_cast<sim::Nanos>(noise.size()) * ct + 1200 * sim::kUs +
            static_cast<sim::Nanos>(std::min<std::size_t>(noise.size(), 64)) * 5500 * sim::kUs +
            20 * sim::kMs;
        board.clock().schedule(t, [this, noise] { board.uart0().sendToDevice(noise); });
        board.clock().schedule(
            packetAt, [this, image = ground::encode(p)] { board.uart0().sendToDevice(image); });
        t = packetAt + 100 * sim::kMs;
    }

    // A receiver that waits for ever would hold the test; end it instead.
    board.clock().schedule(t + 100 * sim::kMs, [] { throw sim::StopRun{"a call never returned"}; });

    // The loop's packet path, one packet at most per 5 ms iteration.
    sim::Nanos longestCall = 0;
    int taken = 0;
    try {
        while (board.clock().now() < t) {
            // Timed on the global timer, as the loop timer does; its reads also stand between two
            // iterations' status reads, as the loop's other stages do.
            XTime before, after;
            XTime_GetTime(&before);
            const sim::Nanos start = board.clock().now();
            const int type = tryReceivePacket(sb, 0);
            XTime_GetTime(&after);
            longestCall =
                std::max(longestCall,
                         static_cast<sim::Nanos>((after - before) * sim::kSec / COUNTS_PER_SECOND));
            unsigned char* buf = reinterpret_cast<unsigned char*>(sb->buf);
            if (type == 4) processUpdate(buf, &s.raw_sensor_struct.currentQuadPosition);
            if (type != -1 && type != 4) processCommand(buf, &s);
            taken += type != -1;
            sb->clear(sb);
            const sim::Nanos elapsed = board.clock().now() - start;
            if (elapsed < 5 * sim::kMs) board.clock().advance(5 * sim::kMs - elapsed);
        }
    } catch (const sim::StopRun& stop) {
        FAIL() << stop.reason;
    }
    drainLine();

    // A stalled false packet gives up 1000 us after its last byte, one declaring more than the
    // buffer keeps at its header; the longest a call may take is then the noise it read (at most
    // 100 bytes), the gap limit and its console line (up to 78 characters, 14 more than UART1's
    // FIFO holds, at 115200 baud).
    EXPECT_LE(longestCall, 100 * ct + 1000 * sim::kUs + 1300 * sim::kUs);
    EXPECT_GE(taken, rounds);

    // Every valid packet is acknowledged, in order; noise may add acks of its own.
    std::size_t found = 0;
    for (const Packet& a : line.packets()) {
        if (a.kind != ground::kind::kAck) continue;
        if (found < validIds.size() && ground::readInt(a.payload, 0) == validIds[found]) ++found;
    }
    EXPECT_EQ(found, validIds.size());
    EXPECT_NE(board.console().text().find("ERROR (tryReceivePacket): Packet stalled"),
              std::string::npos);
    EXPECT_EQ(leaked(), 0);
    stringBuilder_free(sb);
}

}  // namespace
}  // namespace link_test
