// Exact clock skipping of a pass over a status register and the time: a wait for the next byte of
// a packet reads the line's status and then the global timer (high, low, high) on every pass, and
// ends when a byte is in, when the gap since the wait began is too long, or when the packet's own
// bound (from its first byte) runs out. Each wait must end at the same instant, the same way and
// on the same count with skipping as without it; where the bus cannot know that, it says so.
// Run alone: ctest -R 'StatusPassSkip'
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/board/bus.h"
#include "sim/board/clock.h"
#include "sim/board/global_timer.h"

#include "scratch_device.h"

namespace sim {
namespace {

constexpr std::uint32_t kTimer = 0x3000;
constexpr std::uint32_t kLow = kTimer + GlobalTimer::kCounterLow;
constexpr std::uint32_t kHigh = kTimer + GlobalTimer::kCounterHigh;
constexpr std::uint32_t kLine = 0x1000;
constexpr std::uint32_t kStatus = kLine + 0x0;  // bit 0: a byte is in
constexpr std::uint32_t kData = kLine + 0x4;    // takes the byte
constexpr std::uint32_t kOther = 0x2000;        // a register the firmware writes between packets
constexpr std::uint64_t kCountsPerUs = 325;

using test::Scratch;

// A receive line whose bytes arrive at given instants, with no clock event of their own (as the
// UART's characters from the peer): the status shows a byte from its instant on, and says so
// through stableUntil.
class Line : public Device {
public:
    explicit Line(Clock& clock) : clock_(clock) {}
    std::uint32_t read(std::uint32_t offset) override {
        const bool in = next_ < arrivals.size() && arrivals[next_] <= clock_.now();
        if (offset == kData - kLine && in) ++next_;
        return in ? 1u : 0u;
    }
    void write(std::uint32_t, std::uint32_t) override {}
    bool statusPasses() const override { return true; }
    Nanos stableUntil(std::uint32_t offset, Nanos now) override {
        if (offset != kStatus - kLine) return now;
        if (next_ >= arrivals.size()) return kNever;
        return arrivals[next_] <= now ? now : arrivals[next_];
    }
    // A byte that comes with a clock event (as a frame handed over by another model): it is in
    // from the event's instant.
    void arriveNow() {
        arrivals.insert(arrivals.begin() + static_cast<std::ptrdiff_t>(next_), clock_.now());
    }
    std::vector<Nanos> arrivals;  // ascending

private:
    Clock& clock_;
    std::size_t next_ = 0;
};

struct Bench {
    explicit Bench(bool skipping) : bus(clock, 50), timer(clock), line(clock) {
        bus.setClockSkipping(skipping);
        bus.map(kTimer, 0x100, timer, "global-timer");
        bus.map(kLine, 0x100, line, "line");
        bus.map(kOther, 0x100, scratch, "scratch");
        clock.schedule(1000 * kSec, [] {});  // something ahead, as in any run
        timer.write(GlobalTimer::kControl, GlobalTimer::kTimerEnable);
    }
    // The firmware's 64-bit time read: high, low, high, again until both highs agree.
    std::uint64_t time() {
        std::uint32_t high = bus.read(kHigh);
        for (;;) {
            const std::uint32_t low = bus.read(kLow);
            const std::uint32_t again = bus.read(kHigh);
            if (again == high) return (std::uint64_t{high} << 32) | low;
            high = again;
        }
    }

