// The byte links quad-gs reaches the aircraft over: a serial device (the radio's USB adapter) or a
// TCP connection to the simulator. A link that fails is reopened on its own; the session above it
// keeps everything it has received, so a lost link costs only the bytes that were in flight.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ground/net.h"

namespace ground {

class Link {
  public:
    enum class State { Closed, Opening, Up, Down };
    struct Events {
        std::function<void(std::span<const std::uint8_t>)> onBytes;
        // Every change of state, with what happened ("open", "lost: Input/output error", ...).
        std::function<void(State, const std::string&)> onState;
    };
    struct Counters {
        std::uint64_t bytesIn = 0, bytesOut = 0;
        std::uint64_t bytesDropped = 0;  // handed to send() while the link was not up
        std::uint64_t opens = 0;         // successful opens, the first included
    };

    virtual ~Link() = default;
    // Starts opening; the result arrives through onState. Never blocks.
    virtual void start(Events events) = 0;
    // Queues bytes for the line in order. Bytes given while the link is not up are dropped and
    // counted: the aircraft's protocol resends what matters, and stale bytes must not pile up.
    virtual void send(std::span<const std::uint8_t> bytes) = 0;
    virtual void stop() = 0;
    // "serial /dev/ttyUSB0", "tcp 127.0.0.1:5760"
    virtual std::string describe() const = 0;

    State state() const { return state_; }
    const Counters& counters() const { return counters_; }

  protected:
    void setState(State s, const std::string& detail);
    Events events_;
    State state_ = State::Closed;
    Counters counters_;
};

const char* toString(Link::State s);

struct LinkOptions {
    std::chrono::milliseconds retryPeriod{1000};  // between attempts to reopen a failed link
};

// The read and write pumps over one Asio byte stream, shared by the serial and the TCP link.
template <class Stream>
class StreamLink : public Link {
  protected:
    explicit StreamLink(asio::io_context& io) : stream_(io), readBuf_(4096) {}

    // Reads for as long as the stream delivers; a failure goes to fail().
    void read() {
        stream_.async_read_some(asio::buffer(readBuf_), [this](asio::error_code ec, std::size_t n) {
            if (ec == asio::error::operation_aborted || stopped_) return;
            if (ec) {
                fail(lostMessage(ec));
                return;
            }
            counters_.bytesIn += n;
            if (events_.onBytes) events_.onBytes(std::span(readBuf_.data(), n));
            read();
        });
    }

    // Sends the queued buffers one after the other.
    void write() {
        if (writing_ || outQueue_.empty() || !stream_.is_open()) return;
        writing_ = true;
        asio::async_write(stream_, asio::buffer(outQueue_.front()),
                          [this](asio::error_code ec, std::size_t n) {
                              writing_ = false;
                              if (ec == asio::error::operation_aborted || stopped_) return;
                              if (ec) {
                                  fail(lostMessage(ec));
                                  return;
                              }
                              counters_.bytesOut += n;
                              outQueue_.pop_front();
                              write();
                          });
    }

    virtual void fail(const std::string& why) = 0;
    virtual std::string lostMessage(const asio::error_code& ec) const {
        return "lost: " + ec.message();
    }

    Stream stream_;
    std::vector<std::uint8_t> readBuf_;
    std::deque<std::vector<std::uint8_t>> outQueue_;
    bool writing_ = false;
    bool stopped_ = false;
};

// A serial device opened raw at 921600 baud, 8 data bits, no parity, one stop bit, no flow
// control, for this program alone.
class SerialLink : public StreamLink<asio::posix::stream_descriptor> {
  public:
    SerialLink(asio::io_context& io, std::string path, LinkOptions options = {});
    ~SerialLink() override;
    // Opens the device now; the error text when that fails (the link then retries on its own
    // once started).
    std::optional<std::string> openNow();
    void start(Events events) override;
    void send(std::span<const std::uint8_t> bytes) override;
    void stop() override;
    std::string describe() const override { return "serial " + path_; }

  private:
    void fail(const std::string& why) override;
    void retryLater();

    asio::io_context& io_;
    std::string path_;
    LinkOptions options_;
    asio::steady_timer retry_;
    bool started_ = false;
};

// A TCP client, reconnecting for as long as it runs.
class TcpLink : public StreamLink<asio::ip::tcp::socket> {
  public:
    TcpLink(asio::io_context& io, std::string host, std::string port, LinkOptions options = {});
    ~TcpLink() override;
    void start(Events events) override;
    void send(std::span<const std::uint8_t> bytes) override;
    void stop() override;
    std::string describe() const override { return "tcp " + host_ + ":" + port_; }

  private:
    void connect();
    void fail(const std::string& why) override;
    std::string lostMessage(const asio::error_code& ec) const override;

    asio::io_context& io_;
    std::string host_, port_;
    LinkOptions options_;
    asio::ip::tcp::resolver resolver_;
    asio::steady_timer retry_;
    std::string lastError_;  // a connect error is reported once, not at every retry
};

// What a link argument names: "tcp:HOST:PORT" or a serial device path.
struct LinkSpec {
    enum class Kind { Serial, Tcp } kind = Kind::Serial;
    std::string path;        // Serial
    std::string host, port;  // Tcp
};
// The spec, or an error text for an argument that names neither.
struct LinkSpecResult {
    std::optional<LinkSpec> spec;
    std::string error;
};
LinkSpecResult parseLinkSpec(const std::string& text);

std::unique_ptr<Link> makeLink(asio::io_context& io, const LinkSpec& spec, LinkOptions options = {});

}  // namespace ground
