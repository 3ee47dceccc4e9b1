// The serial link: termios set-up of the device and its read/write loop.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ground/link.h"

namespace ground {

namespace {

std::string sysError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Raw 8N1 at 921600 baud without flow control: every byte value passes unchanged, none is taken
// as a control character, and no line is held back waiting for a modem signal.
std::optional<std::string> configure(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return sysError("not a serial device");
    cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | ISTRIP);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (cfsetispeed(&t, B921600) != 0 || cfsetospeed(&t, B921600) != 0)
        return sysError("cannot set 921600 baud");
    if (tcsetattr(fd, TCSANOW, &t) != 0) return sysError("cannot configure the port");
    // Bytes that waited in the driver from before belong to no packet we can still answer.
    tcflush(fd, TCIFLUSH);
    return std::nullopt;
}

}  // namespace

SerialLink::SerialLink(asio::io_context& io, std::string path, LinkOptions options)
    : StreamLink(io), io_(io), path_(std::move(path)), options_(options), retry_(io) {}

SerialLink::~SerialLink() {
    stop();
}

std::optional<std::string> SerialLink::openNow() {
    if (stream_.is_open()) return std::nullopt;
    const int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return sysError("cannot open " + path_);
    // Two programs reading one radio would each see half of the aircraft's bytes.
    if (ioctl(fd, TIOCEXCL) != 0) {
        std::string e = sysError("cannot take " + path_ + " for this program alone");
        ::close(fd);
        return e;
    }
    if (auto e = configure(fd)) {
        ::close(fd);
        return path_ + ": " + *e;
    }
    asio::error_code ec;
    stream_.assign(fd, ec);
    if (ec) {
        ::close(fd);
        return path_ + ": " + ec.message();
    }
    ++counters_.opens;
    return std::nullopt;
}

void SerialLink::start(Events events) {
    events_ = std::move(events);
    stopped_ = false;
    started_ = true;
    if (stream_.is_open()) {
        setState(State::Up, "open at 921600 baud 8N1");
        read();
        return;
    }
    setState(State::Opening, "opening");
    if (auto e = openNow()) {
        fail(*e);
        return;
    }
    setState(State::Up, "open at 921600 baud 8N1");
    read();
}

void SerialLink::send(std::span<const std::uint8_t> bytes) {
    if (state_ != State::Up) {
        counters_.bytesDropped += bytes.size();
        return;
    }
    outQueue_.emplace_back(bytes.begin(), bytes.end());
    write();
}

void SerialLink::stop() {
    stopped_ = true;
    retry_.cancel();
    if (stream_.is_open()) {
        asio::error_code ec;
        stream_.close(ec);
    }
    outQueue_.clear();
    writing_ = false;
    if (started_ && state_ != State::Closed) setState(State::Closed, "closed");
}

void SerialLink::fail(const std::string& why) {
    if (stream_.is_open()) {
        asio::error_code ec;
        stream_.close(ec);
    }
    for (const auto& b : outQueue_) counters_.bytesDropped += b.size();
    outQueue_.clear();
    writing_ = false;
    // An adapter pulled out fails every reopen the same way: say so once.
    if (state_ != State::Down) setState(State::Down, why);
    retryLater();
}

void SerialLink::retryLater() {
    if (stopped_) return;
    retry_.expires_after(options_.retryPeriod);
    retry_.async_wait([this](asio::error_code ec) {
        if (ec || stopped_) return;
        if (auto e = openNow()) {
            retryLater();
            return;
        }
        setState(State::Up, "open again at 921600 baud 8N1");
        read();
    });
}

}  // namespace ground
