// Run alone: ctest --preset host -R 'GsMocap'
// Motion capture in: the datagram format, the tracker's freshness and ordering rules, and the UDP
// receiver on the loopback.
#include <gtest/gtest.h>

#include <limits>

#include <cmath>
#include <cstring>

#include "ground/mocap_udp.h"
#include "harness.h"

namespace ground {
namespace {

// Takes motion-capture measurements from raw datagram to current pose. parseMocapDatagram reads
// either a text line or the simulator's binary record, MocapTracker decides whether a sample is
// new enough to replace the one it holds, and MocapReceiver feeds the tracker from a UDP socket.
// Both formats give x before y, while Pose starts with y, so many checks here guard that swap.
// Time is passed in by the tests, which makes the freshness limits exact.
TEST(GsMocap, DatagramIsOneLineOfSevenNumbers) {
    const MocapParse p = parseMocapDatagram("12.5 1.25\t-2 0.75 0.01 -0.02 3.1\r\n");
    ASSERT_TRUE(p.sample) << p.error;
    EXPECT_EQ(p.sample->t, 12.5);
    EXPECT_EQ(p.sample->pose, (Pose{-2.0f, 1.25f, 0.75f, 0.01f, -0.02f, 3.1f}));  // y, x, alt, ...

    struct Bad {
        const char* text;
        const char* why;
    };
    // Only a line end at the very end is dropped, so "7\n8" is a bad seventh field. 1e40 is finite
    // as a double but does not fit a single, hence its own message.
    const Bad bad[] = {
        {"", "expected 7 fields"},
        {"1 2 3 4 5 6", "got 6"},
        {"1 2 3 4 5 6 7 8", "more than 7 fields"},
        {"1 2 3 x 5 6 7", "field 4 \"x\" is not a finite number"},
        {"1 2 3 4 5 6 nan", "field 7"},
        {"1 2 3 4 5 6 7\n8", "field 7"},
        {"1 2 1e40 4 5 6 7", "field 3 is out of range"},
    };
    for (const Bad& b : bad) {
        const MocapParse q = parseMocapDatagram(b.text);
        EXPECT_FALSE(q.sample) << b.text;
        EXPECT_NE(q.error.find(b.why), std::string::npos) << b.text << " gave: " << q.error;
    }
    EXPECT_FALSE(parseMocapDatagram(std::string(kMaxMocapDatagram + 1, ' ')).sample);
}

// The simulator's record, built byte by byte from its layout.
std::string record(std::uint32_t seq, double t, const float (&v)[6]) {
    std::string d = "QMC1";
    // Writes the lowest byte first whatever the host's byte order: 77 in four bytes becomes 4D 00
    // 00 00.
    auto put = [&](std::uint64_t bits, int n) {
        for (int i = 0; i < n; ++i) d += static_cast<char>((bits >> (8 * i)) & 0xFF);
    };
    put(seq, 4);
    std::uint64_t tb;
    // Copies the bits of the double unchanged; a cast would convert the value to an integer.
    std::memcpy(&tb, &t, 8);
    put(tb, 8);
    for (float f : v) {
        std::uint32_t b;
        std::memcpy(&b, &f, 4);
        put(b, 4);
    }
    return d;
}

TEST(GsMocap, SimulatorRecordIsReadFieldByField) {
    const float v[6] = {1.25f, -2.0f, 0.75f, 0.01f, -0.02f, 3.1f};  // x, y, alt, roll, pitch, yaw
    const MocapParse p = parseMocapDatagram(record(77, 12.005, v));
    ASSERT_TRUE(p.sample) << p.error;
    EXPECT_EQ(p.sample->t, 12.005);
    EXPECT_EQ(p.sample->pose, (Pose{-2.0f, 1.25f, 0.75f, 0.01f, -0.02f, 3.1f}));  // y, x, alt, ...

    // The full record is 4 + 4 + 8 + 6 * 4 = 40 bytes. One byte short, it is still taken for a
    // record and not for a text line.
    EXPECT_NE(parseMocapDatagram(record(1, 1, v).substr(0, 39)).error.find("40 bytes, got 39"), std::string::npos);
    const float bad[6] = {0, 0, std::nanf(""), 0, 0, 0};
    EXPECT_FALSE(parseMocapDatagram(record(1, 1, bad)).sample);
}

// Every finite measurement, the single-precision extremes included (the largest float's shortest
// text, 3.4028235e+38, is a little above it as a double and once read as out of range).
TEST(GsMocap, FormattedDatagramReadsBackExactly) {
    // The largest float and the smallest denormal are the ends where rounding in the text form
    // would first show.
    const float big = std::numeric_limits<float>::max();
    const float tiny = std::numeric_limits<float>::denorm_min();
    const MocapSample samples[] = {
        {1234.000125, Pose{0.1f, -3.3f, 1.0f / 3, 1e-7f, -0.2f, 3.14159265f}},
        {1.75e190, Pose{big, -big, tiny, -tiny, 0.0f, -0.0f}},
    };
    for (const MocapSample& s : samples) {
        const std::string text = formatMocapDatagram(s);
        const MocapParse p = parseMocapDatagram(text);
        ASSERT_TRUE(p.sample) << text << ": " << p.error;
        EXPECT_EQ(p.sample->t, s.t) << text;
        EXPECT_EQ(p.sample->pose, s.pose) << text;
    }
    // Past the largest float by more than rounding makes up: out of range.
    EXPECT_FALSE(parseMocapDatagram("1 3.40283e38 0 0 0 0 0").sample);
}

TEST(GsMocap, TrackerForwardsOnlyFreshInOrderMeasurements) {
    MocapTracker tracker(MocapTracker::Options{200 * kMillis, 1.0});
    // x serves as a label: reading it back from the tracker tells which datagram is held.
    auto datagram = [](double t, float x) { return formatMocapDatagram({t, Pose{0, x, 1, 0, 0, 0}}); };
    EXPECT_FALSE(tracker.poseAt(0)) << "nothing yet";
    EXPECT_EQ(tracker.onDatagram(datagram(10.0, 1), 0), MocapTracker::Verdict::Accepted);
    // The age limit is inclusive: 200 ms old is fresh, one tick more is not.
    EXPECT_EQ(tracker.poseAt(200 * kMillis)->x, 1) << "still fresh at the limit";
    EXPECT_FALSE(tracker.poseAt(200 * kMillis + 1)) << "stale just after it";

    // UDP may reorder: an older measurement never replaces a newer one...
    EXPECT_EQ(tracker.onDatagram(datagram(10.01, 2), 300 * kMillis), MocapTracker::Verdict::Accepted);
    EXPECT_EQ(tracker.onDatagram(datagram(10.005, 3), 310 * kMillis), MocapTracker::Verdict::OutOfOrder);
    // An equal time stamp counts as out of order too, so a repeated datagram cannot replace the
    // pose.
    EXPECT_EQ(tracker.onDatagram(datagram(10.01, 3), 310 * kMillis), MocapTracker::Verdict::OutOfOrder);
    EXPECT_EQ(tracker.poseAt(310 * kMillis)->x, 2);
    // ...but a sender whose clock starts again from zero is followed.
    EXPECT_EQ(tracker.onDatagram(datagram(0.0, 4), 320 * kMillis), MocapTracker::Verdict::Accepted);
    EXPECT_EQ(tracker.poseAt(320 * kMillis)->x, 4);
    EXPECT_EQ(tracker.onDatagram("junk", 330 * kMillis), MocapTracker::Verdict::Bad);
    EXPECT_EQ(tracker.poseAt(330 * kMillis)->x, 4) << "a bad datagram changes nothing";
    EXPECT_EQ(tracker.counters().accepted, 3u);
    EXPECT_EQ(tracker.counters().outOfOrder, 2u);
    EXPECT_EQ(tracker.counters().bad, 1u);
    // Arrivals were accepted at 0, 300 and 320 ms. At 1100 ms the last second starts at 100 ms,
    // which leaves two.
    EXPECT_EQ(tracker.rate(1100 * kMillis), 2u) << "accepted within the last second";
}

TEST(GsMocap, ReceiverTakesDatagramsFromItsPort) {
    asio::io_context io;
    MocapTracker tracker;
    // The receiver reads this variable through the lambda. It stays at 5 s, so the pose has age
    // zero when it is checked.
    Time clock = 5 * kSeconds;
    MocapReceiver rx(io, tracker, [&] { return clock; });
    std::vector<std::string> bad;
    rx.setBadListener([&](const std::string& from, const std::string& why) { bad.push_back(from + " " + why); });
    // Port 0 lets the system pick a free port, which localPort() then reports. open() returns an
    // error text, or nothing when it succeeds.
    ASSERT_FALSE(rx.open("127.0.0.1", "0"));
    ASSERT_NE(rx.localPort(), 0);
    gstest::udpSend(rx.localPort(), "not a measurement");
    gstest::udpSend(rx.localPort(), formatMocapDatagram({1.0, Pose{1, 2, 3, 0, 0, 0}}));
    while (tracker.counters().accepted + tracker.counters().bad < 2) io.run_one_for(std::chrono::seconds(5));
    EXPECT_EQ(tracker.poseAt(clock), (Pose{1, 2, 3, 0, 0, 0}));
    ASSERT_EQ(bad.size(), 1u);
    // Only the address is compared, since the sender's port is whatever the system gave it.
    EXPECT_EQ(bad[0].rfind("127.0.0.1:", 0), 0u) << bad[0];

    MocapReceiver second(io, tracker, [&] { return clock; });
    const auto e = second.open("127.0.0.1", std::to_string(rx.localPort()));
    ASSERT_TRUE(e) << "the port is taken";
    EXPECT_NE(e->find("cannot listen on udp 127.0.0.1:"), std::string::npos) << *e;
}

TEST(GsMocap, ListenAddressSpecs) {
    // Without a host the receiver listens on every IPv4 interface.
    EXPECT_EQ(parseUdpSpec("udp:127.0.0.1:5005").spec->host, "127.0.0.1");
    EXPECT_EQ(parseUdpSpec("udp:5005").spec->host, "0.0.0.0");
    EXPECT_EQ(parseUdpSpec("udp:[::1]:5005").spec->host, "::1");
    // These lack the scheme, the port or a valid port number, or name another scheme.
    for (const char* bad : {"5005", "udp:", "udp:host:", "udp:h:99999", "tcp:h:1"})
        EXPECT_FALSE(parseUdpSpec(bad).spec) << bad;
}

}  // namespace
}  // namespace ground
