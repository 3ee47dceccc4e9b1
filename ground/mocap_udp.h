// Motion capture into the ground station: one UDP datagram per measurement, either one text line
// "t x y alt roll pitch yaw" (seconds on the sender's clock, metres, radians) or the simulator's
// 40-byte little-endian record that starts with "QMC1". The tracker keeps the newest measurement
// and says when the input has gone stale; the receiver feeds it from a UDP port.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ground/codec.h"
#include "ground/net.h"
#include "ground/time.h"

namespace ground {

struct MocapSample {
    double t = 0;  // s, the measurement's instant on the sender's clock
    Pose pose;
};

inline constexpr std::size_t kMaxMocapDatagram = 512;
// The binary record: "QMC1", uint32 sequence, float64 t, float32 x, y, alt, roll, pitch, yaw.
inline constexpr std::string_view kMocapRecordMagic = "QMC1";
inline constexpr std::size_t kMocapRecordSize = 40;

struct MocapParse {
    std::optional<MocapSample> sample;
    std::string error;  // why the datagram is not a measurement
};
MocapParse parseMocapDatagram(std::string_view text);
// The datagram for a measurement, for senders and bridges.
std::string formatMocapDatagram(const MocapSample& sample);

class MocapTracker {
  public:
    struct Options {
        Time staleAfter = 200 * kMillis;  // no datagram for longer: not forwarded
        // A sender whose clock jumps back further than this has restarted; its measurements are
        // taken from there on instead of being dropped as out of order.
        double restartJump = 1.0;  // s
    };
    enum class Verdict { Accepted, OutOfOrder, Bad };
    struct Counters {
        std::uint64_t accepted = 0, outOfOrder = 0, bad = 0;
    };

    MocapTracker() : MocapTracker(Options{}) {}
    explicit MocapTracker(Options options) : options_(options) {}

    Verdict onDatagram(std::string_view text, Time at, std::string* error = nullptr);
    // The newest measurement while the input is fresh.
    std::optional<Pose> poseAt(Time now) const;
    bool hasData() const { return latest_.has_value(); }
    bool stale(Time now) const { return !latest_ || now - arrivedAt_ > options_.staleAfter; }
    // Measurements accepted in the last second.
    std::size_t rate(Time now);
    const Counters& counters() const { return counters_; }
    const Options& options() const { return options_; }

  private:
    Options options_;
    std::optional<MocapSample> latest_;
    Time arrivedAt_ = 0;
    std::deque<Time> recent_;
    Counters counters_;
};

// Listens on a UDP address and hands every datagram to a tracker.
class MocapReceiver {
  public:
    // Called for a datagram that is not a measurement, with the sender and the reason.
    using BadListener = std::function<void(const std::string& from, const std::string& why)>;

    MocapReceiver(asio::io_context& io, MocapTracker& tracker, std::function<Time()> clock);
    // Binds to HOST:PORT (PORT 0 takes a free one); the error text when that fails.
    std::optional<std::string> open(const std::string& host, const std::string& port);
    void setBadListener(BadListener l) { bad_ = std::move(l); }
    std::uint16_t localPort() const;
    void close();

  private:
    void receive();

    asio::ip::udp::socket socket_;
    MocapTracker& tracker_;
    std::function<Time()> clock_;
    BadListener bad_;
    asio::ip::udp::endpoint from_;
    std::string buf_;
};

// "udp:HOST:PORT" or "udp:PORT" (every local address).
struct UdpSpec {
    std::string host, port;
};
struct UdpSpecResult {
    std::optional<UdpSpec> spec;
    std::string error;
};
UdpSpecResult parseUdpSpec(const std::string& text);

}  // namespace ground
