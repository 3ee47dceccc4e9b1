// TCP bridge, UDP motion capture and real-time pacing.
#define ASIO_STANDALONE
#include "sim/scenario/links.h"

#include <algorithm>
#include <asio.hpp>
#include <bit>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace sim::scenario {

// Joins the simulated board to programs outside the process and ties virtual time to the wall
// clock. A TCP client's bytes are read in poll() and handed to UART0; UART0's bytes arrive in
// onByteFromDevice(), queue in pendingOut and leave in flush(). Each delivered motion-capture
// sample becomes one UDP datagram, sent from the delivery callback. The bridge has no thread of
// its own, so its owner must keep calling poll(), for instance from the pacer's tick. The sender's
// and the pacer's callbacks hold `this`, so both objects must live while samples are delivered and
// the clock runs.
Endpoint parseEndpoint(const std::string& text, const std::string& scheme) {
    // The simulator listens (TCP) or sends to a port it is given (UDP): port 0 is "any free port".
    ground::EndpointResult r = ground::parseEndpoint(text, scheme, {.portZeroAllowed = true});
    if (!r.endpoint) throw std::invalid_argument(r.error);
    return *r.endpoint;
}

struct TcpUartBridge::Impl {
    bool verbose = true;
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor{io};
    std::unique_ptr<asio::ip::tcp::socket> client;
    std::vector<std::uint8_t> pendingOut;

    // Also empties the queue, so that the next client does not start with the tail of the previous
    // one's stream.
    void drop() {
        if (!client) return;
        asio::error_code ignored;
        client->close(ignored);
        client.reset();
        pendingOut.clear();
        if (verbose)
            std::fprintf(stderr,
                         "quad-sim: the ground station disconnected; waiting for another\n");
    }
    void flush() {
        if (!client || pendingOut.empty()) return;
        asio::error_code ec;
        const std::size_t n = client->write_some(asio::buffer(pendingOut), ec);
        // A full socket buffer is no failure: the queue stays whole until the next byte or poll()
        // tries again.
        if (ec == asio::error::would_block || ec == asio::error::try_again) return;
        if (ec) {
            drop();
            return;
        }
        // write_some may take only part: of 10 queued bytes with 4 taken, the other 6 stay, in
        // order.
        pendingOut.erase(pendingOut.begin(), pendingOut.begin() + static_cast<std::ptrdiff_t>(n));
    }
};

TcpUartBridge::TcpUartBridge(Board& board, const Endpoint& listen, bool verbose)
    : impl_(std::make_unique<Impl>()), board_(board), verbose_(verbose) {
    impl_->verbose = verbose;
    asio::ip::tcp::resolver resolver(impl_->io);
    asio::error_code ec;
    const auto results = resolver.resolve(listen.host, std::to_string(listen.port), ec);
    if (ec || results.empty())
        throw std::invalid_argument("--uart0: cannot resolve the host \"" + listen.host +
                                    "\": " + ec.message());
    const asio::ip::tcp::endpoint ep = *results.begin();
    try {
        impl_->acceptor.open(ep.protocol());
        // Must come before bind; it lets a new run take a port whose old connections still linger
        // in TIME_WAIT.
        impl_->acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
        impl_->acceptor.bind(ep);
        impl_->acceptor.listen(1);
        // Makes accept() in poll() return at once when nobody is waiting.
        impl_->acceptor.non_blocking(true);
    } catch (const std::system_error& e) {
        throw std::runtime_error("--uart0: cannot listen on " + listen.host + ":" +
                                 std::to_string(listen.port) + ": " + e.code().message());
    }
    // Last, because a constructor that throws runs no destructor, and the UART would keep a
    // pointer to a dead peer.
    board_.uart0().attachPeer(this);
}

TcpUartBridge::~TcpUartBridge() {
    board_.uart0().attachPeer(nullptr);
}

// Asks the socket, so a request for port 0 yields the port the system chose.
std::uint16_t TcpUartBridge::port() const {
    return impl_->acceptor.local_endpoint().port();
}

