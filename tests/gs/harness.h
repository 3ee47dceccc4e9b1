// Test harness for quad-gs as a program: a pseudo-terminal pair standing in for the radio's
// serial port, the aircraft's side of the protocol on it, and quad-gs run as a child process
// whose output the test reads as it comes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ground/codec.h"

namespace gstest {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Every wait is bounded so a broken quad-gs fails the test instead of hanging it.
inline constexpr auto kWait = 10s;

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// A folder of its own for one test, removed afterwards unless the test failed (then it is kept
// for a look at quad-gs's transcript and files).
class TempDir {
  public:
    explicit TempDir(const std::string& name)
        : path_(std::filesystem::temp_directory_path() /
                ("quad-gs-test-" + name + "-" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        if (!::testing::Test::HasFailure()) std::filesystem::remove_all(path_);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    std::string string() const { return path_.string(); }

  private:
    std::filesystem::path path_;
};

inline void makeRaw(int fd) {
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
}

// A pseudo-terminal pair. The test keeps a descriptor of the slave open; as a serial line it is in
// raw mode, so that no byte is echoed or edited before quad-gs has opened and configured it.
struct Pty {
    int master = -1;
    int slave = -1;
    std::string slavePath;

    explicit Pty(bool raw = true) {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) std::abort();
        slavePath = ptsname(master);
        slave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY);
        if (slave < 0) std::abort();
        if (raw) makeRaw(slave);
    }
    ~Pty() {
        ::close(master);
        if (slave >= 0) ::close(slave);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // Bytes readable now, without waiting.
    std::vector<std::uint8_t> drainNow() const {
        std::vector<std::uint8_t> out;
        pollfd p{master, POLLIN, 0};
        std::uint8_t buf[4096];
        while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }
};

// The aircraft's end of a byte stream (a pty master or a socket): whole packets in and out.
class AircraftSide {
  public:
    explicit AircraftSide(int fd) : fd_(fd) {}
    void setFd(int fd) {
        fd_ = fd;
        decoder_ = ground::Decoder{};
    }

    void send(const ground::Packet& p) { sendRaw(ground::encode(p)); }
    void sendRaw(const std::vector<std::uint8_t>& bytes) {
        std::size_t off = 0;
        while (off < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + off, bytes.size() - off);
            if (n <= 0) std::abort();
            off += static_cast<std::size_t>(n);
        }
    }
    void announce() {
        send({ground::kind::kBeginUpdate, 0, ground::textPayload(ground::kReadyText)});
    }
    void ack(std::uint16_t id) { send({ground::kind::kAck, 0, ground::intPayload(id)}); }
    void respond(const std::string& text) { send({ground::kind::kResponse, 0, ground::textPayload(text)}); }

    // The next whole packet quad-gs sends, skipping position updates unless asked for them.
    std::optional<ground::Packet> receive(bool updatesToo = false, std::chrono::milliseconds wait = kWait) {
        const auto deadline = Clock::now() + wait;
        while (true) {
            while (auto d = decoder_.next()) {
                if (d->kind != ground::Decoded::Kind::Packet) continue;
                if (!updatesToo && d->packet.kind == ground::kind::kUpdate) {
                    ++updatesSkipped_;
                    continue;
                }
                return d->packet;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            std::uint8_t buf[4096];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) return std::nullopt;
            decoder_.feed(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)), 0);
        }
    }

    // Announces until quad-gs answers, acknowledges the answer: the gate is open.
    std::optional<ground::Packet> openGate() {
        announce();
        auto answer = receive();
        if (!answer || answer->kind != ground::kind::kBeginUpdate) return std::nullopt;
        ack(answer->id);
        return answer;
    }

    int fd() const { return fd_; }

  private:
    int fd_;
    ground::Decoder decoder_;
    int updatesSkipped_ = 0;
};

// A program of this build (quad-gs unless told otherwise) as a child process. Standard output and
// error are collected together; standard input is /dev/null unless a terminal is given for the
// prompt.
class GsProcess {
  public:
    struct Io {
        std::optional<std::string> terminal;  // pty slave path for stdin, stdout and stderr
    };

