// The firmware's UART0 receive path on the simulated board, as the control loop drives it: one
// tryReceivePacket per iteration, a packet taken handed to processUpdate or processCommand. The
// input is a timeline for the ground end of the line: noise, packets (whole, with a pause in them
// around the receiver's 1 ms gap limit, or dribbling in near their completion bound), headers
// declaring any length, quiet spells, and windows in which the firmware's allocations fail.
//
// What must hold, whatever the timeline:
// - a call that takes nothing leaves nothing in the buffer; a call that takes a packet leaves
//   exactly one whole packet of the length its header declares;
// - no call holds the loop longer than its packet's completion bound (twice its wire time plus
//   1 ms; the shortest packet's while the header is read, so a header declaring more than the
//   buffer keeps costs no more than that), nor longer than the bytes it read allow (each at most
//   the gap limit after the one before), and none waits for ever;
// - whatever is taken, every gain and setpoint stays finite;
// - nothing the firmware allocates is left behind;
// - after the line has been quiet for longer than the gap limit and the FIFO is empty, a good
//   packet is taken whole, acknowledged, and no byte is left behind in the FIFO.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "communication.h"
#include "ground/codec.h"
#include "packet_processing.h"
#include "sim/board/board.h"
#include "stringBuilder.h"
#include "type_def.h"
#include "uart.h"
#include "xtime_l.h"

namespace {

using ground::Bytes;
using sim::Nanos;

constexpr Nanos kStallLimit = 1000 * sim::kUs;  // the gap allowed between two bytes of a packet
// An error line longer than UART1's FIFO waits for room (up to 78 characters, 14 more than the
// FIFO holds, at 115200 baud); the console is idle at each call.
constexpr Nanos kConsoleAllowance = 1300 * sim::kUs;

// The longest a packet of `total` bytes may take from its begin character: twice its wire time at
// the ground link's 921600 baud plus 1 ms.
Nanos packetBound(std::size_t total) {
    return static_cast<Nanos>(2 * 10 * total) * sim::kSec / 921600 + sim::kMs;
}

void checkFinite(const modular_structs_t& s) {
    const PID_t* pids[] = {&s.parameter_struct.roll_angle_pid,  &s.parameter_struct.roll_ang_vel_pid,
                           &s.parameter_struct.pitch_angle_pid, &s.parameter_struct.pitch_ang_vel_pid,
                           &s.parameter_struct.yaw_ang_vel_pid, &s.parameter_struct.local_x_pid,
                           &s.parameter_struct.local_y_pid,     &s.parameter_struct.yaw_angle_pid,
                           &s.parameter_struct.alt_pid};
    for (const PID_t* p : pids)
        if (!std::isfinite(p->Kp) || !std::isfinite(p->Ki) || !std::isfinite(p->Kd))
            throw sim::StopRun{"a gain that is not finite was stored"};
    const quadPosition_t& d = s.setpoint_struct.desiredQuadPosition;
    for (double v : {d.x_pos, d.y_pos, d.alt_pos, d.yaw, d.roll, d.pitch})
        if (!std::isfinite(v)) throw sim::StopRun{"a setpoint that is not finite was stored"};
}
constexpr std::size_t kMaxOps = 64;
constexpr std::size_t kMaxLineBytes = 6000;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "uart0_receive: %s\n", what.c_str());
    std::abort();
}

class Line : public sim::UartLinePeer {
  public:
    void onByteFromDevice(std::uint8_t byte, Nanos at) override {
        decoder.feed(byte, at);
        while (auto d = decoder.next())
            if (d->kind == ground::Decoded::Kind::Packet && d->packet.kind == ground::kind::kAck)
                if (auto id = ground::readInt(d->packet.payload, 0)) acked.push_back(*id);
    }
    ground::Decoder decoder;
    std::vector<std::int32_t> acked;
};