void TcpUartBridge::waitForClient() {
    while (!impl_->client) {
        poll();
        if (!impl_->client) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void TcpUartBridge::poll() {
    if (!impl_->client) {
        auto socket = std::make_unique<asio::ip::tcp::socket>(impl_->io);
        asio::error_code ec;
        impl_->acceptor.accept(*socket, ec);
        if (ec) return;
        socket->non_blocking(true);
        // Output leaves in writes of often a single byte, which Nagle's algorithm would hold back.
        socket->set_option(asio::ip::tcp::no_delay(true));
        impl_->client = std::move(socket);
        ++clients_;
        if (verbose_) std::fprintf(stderr, "quad-sim: ground station connected\n");
    }
    impl_->flush();
    // The flush may have dropped the client on a write error.
    if (!impl_->client) return;
    std::uint8_t buf[4096];
    for (;;) {
        asio::error_code ec;
        const std::size_t n = impl_->client->read_some(asio::buffer(buf), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) break;
        // A client that closed its end shows up here too, as an end-of-file error.
        if (ec) {
            impl_->drop();
            break;
        }
        bytesIn_ += n;
        board_.uart0().sendToDevice(std::span<const std::uint8_t>(buf, n));
    }
}

void TcpUartBridge::onByteFromDevice(std::uint8_t byte, Nanos) {
    if (!impl_->client) return;
    ++bytesOut_;
    impl_->pendingOut.push_back(byte);
    impl_->flush();
}

struct MocapUdpSender::Impl {
    asio::io_context io;
    asio::ip::udp::socket socket{io};
    asio::ip::udp::endpoint to;
};

MocapUdpSender::MocapUdpSender(world::MotionCapture& mocap, const Endpoint& to)
    : impl_(std::make_unique<Impl>()) {
    asio::ip::udp::resolver resolver(impl_->io);
    asio::error_code ec;
    // Restricted to IPv4 to match the socket opened below.
    const auto results = resolver.resolve(asio::ip::udp::v4(), to.host, std::to_string(to.port), ec);
    if (ec || results.empty())
        throw std::invalid_argument("--mocap-out: cannot resolve the host \"" + to.host +
                                    "\": " + ec.message());
    impl_->to = *results.begin();
    impl_->socket.open(asio::ip::udp::v4(), ec);
    if (ec) throw std::runtime_error("--mocap-out: cannot open a UDP socket: " + ec.message());
    mocap.onDelivery([this](const world::MocapSample& s) {
        const std::vector<std::uint8_t> d = encode(s);
        asio::error_code ec;  // a datagram nobody takes is simply lost
        impl_->socket.send_to(asio::buffer(d), impl_->to, 0, ec);
        if (!ec) ++sent_;
    });
}

MocapUdpSender::~MocapUdpSender() = default;

namespace {
// Does not grow `out`: it must already hold at + sizeof(T) bytes.
template <typename T>
void put(std::vector<std::uint8_t>& out, std::size_t at, T value) {
    // Little-endian on the wire, whatever the host.
    std::uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) std::reverse(raw, raw + sizeof(T));
    std::memcpy(out.data() + at, raw, sizeof(T));
}
}  // namespace

// Offsets add up to kDatagramSize: 4 tag bytes, 4 of sequence, 8 of time and six 4-byte floats
// make 40. The time goes out in seconds, 1500000000 ns as 1.5.
std::vector<std::uint8_t> MocapUdpSender::encode(const world::MocapSample& s) {
    std::vector<std::uint8_t> d(kDatagramSize, 0);
    d[0] = 'Q';
    d[1] = 'M';
    d[2] = 'C';
    d[3] = '1';
    put<std::uint32_t>(d, 4, s.sequence);
    put<double>(d, 8, static_cast<double>(s.measuredAt) * 1e-9);
    put<float>(d, 16, static_cast<float>(s.x));
    put<float>(d, 20, static_cast<float>(s.y));
    put<float>(d, 24, static_cast<float>(s.alt));
    put<float>(d, 28, static_cast<float>(s.roll));
    put<float>(d, 32, static_cast<float>(s.pitch));
    put<float>(d, 36, static_cast<float>(s.yaw));
    return d;
}

RealtimePacer::RealtimePacer(Clock& clock, std::function<void()> eachTick)
    : clock_(clock), eachTick_(std::move(eachTick)), start_(std::chrono::steady_clock::now()) {
    const Nanos origin = clock.now();
    clock.every(origin + kMs, kMs, [this, origin] {
        if (eachTick_) eachTick_();
        // Measured from the start, not from the previous tick, so oversleeping does not add up:
        // 250 ms of virtual time is due at start_ + 250 ms. A run that is behind skips the sleep
        // until it has caught up.
        const auto due = start_ + std::chrono::nanoseconds(clock_.now() - origin);
        const auto now = std::chrono::steady_clock::now();
        if (due > now) {
            std::this_thread::sleep_until(due);
            waited_ += due - now;
        }
    });
}

}  // namespace sim::scenario