    explicit GsProcess(const std::vector<std::string>& args, Io io = {}, std::string bin = QUAD_GS_BIN) {
        int out[2] = {-1, -1};
        if (!io.terminal && ::pipe(out) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ < 0) std::abort();
        if (pid_ == 0) {
            if (io.terminal) {
                ::setsid();
                const int t = ::open(io.terminal->c_str(), O_RDWR);
                ::dup2(t, 0);
                ::dup2(t, 1);
                ::dup2(t, 2);
                ::ioctl(t, TIOCSCTTY, 0);
                ::setenv("TERM", "dumb", 1);
                ::setenv("INPUTRC", "/dev/null", 1);  // readline's own key bindings, whatever the machine's
            } else {
                const int null = ::open("/dev/null", O_RDONLY);
                ::dup2(null, 0);
                ::dup2(out[1], 1);
                ::dup2(out[1], 2);
                ::close(out[0]);
            }
            std::vector<char*> argv;
            argv.push_back(bin.data());
            std::vector<std::string> copy = args;
            for (std::string& a : copy) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(bin.c_str(), argv.data());
            ::_exit(127);
        }
        if (!io.terminal) {
            ::close(out[1]);
            outFd_ = out[0];
            reader_ = std::thread([this] { collect(outFd_); });
        }
    }

    // For a child on a terminal: the test reads its output from the terminal's master.
    void collectFrom(int masterFd) {
        reader_ = std::thread([this, masterFd] { collect(masterFd); });
    }

    ~GsProcess() {
        if (!exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        stopReading_ = true;
        if (reader_.joinable()) reader_.join();
        if (outFd_ >= 0) ::close(outFd_);
    }

    // Waits until the output holds `text` (after position `from`); the position after it.
    std::optional<std::size_t> waitFor(const std::string& text, std::size_t from = 0,
                                       std::chrono::milliseconds wait = kWait) {
        std::unique_lock lock(mutex_);
        std::optional<std::size_t> at;
        cv_.wait_for(lock, wait, [&] {
            const std::size_t p = output_.find(text, std::min(from, output_.size()));
            if (p != std::string::npos) at = p + text.size();
            return at.has_value() || eof_;
        });
        if (!at) {
            const std::size_t p = output_.find(text, std::min(from, output_.size()));
            if (p != std::string::npos) at = p + text.size();
        }
        return at;
    }

    std::string output() {
        std::lock_guard lock(mutex_);
        return output_;
    }

    void signal(int sig) { ::kill(pid_, sig); }

    // The exit code, or nullopt when the program did not end in time (it is killed then).
    std::optional<int> wait(std::chrono::milliseconds limit = kWait) {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                if (reader_.joinable() && outFd_ >= 0) reader_.join();
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }

  private:
    void collect(int fd) {
        char buf[4096];
        while (!stopReading_) {
            pollfd p{fd, POLLIN, 0};
            const int r = ::poll(&p, 1, 100);
            if (r == 0) continue;
            const ssize_t n = ::read(fd, buf, sizeof buf);
            std::lock_guard lock(mutex_);
            if (n <= 0) {
                eof_ = true;
                cv_.notify_all();
                return;
            }
            output_.append(buf, static_cast<std::size_t>(n));
            cv_.notify_all();
        }
    }

    pid_t pid_ = -1;
    int outFd_ = -1;
    bool exited_ = false;
    std::atomic<bool> stopReading_{false};
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::string output_;
    bool eof_ = false;
};

}  // namespace gstest

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace gstest {

// A one-client-at-a-time TCP server on 127.0.0.1, as the simulator's ground-link bridge is.
class TcpServer {
  public:
    TcpServer() {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 1) != 0)
            std::abort();
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~TcpServer() {
        closeClient();
        ::close(listen_);
    }
    int port() const { return port_; }
    // The next client's descriptor, or -1 when none came in time.
    int accept(std::chrono::milliseconds wait = kWait) {
        pollfd p{listen_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return -1;
        client_ = ::accept(listen_, nullptr, nullptr);
        return client_;
    }
    void closeClient() {
        if (client_ >= 0) ::close(client_);
        client_ = -1;
    }

  private:
    int listen_ = -1;
    int client_ = -1;
    int port_ = 0;
};

inline int udpSend(int port, const std::string& datagram) {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const ssize_t n = ::sendto(s, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::close(s);
    return static_cast<int>(n);
}

}  // namespace gstest