ground::Packet packetFrom(FuzzedDataProvider& in, std::size_t maxPayload) {
    ground::Packet p;
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:  // a setting command with any float
            p.kind = {1, in.ConsumeIntegralInRange<std::uint8_t>(0, 12)};
            p.payload = ground::floatPayload(in.ConsumeFloatingPoint<float>());
            break;
        case 1:  // a position update
            p.kind = ground::kind::kUpdate;
            p.payload = in.ConsumeBytes<std::uint8_t>(in.ConsumeBool() ? ground::kPositionPayloadSize
                                                                       : in.ConsumeIntegralInRange<std::size_t>(0, 40));
            break;
        default:  // any kind, any payload
            p.kind = {in.ConsumeIntegral<std::uint8_t>(), in.ConsumeIntegral<std::uint8_t>()};
            p.payload = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, maxPayload));
            break;
    }
    p.id = in.ConsumeIntegral<std::uint16_t>();
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);

    sim::Board board;
    board.bootEnvironment();
    Line line;
    board.uart0().attachPeer(&line);
    _Uart0PS = nullptr;  // the firmware's statics outlive a board: start from power-up
    if (uart0_init(0, 921600) == nullptr) fail("UART0 set-up failed");
    uart0_clearFIFOs();
    sim::HeapControl& heap = board.heap();
    const std::size_t baseBlocks = heap.liveBlocks();

    modular_structs_t structs{};
    stringBuilder_t* sb = stringBuilder_create();
    if (sb == nullptr) fail("no receive buffer");
    structs.user_input_struct.sb = sb;

    sim::Clock& clock = board.clock();
    sim::CadenceUart& uart = board.uart0();
    const Nanos ct = 10 * sim::kSec / uart.peerBaud() + 1;
    const Nanos period = in.ConsumeIntegralInRange<Nanos>(1, 10) * sim::kMs;

    // The timeline, scheduled before the loop starts.
    Nanos t = clock.now() + sim::kMs;
    std::size_t lineBytes = 0;
    auto sendAt = [&](Nanos at, Bytes bytes) {
        if (bytes.empty() || lineBytes + bytes.size() > kMaxLineBytes) return;
        lineBytes += bytes.size();
        const Nanos length = static_cast<Nanos>(bytes.size()) * ct;
        clock.schedule(at, [&uart, bytes = std::move(bytes)] { uart.sendToDevice(bytes); });
        t = std::max(t, at + length);
    };
    for (std::size_t op = 0; op < kMaxOps && in.remaining_bytes() > 0; ++op) {
        switch (in.ConsumeIntegralInRange<int>(0, 7)) {
            case 0:  // noise
                sendAt(t, in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(1, 120)));
                break;
            case 1:  // a whole packet
                sendAt(t, ground::encode(packetFrom(in, 1100)));
                break;
            case 2: {  // a packet with a pause in it, around the stall limit
                const Bytes image = ground::encode(packetFrom(in, 80));
                const std::size_t cut = in.ConsumeIntegralInRange<std::size_t>(1, image.size() - 1);
                const Nanos pause = kStallLimit + in.ConsumeIntegralInRange<Nanos>(-150, 150) * sim::kUs;
                sendAt(t, Bytes(image.begin(), image.begin() + static_cast<long>(cut)));
                sendAt(t + pause - ct, Bytes(image.begin() + static_cast<long>(cut), image.end()));
                break;
            }
            case 3: {  // a header that declares any length, then some of its bytes
                const std::uint16_t declared = in.ConsumeIntegral<std::uint16_t>();
                Bytes b = {ground::kBeginChar, in.ConsumeIntegral<std::uint8_t>(), in.ConsumeIntegral<std::uint8_t>(),
                           0, 0, static_cast<std::uint8_t>(declared & 0xFF), static_cast<std::uint8_t>(declared >> 8)};
                b.resize(b.size() + in.ConsumeIntegralInRange<std::size_t>(0, 1100), 'q');
                sendAt(t, std::move(b));
                break;
            }
            case 7: {  // a packet dribbling in, its bytes spaced so the whole ends near its bound
                const Bytes image = ground::encode(packetFrom(in, 1100));
                const Nanos whole = packetBound(image.size()) + in.ConsumeIntegralInRange<Nanos>(-300, 300) * sim::kUs;
                const Nanos spacing = std::max<Nanos>(ct, whole / static_cast<Nanos>(image.size()));
                Nanos at = t;
                for (std::size_t i = 0; i < image.size() && lineBytes < kMaxLineBytes; ++i, at += spacing)
                    sendAt(at, Bytes{image[i]});
                break;
            }
            case 4:  // a quiet spell: near the stall limit, or long
                t += in.ConsumeBool() ? kStallLimit + in.ConsumeIntegralInRange<Nanos>(-100, 100) * sim::kUs
                                      : in.ConsumeIntegralInRange<Nanos>(0, 30) * sim::kMs;
                break;
            case 5: {  // from now on, some of the next allocations fail
                const std::uint64_t skip = in.ConsumeIntegralInRange<std::uint64_t>(0, 8);
                const std::uint64_t count = in.ConsumeIntegralInRange<std::uint64_t>(1, 8);
                clock.schedule(t, [&heap, skip, count] {
                    const std::uint64_t from = heap.allocations() + skip;
                    heap.failWhen = [from, count](std::uint64_t i, std::size_t) {
                        return i >= from && i < from + count;
                    };
                });
                break;
            }
            default:  // allocations succeed again
                clock.schedule(t, [&heap] { heap.failWhen = nullptr; });
                break;
        }
    }
    const Nanos timelineEnd = t;
    clock.schedule(timelineEnd, [&heap] { heap.failWhen = nullptr; });

    // A call that never returns would hold the fuzzer: end it from inside the register access.
    const Nanos deadline = timelineEnd + 10 * sim::kSec;
    clock.schedule(deadline, [] { throw sim::StopRun{"a call never returned"}; });

    Bytes lastTaken;
    auto consoleIdle = [&] {
        for (int i = 0; i < 2000 && (board.uart1().txFifoLevel() > 0); ++i) clock.advance(100 * sim::kUs);
    };
    // One loop iteration's packet stage; the type taken or -1.
    auto iteration = [&]() -> int {
        consoleIdle();
        // The loop's other stages read other registers between two calls (the loop timer among
        // them), so two calls' status reads never look like one polling loop to the bus.
        XTime stamp;
        XTime_GetTime(&stamp);
        const Nanos start = clock.now();
        const std::uint64_t receivedBefore = uart.stats().received;
        const std::size_t levelBefore = uart.rxFifoLevel();
        const int type = tryReceivePacket(sb, 0);
        const Nanos took = clock.now() - start;
        const auto read = static_cast<Nanos>(uart.stats().received - receivedBefore + levelBefore - uart.rxFifoLevel());
        // A packet taken is bounded by its own length; one given up by the shortest packet's bound
        // if its header never came whole, else by the longest the buffer keeps.
        const Nanos bound = type != -1 ? packetBound(static_cast<std::size_t>(sb->length)) + sim::kUs
                                       : packetBound(read < 7 ? 8 : 1023) + kConsoleAllowance;
        if (took > bound || took > read * (ct + kStallLimit) + kStallLimit + kConsoleAllowance)
            fail("a call held the loop " + std::to_string(took / sim::kUs) + " us for " + std::to_string(read) + " bytes");
        if (type == -1) {
            if (sb->length != 0) fail("bytes left in the buffer by a call that took nothing");
        } else {
            const unsigned char* b = reinterpret_cast<const unsigned char*>(sb->buf);
            if (sb->length < 8 || b[0] != ground::kBeginChar || b[1] != type ||
                sb->length != 8 + b[5] + 256 * b[6])
                fail("a packet taken that is not one whole packet");
            lastTaken.assign(b, b + sb->length);
            if (type == 4)
                processUpdate(reinterpret_cast<unsigned char*>(sb->buf), &structs.raw_sensor_struct.currentQuadPosition);
            else
                processCommand(reinterpret_cast<unsigned char*>(sb->buf), &structs);
            checkFinite(structs);
        }
        sb->clear(sb);
        const Nanos spent = clock.now() - start;
        if (spent < period) clock.advance(period - spent);
        return type;
    };

    try {
        while (clock.now() < timelineEnd) iteration();
        // Quiet: the line empties, the loop eats what the FIFO holds, and the line stays silent for
        // longer than the stall limit.
        clock.advanceTo(std::max(clock.now(), uart.lineBusyUntil()));
        for (int i = 0; i < 200 && uart.rxFifoLevel() > 0; ++i) iteration();
        if (uart.rxFifoLevel() > 0) fail("the loop does not empty the receive FIFO");
        clock.advance(2 * kStallLimit);

        ground::Packet good{{1, 3}, 0xABCD, ground::floatPayload(0.25f)};  // setroll 0.25
        if (in.ConsumeBool()) good = {ground::kind::kUpdate, 0xABCE, ground::positionPayload(7, {1, 2, 3, 0, 0, 0})};
        const Bytes image = ground::encode(good);
        uart.sendToDevice(image);
        clock.advance(ct);
        int taken = -1;
        for (int i = 0; i < 5 && taken == -1; ++i) taken = iteration();
        if (taken != good.kind.type || lastTaken != image)
            fail("the good packet after the quiet spell was not taken");
        if (uart.rxFifoLevel() != 0) fail("bytes left behind in the FIFO after the good packet");
        clock.advance(50 * sim::kMs);  // its acknowledgement leaves the transmitter
        if (line.acked.empty() || line.acked.back() != good.id) fail("the good packet was not acknowledged");
    } catch (const sim::StopRun& stop) {
        fail(stop.reason);
    }

    stringBuilder_free(sb);
    if (heap.liveBlocks() != baseBlocks)
        fail(std::to_string(heap.liveBlocks() - baseBlocks) + " heap blocks left behind");
    return 0;
}