    Clock clock;
    Bus bus;
    GlobalTimer timer;
    Line line;
    Scratch scratch;
};

enum class End { Byte, Gap, Bound };

struct Exit {
    Nanos at;
    End end;
    std::uint64_t count;
    bool operator==(const Exit& o) const { return at == o.at && end == o.end && count == o.count; }
};

// The wait for one byte of a packet, of the shape of the firmware's: status first, then the time.
End receiveByte(Bench& b, std::uint64_t packetStart, std::uint64_t packetLimit) {
    const std::uint64_t waitStart = b.time();
    while ((b.bus.read(kStatus) & 1u) == 0) {
        const std::uint64_t now = b.time();
        if (now - waitStart > 1000 * kCountsPerUs) return End::Gap;
        if (now - packetStart > packetLimit) return End::Bound;
    }
    (void)b.bus.read(kData);
    return End::Byte;
}

struct Traffic {
    std::vector<Nanos> arrivals;
    std::vector<Nanos> events;  // instants of events that each bring a byte
};

struct Outcome {
    std::vector<Exit> exits;
    std::vector<std::uint64_t> overshootsAfter;  // the bus's count when each wait returned
    std::uint64_t reads = 0;
    Bus::SkipStats stats;
};

// Every 5 ms the loop looks for a packet's first byte and then waits for each of the rest.
// `limit(p)`: the bound of packet p in counts from its first byte.
Outcome fly(bool skipping, int packets, int bytes, const Traffic& traffic,
            const std::function<std::uint64_t(int)>& limit) {
    Bench b(skipping);
    b.line.arrivals = traffic.arrivals;
    for (Nanos t : traffic.events) b.clock.schedule(t, [&b] { b.line.arriveNow(); });
    Outcome out;
    for (int p = 0; p < packets; ++p) {
        b.clock.advanceTo((p + 1) * 5 * kMs);
        for (int w = 0; w < 1 + p % 3; ++w) b.bus.write(kOther, 0);  // the loop's own work
        if ((b.bus.read(kStatus) & 1u) == 0) continue;
        (void)b.bus.read(kData);
        const std::uint64_t start = b.time();
        for (int k = 1; k < bytes; ++k) {
            const End e = receiveByte(b, start, limit(p));
            out.exits.push_back({b.clock.now(), e, b.timer.count()});
            out.overshootsAfter.push_back(b.bus.skipStats().overshoots);
            if (e != End::Byte) break;
        }
        // The loop reports on the packet: it reads before it writes again, so the bus sees the
        // pass left for another read, however the last wait ended.
        (void)b.bus.read(kOther);
    }
    out.reads = b.bus.reads();
    out.stats = b.bus.skipStats();
    return out;
}

// Packets whose first byte arrives just before the loop looks, the rest `period` apart (a little
// off from packet to packet, so that the waits end at different reads of the pass), but for the
// bytes `lost` leaves out.
Traffic packetsOf(int packets, int bytes, Nanos period,
                  const std::function<bool(int packet, int byte)>& lost = {}) {
    Traffic t;
    for (int p = 0; p < packets; ++p) {
        const Nanos first = (p + 1) * 5 * kMs - 700;
        for (int k = 0; k < bytes; ++k) {
            if (k > 0 && lost && lost(p, k)) continue;
            t.arrivals.push_back(first + k * (period + (p * 37) % 300));
        }
    }
    return t;
}

std::function<std::uint64_t(int)> boundOf(std::uint64_t us) {
    return [us](int) { return us * kCountsPerUs; };
}

constexpr Nanos kByteTime = 10850;  // a character at 921600 baud

struct ExactCase {
    std::string name;
    int bytes;
    Traffic traffic;
    std::function<std::uint64_t(int)> limit;
    std::uint64_t fewerReads;  // at least this many times fewer reads than without skipping
};

TEST(StatusPassSkip, EveryWaitEndsAtTheSameInstantAsWithoutSkipping) {
    const int packets = 40;
    Traffic cut = packetsOf(packets, 12, kByteTime);
    for (int p = 0; p < packets; ++p) {
        // In the middle of a wait, at a different place in each: the byte it brings ends the
        // wait before the line's own.
        cut.events.push_back((p + 1) * 5 * kMs + 3 * kByteTime + 1000 + p * 131);
    }
    Traffic longCut = packetsOf(packets, 8, 300 * kUs);
    for (int p = 3; p < packets; p += 4) longCut.events.push_back((p + 1) * 5 * kMs + 750 * kUs + p * 97);
    // Each packet's first wait cut a little earlier than the one before, so that some event
    // falls between a status read and the pass after it.
    Traffic sweep = packetsOf(packets, 12, kByteTime);
    for (int p = 0; p < packets; ++p) sweep.events.push_back((p + 1) * 5 * kMs + 2600 - p * 45);
    const ExactCase cases[] = {
        {"bytes arriving", 12, packetsOf(packets, 12, kByteTime), boundOf(2000), 4},
        {"a wait cut by an event", 12, cut, boundOf(2000), 1},
        // Every third packet loses a byte: its wait ends on the gap (the bytes after it come
        // too late), and the packet after is learned from again.
        {"a byte lost: the gap ends the wait", 12,
         packetsOf(packets, 12, kByteTime, [](int p, int k) { return p % 3 == 1 && k == 7; }),
         boundOf(3000), 1},
        {"events ever earlier in the first wait", 12, sweep, boundOf(2000), 1},
        // Bytes 300 us apart; now and then an event brings one in the middle of a wait, after
        // the waits before it have been learned without.
        {"a long wait cut by an event", 8, longCut, boundOf(3000), 2},
        // Bytes 300 us apart, and the packet's bound runs out 150 us into the wait for its
        // sixth: measured from the wait's own start that wait has barely begun, and only its
        // place in the packet says it ends there.
        {"a later wait of the packet has less of its bound left", 8,
         packetsOf(packets, 8, 300 * kUs), boundOf(1650), 2},
    };
    for (const ExactCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome plain = fly(false, packets, c.bytes, c.traffic, c.limit);
        const Outcome skip = fly(true, packets, c.bytes, c.traffic, c.limit);
        ASSERT_EQ(skip.exits.size(), plain.exits.size());
        for (std::size_t i = 0; i < plain.exits.size(); ++i) {
            EXPECT_EQ(skip.exits[i], plain.exits[i]) << "wait " << i;
        }
        EXPECT_EQ(skip.stats.overshoots, 0u);
        EXPECT_GT(skip.stats.counterJumps, 0u);
        // Every read skipped is one the run without skipping made.
        EXPECT_EQ(skip.reads + skip.stats.pollsSkipped, plain.reads);
        EXPECT_LT(skip.reads * c.fewerReads, plain.reads);
    }
}

// The packets' bound moves down: after packets whose bound lay beyond their last byte, packets
// with a bound that runs out in the middle of a wait. A jump learned from the earlier ones may
// pass the new bound; the bus cannot know beforehand, so it must count the wait, and be exact
// again after.
TEST(StatusPassSkip, ABoundMovedDownIsExactOrReported) {
    const int packets = 30;
    const Traffic traffic = packetsOf(packets, 8, 300 * kUs);
    const auto limit = [](int p) { return (p < 15 ? 3000u : 1650u) * kCountsPerUs; };
    const Outcome plain = fly(false, packets, 8, traffic, limit);
    const Outcome skip = fly(true, packets, 8, traffic, limit);
    ASSERT_EQ(skip.exits.size(), plain.exits.size());
    EXPECT_GT(skip.stats.counterJumps, 0u);
    bool anyBound = false;
    for (std::size_t i = 0; i < plain.exits.size(); ++i) {
        anyBound = anyBound || plain.exits[i].end == End::Bound;
        if (skip.exits[i] == plain.exits[i]) continue;
        // A wait that ended otherwise than without skipping is reported when the loop leaves
        // its pass: by the end of the next wait.
        const std::size_t next = std::min(i + 1, plain.exits.size() - 1);
        EXPECT_GT(skip.overshootsAfter[next], i > 0 ? skip.overshootsAfter[i - 1] : 0u)
            << "wait " << i;
        EXPECT_EQ(skip.exits[i].end, End::Bound) << "wait " << i;
    }
    EXPECT_TRUE(anyBound);
    // Learned again: the last packets' waits end as without skipping (the loop starts each
    // packet at its own instant, so the two runs are in step again).
    for (std::size_t i = plain.exits.size() - 10; i < plain.exits.size(); ++i) {
        EXPECT_EQ(skip.exits[i], plain.exits[i]) << "wait " << i;
    }
}

}  // namespace
}  // namespace sim
