// Run alone: ctest -R 'Links' (or build/host/tests/test_flight --gtest_filter='Links*')
// quad-sim for an external ground station: UART0 over one TCP client at real-time pace, motion
// capture as UDP datagrams, and the addresses and datagram format they use.
#include "sim/scenario/links.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "flight_run.h"
#include "ground/codec.h"

namespace {

using sim::scenario::parseEndpoint;

// The loop parses each bad string with "tcp" as the wanted scheme, so the well-formed udp address
// is refused for its scheme alone. The others lack a port, a host or the scheme, or carry a port
// above 65535 or with trailing letters. The exception must be std::invalid_argument: a
// std::out_of_range escaping from a number conversion would fail the test.
TEST(Links, EndpointsParseOrAreRefused) {
    const auto e = parseEndpoint("tcp:127.0.0.1:5760", "tcp");
    EXPECT_EQ(e.host, "127.0.0.1");
    EXPECT_EQ(e.port, 5760);
    // Port 0 is a valid endpoint, unlike an empty port.
    EXPECT_EQ(parseEndpoint("udp:localhost:0", "udp").port, 0);
    for (const char* bad : {"tcp:127.0.0.1", "udp:127.0.0.1:5760", "tcp::5760",
                            "tcp:host:", "tcp:host:70000", "tcp:host:12a", "127.0.0.1:5760"}) {
        EXPECT_THROW(parseEndpoint(bad, "tcp"), std::invalid_argument) << bad;
    }
}

TEST(Links, MocapDatagramIsFortyLittleEndianBytes) {
    sim::world::MocapSample s;
    // Four different bytes, so a wrong byte order shows: the lowest, 0x04, must come first at
    // offset 4 and 0x01 last at offset 7.
    s.sequence = 0x01020304;
    s.measuredAt = 1500 * sim::kMs;
    s.x = 1.5;
    s.y = -2.0;
    s.alt = 0.75;
    s.roll = 0.0;
    s.pitch = 0.0;
    s.yaw = 0.5;
    const auto d = sim::scenario::MocapUdpSender::encode(s);
    // An assertion rather than an expectation, because the checks below read at fixed offsets up
    // to byte 39. The layout adds up as 4 bytes of tag, 4 of sequence, 8 of time and six 4-byte
    // floats, 40 in all, which puts x at 16, y at 20 and yaw at 36.
    ASSERT_EQ(d.size(), 40u);
    EXPECT_EQ(std::string(d.begin(), d.begin() + 4), "QMC1");
    EXPECT_EQ(d[4], 0x04);
    EXPECT_EQ(d[7], 0x01);
    double t;
    std::memcpy(&t, d.data() + 8, 8);
    // The time travels as a double in seconds: 1500 ms is 1.5.
    EXPECT_EQ(t, 1.5);
    // The pose fields are the floats of a position update: 1.5 = 00 00 C0 3F, -2.0 = 00 00 00 C0.
    const std::uint8_t x[4] = {0x00, 0x00, 0xC0, 0x3F}, y[4] = {0x00, 0x00, 0x00, 0xC0},
                       yaw[4] = {0x00, 0x00, 0x00, 0x3F};
    EXPECT_EQ(std::memcmp(d.data() + 16, x, 4), 0);
    EXPECT_EQ(std::memcmp(d.data() + 20, y, 4), 0);
    EXPECT_EQ(std::memcmp(d.data() + 36, yaw, 4), 0);
}

// Binding with sin_port left at zero makes the kernel pick an unused port, and getsockname reads
// it back. The socket is closed again so that another process can bind the number. Pass the socket
// type that will use the port, as TCP and UDP ports are separate sets.
std::uint16_t freePort(int type) {
    const int s = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

TEST(Links, ExternalGroundStationOverTcpOpensTheGateAndGetsMotionCaptureOverUdp) {
    const std::uint16_t tcpPort = freePort(SOCK_STREAM);
    // The UDP receiver first, so that no datagram is lost.
    const int udp = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in ua{};
    ua.sin_family = AF_INET;
    ua.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 again, but this socket stays open: datagrams that arrive before the poll loop starts
    // wait in its buffer. getsockname then writes the chosen port into ua, which the child needs
    // for its --mocap-out argument, so both calls must come before the fork.
    ASSERT_EQ(bind(udp, reinterpret_cast<sockaddr*>(&ua), sizeof ua), 0);
    socklen_t len = sizeof ua;
    getsockname(udp, reinterpret_cast<sockaddr*>(&ua), &len);

    const std::filesystem::path dir =
        std::filesystem::path(QUAD_BINARY_DIR) / "flight-runs" / "links-tcp";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string scenario =
            std::string(QUAD_SOURCE_DIR) + "/tests/flight/fixtures/short_auto.toml";
        const std::string uart0 = "tcp:127.0.0.1:" + std::to_string(tcpPort);
        const std::string mocap = "udp:127.0.0.1:" + std::to_string(ntohs(ua.sin_port));
        const std::string bin = std::string(QUAD_BINARY_DIR) + "/sim/quad-sim";
        execl(bin.c_str(), bin.c_str(), "--scenario", scenario.c_str(), "--out", dir.c_str(),
              "--uart0", uart0.c_str(), "--mocap-out", mocap.c_str(), "--max-time", "2.5",
              "--quiet", "--no-plots", static_cast<char*>(nullptr));
        // Reached only if execl failed. _exit skips the exit handlers and stream buffers copied
        // from the test process, and the status 127 fails the exit check at the end.
        _exit(127);
    }

    // Connect as the ground station (quad-sim may take a moment to listen).
    int tcp = -1;
    // Up to 200 tries 20 ms apart, about 4 s in all. Each try takes a new socket, since the state
    // of one whose connect failed is unspecified.
    for (int attempt = 0; attempt < 200 && tcp < 0; ++attempt) {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(tcpPort);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            tcp = s;
        } else {
            close(s);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ASSERT_GE(tcp, 0) << "quad-sim did not listen";

    ground::Decoder decoder;
    bool answered = false, acked = false;
    int announcements = 0, datagrams = 0;
    std::uint32_t lastSeq = 0;
    bool seqIncreasing = true;
    const auto start = std::chrono::steady_clock::now();
    // The loop normally ends when quad-sim closes the connection; 10 s is the ceiling for a run
    // that hangs. The 100 ms poll timeout makes sure the ceiling is checked even when nothing
    // arrives.
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        pollfd fds[2] = {{tcp, POLLIN, 0}, {udp, POLLIN, 0}};
        if (poll(fds, 2, 100) <= 0) continue;
        if (fds[1].revents & POLLIN) {
            // Larger than a datagram on purpose: an overlong one gives n above 40 and is not
            // counted, where a 40-byte buffer would cut it to a seemingly right length.
            std::uint8_t d[64];
            const ssize_t n = recv(udp, d, sizeof d, 0);
            if (n == 40 && std::memcmp(d, "QMC1", 4) == 0) {
                std::uint32_t seq;
                std::memcpy(&seq, d + 4, 4);
                // A repeated number counts as a failure too, but a gap does not. The first
                // datagram has nothing to be compared with.
                if (datagrams > 0 && seq <= lastSeq) seqIncreasing = false;
                lastSeq = seq;
                ++datagrams;
            }
        }
        // POLLHUP is included so that a closed connection still reaches recv, whose 0 ends the
        // loop.
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            std::uint8_t buf[4096];
            const ssize_t n = recv(tcp, buf, sizeof buf, 0);
            if (n <= 0) break;  // the run ended
            decoder.feed(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)), 0);
            // TCP keeps no packet boundaries, so one read may complete several packets or none;
            // the inner loop takes out all that are ready before the next read.
            while (auto d = decoder.next()) {
                if (d->kind != ground::Decoded::Kind::Packet) continue;
                if (d->packet.kind == ground::kind::kBeginUpdate) {
                    ++announcements;
                    // Only the first announcement is answered; later ones are just counted. The
                    // answer carries id 7, the number looked for in the payload of the
                    // acknowledgement below.
                    if (!answered) {
                        const auto answer =
                            ground::encode(ground::Packet{ground::kind::kBeginUpdate, 7, {}});
                        ASSERT_EQ(send(tcp, answer.data(), answer.size(), 0),
                                  static_cast<ssize_t>(answer.size()));
                        answered = true;
                    }
                }
                if (d->packet.kind == ground::kind::kAck &&
                    ground::readInt(d->packet.payload, 0) == 7)
                    acked = true;
            }
        }
    }
    close(tcp);
    close(udp);
    int status = 0;
    // Waits for quad-sim to end, so console.txt and summary.json are read only after their writer
    // has finished.
    waitpid(pid, &status, 0);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // WEXITSTATUS means something only after a normal exit, hence WIFEXITED first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_GE(announcements, 1);
    EXPECT_TRUE(acked) << "the answer to the gate was not acknowledged";
    const std::string console = flight::readFile(dir / "console.txt");
    EXPECT_NE(console.find("The quad loop is now beginning."), std::string::npos);
    // 100 Hz motion capture from 0 to 2.5 s, paced to the wall clock.
    EXPECT_GT(datagrams, 150);
    // The flag starts out true and would hold with no datagrams at all; the count above gives it
    // its meaning.
    EXPECT_TRUE(seqIncreasing);
    // The clock was started after the connection was made, so the limit stays half a second below
    // the 2.5 s of --max-time.
    EXPECT_GT(wall, 2.0) << "the run did not keep to real time";
    const auto summary = nlohmann::json::parse(flight::readFile(dir / "summary.json"));
    EXPECT_EQ(summary["realtime"], true);
    EXPECT_EQ(summary["tcp"]["clients"], 1);
}

}  // namespace
