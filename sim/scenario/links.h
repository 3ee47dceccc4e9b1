// The simulator's links to the outside for an external ground station: UART0's line over one TCP
// client, motion capture as UDP datagrams, and pacing of virtual time to the wall clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ground/endpoint.h"
#include "sim/board/board.h"
#include "sim/world/mocap.h"

namespace sim::scenario {

using ground::Endpoint;

// "tcp:HOST:PORT" or "udp:HOST:PORT" to its endpoint (the ground station's parser, port 0 allowed);
// throws std::invalid_argument with the reason otherwise.
Endpoint parseEndpoint(const std::string& text, const std::string& scheme);

// UART0's far end as a TCP server with one client at a time: the client's bytes go to the UART at
// its line rate, back to back, and the UART's bytes go to the client. A client that leaves can be
// replaced by a new one; bytes sent while nobody is connected are lost, as on an open serial line.
class TcpUartBridge : public UartLinePeer {
  public:
    TcpUartBridge(Board& board, const Endpoint& listen, bool verbose = true);
    ~TcpUartBridge() override;

    // Blocks until the first client connects.
    void waitForClient();
    // Takes what the client sent and accepts a new client if there is none; call it often.
    void poll();

    void onByteFromDevice(std::uint8_t byte, Nanos at) override;

    std::uint16_t port() const;  // the port listened on (useful with port 0)
    std::uint64_t bytesIn() const { return bytesIn_; }
    std::uint64_t bytesOut() const { return bytesOut_; }
    int clients() const { return clients_; }

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    Board& board_;
    bool verbose_;
    std::uint64_t bytesIn_ = 0, bytesOut_ = 0;
    int clients_ = 0;
};

// Motion capture out: one datagram per delivered sample (format in docs/simulator.md).
class MocapUdpSender {
  public:
    static constexpr std::size_t kDatagramSize = 40;
    MocapUdpSender(world::MotionCapture& mocap, const Endpoint& to);
    ~MocapUdpSender();
    std::uint64_t sent() const { return sent_; }

    // The datagram of one sample.
    static std::vector<std::uint8_t> encode(const world::MocapSample& s);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::uint64_t sent_ = 0;
};

// Keeps virtual time from running ahead of the wall clock: an event every millisecond of virtual
// time waits until the wall clock has caught up.
class RealtimePacer {
  public:
    explicit RealtimePacer(Clock& clock, std::function<void()> eachTick = {});
    // Wall seconds spent waiting.
    double waitedSeconds() const { return waited_.count(); }

  private:
    Clock& clock_;
    std::function<void()> eachTick_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::duration<double> waited_{0};
};

}  // namespace sim::scenario
