// The TCP link to the simulator (or to any bridge that serves the aircraft's line over TCP), and
// the parsing of link arguments.
#include <cstdlib>

#include "ground/link.h"

#include "ground/endpoint.h"

namespace ground {

// Keeps a TCP connection to the aircraft's line going and chooses the kind of link from an
// argument. start() leads through connect() to the Up state and the read loop; a failure in
// resolving, connecting, reading or writing goes to fail(), which sets a timer that calls
// connect() again. stop() ends this cycle by setting stopped_, which the handlers check before
// they act. toString and setState serve every kind of link, while parseLinkSpec and makeLink turn
// the argument into a serial or a TCP one.
const char* toString(Link::State s) {
    switch (s) {
        case Link::State::Closed:
            return "closed";
        case Link::State::Opening:
            return "opening";
        case Link::State::Up:
            return "up";
        case Link::State::Down:
            return "down";
    }
    return "?";
}

// The state is stored before the callback runs, so a listener that asks state() sees the new one.
void Link::setState(State s, const std::string& detail) {
    state_ = s;
    if (events_.onState) events_.onState(s, detail);
}

TcpLink::TcpLink(asio::io_context& io, std::string host, std::string port, LinkOptions options)
    : StreamLink(io),
      io_(io),
      host_(std::move(host)),
      port_(std::move(port)),
      options_(options),
      resolver_(io),
      retry_(io) {}

// Stopping may still report "closed" through onState, so whatever that callback uses must outlive
// the link unless stop() was called earlier.
TcpLink::~TcpLink() {
    stop();
}

void TcpLink::start(Events events) {
    events_ = std::move(events);
    stopped_ = false;
    setState(State::Opening, "connecting");
    connect();
}

// Used for the first attempt and for every retry. It leaves state_ alone, so a link that is being
// retried stays Down rather than going back to Opening. The name is resolved anew each time, which
// picks up a changed address.
void TcpLink::connect() {
    resolver_.async_resolve(
        host_, port_,
        [this](asio::error_code ec, const asio::ip::tcp::resolver::results_type& results) {
            // Cancelling gives operation_aborted, but a handler whose work had finished before
            // stop() still arrives with its real result; stopped_ catches that one.
            if (ec == asio::error::operation_aborted || stopped_) return;
            if (ec) {
                fail("cannot resolve " + host_ + ": " + ec.message());
                return;
            }
            // Tries the resolved addresses in turn and reports an error only when none accepts, so
            // a host with both IPv6 and IPv4 addresses needs just one that answers.
            asio::async_connect(
                stream_, results, [this](asio::error_code ec, const asio::ip::tcp::endpoint&) {
                    if (ec == asio::error::operation_aborted || stopped_) return;
                    if (ec) {
                        fail("cannot connect: " + ec.message());
                        return;
                    }
                    // Small packets go out at once: a command's resend timer counts from now.
                    stream_.set_option(asio::ip::tcp::no_delay(true), ec);
                    ++counters_.opens;
                    lastError_.clear();
                    setState(State::Up, counters_.opens == 1 ? "connected" : "connected again");
                    read();
                });
        });
}

void TcpLink::send(std::span<const std::uint8_t> bytes) {
    if (state_ != State::Up) {
        counters_.bytesDropped += bytes.size();
        return;
    }
    // Copied into the queue because the write finishes after this call returns, when the caller's
    // buffer may be gone. write() does nothing while an earlier write is running; that one's
    // handler goes on with the queue.
    outQueue_.emplace_back(bytes.begin(), bytes.end());
    write();
}

void TcpLink::stop() {
    // Makes a repeated stop, such as the destructor's after an explicit one, do nothing.
    if (stopped_ && state_ == State::Closed) return;
    stopped_ = true;
    retry_.cancel();
    resolver_.cancel();
    asio::error_code ec;
    if (stream_.is_open()) {
        stream_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
        stream_.close(ec);
    }
    outQueue_.clear();
    writing_ = false;
    if (state_ != State::Closed) setState(State::Closed, "closed");
}

std::string TcpLink::lostMessage(const asio::error_code& ec) const {
    return ec == asio::error::eof ? "lost: the other end closed the connection"
                                  : "lost: " + ec.message();
}

void TcpLink::fail(const std::string& why) {
    asio::error_code ec;
    // Closing also cancels the operation still pending in the other direction. Its handler then
    // sees operation_aborted and returns, so one lost connection does not start two retry cycles.
    stream_.close(ec);
    for (const auto& b : outQueue_) counters_.bytesDropped += b.size();
    outQueue_.clear();
    writing_ = false;
    // Waiting for a simulator that is not up yet fails the same way every second: once is enough.
    if (state_ != State::Down || why != lastError_) setState(State::Down, why);
    lastError_ = why;
    retry_.expires_after(options_.retryPeriod);
    retry_.async_wait([this](asio::error_code ec) {
        if (ec || stopped_) return;
        connect();
    });
}

LinkSpecResult parseLinkSpec(const std::string& text) {
    LinkSpecResult r;
    if (text.empty()) {
        r.error = "no link given: a serial device such as /dev/ttyUSB0, or tcp:HOST:PORT";
        return r;
    }
    if (text.starts_with("tcp:")) {
        // The default rules apply, so the host is required and port 0 is refused. The port goes
        // back to text below because the resolver takes it that way.
        const EndpointResult e = parseEndpoint(text, "tcp");
        if (!e.endpoint) {
            r.error = "link " + e.error;
            return r;
        }
        r.spec = LinkSpec{LinkSpec::Kind::Tcp, {}, e.endpoint->host, std::to_string(e.endpoint->port)};
        return r;
    }
    // Catches network forms of other kinds, such as "udp:host:5760", that would otherwise be
    // opened as files. Device paths may contain colons, so a text starting with "/" or "." is let
    // through. Whether the device exists is found out only on opening.
    if (text.find(':') != std::string::npos && text.front() != '/' && text.front() != '.') {
        r.error = "link \"" + text + "\": not a device path, and tcp:HOST:PORT is the only network link";
        return r;
    }
    r.spec = LinkSpec{LinkSpec::Kind::Serial, text, {}, {}};
    return r;
}

// The link comes back idle; nothing is opened or connected until start() is called. It keeps a
// reference to `io`, which must outlive it.
std::unique_ptr<Link> makeLink(asio::io_context& io, const LinkSpec& spec, LinkOptions options) {
    if (spec.kind == LinkSpec::Kind::Tcp)
        return std::make_unique<TcpLink>(io, spec.host, spec.port, options);
    return std::make_unique<SerialLink>(io, spec.path, options);
}

}  // namespace ground
