// Run alone: ctest --preset host -R 'GsLink'
// The links under quad-gs: what a link argument names, and a serial device that goes away.
#include <gtest/gtest.h>

#include "ground/link.h"
#include "harness.h"

namespace ground {
namespace {

// Checks how a link argument is split into a device path or a TCP host and port, and then runs a
// SerialLink over a pseudo-terminal. The test holds the master end and plays the device, while the
// link works on the slave path. Nothing moves unless the test runs the io_context, so each wait is
// a loop that drives it.
TEST(GsLink, LinkArgumentNamesADeviceOrATcpServer) {
    struct Case {
        const char* text;
        // No kind means that the argument must be refused with an error text.
        std::optional<LinkSpec::Kind> kind;
        const char* a;  // path or host
        const char* b;  // port
    };
    // Ports 0 and 65536 lie just outside the accepted range. The brackets around an IPv6 address
    // separate it from the port and are not part of the host.
    const Case cases[] = {
        {"/dev/ttyUSB0", LinkSpec::Kind::Serial, "/dev/ttyUSB0", ""},
        {"./ttyS1", LinkSpec::Kind::Serial, "./ttyS1", ""},
        {"tcp:127.0.0.1:5760", LinkSpec::Kind::Tcp, "127.0.0.1", "5760"},
        {"tcp:[::1]:5760", LinkSpec::Kind::Tcp, "::1", "5760"},
        {"tcp:localhost:0", std::nullopt, "", ""},
        {"tcp:localhost:65536", std::nullopt, "", ""},
        {"tcp:localhost", std::nullopt, "", ""},
        {"tcp::5760", std::nullopt, "", ""},
        {"udp:127.0.0.1:5760", std::nullopt, "", ""},
        {"", std::nullopt, "", ""},
    };
    for (const Case& c : cases) {
        const LinkSpecResult r = parseLinkSpec(c.text);
        if (!c.kind) {
            EXPECT_FALSE(r.spec) << c.text;
            EXPECT_FALSE(r.error.empty()) << c.text;
            continue;
        }
        ASSERT_TRUE(r.spec) << c.text << ": " << r.error;
        EXPECT_EQ(r.spec->kind, *c.kind) << c.text;
        if (*c.kind == LinkSpec::Kind::Serial) {
            EXPECT_EQ(r.spec->path, c.a);
        } else {
            EXPECT_EQ(r.spec->host, c.a);
            EXPECT_EQ(r.spec->port, c.b);
        }
    }
}

TEST(GsLink, SerialLinkCarriesBytesBothWaysAndReportsTheLoss) {
    asio::io_context io;
    // Held by pointer so that the test can destroy the terminal while the link is still open.
    auto pty = std::make_unique<gstest::Pty>();
    SerialLink link(io, pty->slavePath, LinkOptions{std::chrono::milliseconds(50)});
    std::vector<std::pair<Link::State, std::string>> states;
    std::vector<std::uint8_t> in;
    link.start({[&](std::span<const std::uint8_t> b) { in.insert(in.end(), b.begin(), b.end()); },
                [&](Link::State s, const std::string& d) { states.emplace_back(s, d); }});
    ASSERT_EQ(link.state(), Link::State::Up) << (states.empty() ? "" : states.back().second);

    // Every byte value passes unchanged: no end-of-line or flow-control character is special.
    std::vector<std::uint8_t> all(256);
    // The 256 values include carriage return, line feed, Ctrl-C and XON/XOFF, which a terminal not
    // in raw mode would change or act on.
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
    ASSERT_EQ(::write(pty->master, all.data(), all.size()), 256);
    while (in.size() < all.size()) ASSERT_TRUE(io.run_one_for(std::chrono::seconds(5)));
    EXPECT_EQ(in, all);
    link.send(all);
    std::vector<std::uint8_t> out;
    while (out.size() < all.size()) {
        // poll() does not block, so the link's writes and the test's reads can take turns on one
        // thread.
        io.poll();
        auto got = pty->drainNow();
        out.insert(out.end(), got.begin(), got.end());
    }
    EXPECT_EQ(out, all);

    pty.reset();  // the adapter is pulled out
    while (link.state() == Link::State::Up) ASSERT_TRUE(io.run_one_for(std::chrono::seconds(5)));
    EXPECT_EQ(link.state(), Link::State::Down);
    EXPECT_EQ(states.back().second.rfind("lost: ", 0), 0u) << states.back().second;
    const std::uint8_t bytes[] = {1, 2, 3};
    link.send(bytes);
    EXPECT_EQ(link.counters().bytesDropped, 3u) << "nothing piles up while the link is down";
    link.stop();
}

}  // namespace
}  // namespace ground
