// The in-process ground station: a Station on the line side of the simulated board's UART0,
// driven by the board's virtual clock, for the simulator and for tests.
#pragma once

#include <cstdio>
#include <utility>
#include <vector>

#include "ground/station.h"
#include "sim/board/board.h"

namespace sim::scenario {

class SimPeer : public UartLinePeer {
  public:
    struct Options {
        ground::Station::Options station;
        std::FILE* progress = nullptr;  // the log dump's progress is shown here, if set
        // Bytes inside a packet reach the station when the line is next looked at rather than
        // each at its own instant (UartLinePeer::quietBytes); false: every byte at its instant,
        // the plain path the other is compared with.
        bool lateQuietBytes = true;
    };

    explicit SimPeer(Board& board) : SimPeer(board, Options{}) {}
    SimPeer(Board& board, Options options);
    ~SimPeer() override;
    SimPeer(const SimPeer&) = delete;
    SimPeer& operator=(const SimPeer&) = delete;

    // The station as the line has left it by now. Changing it from outside the clock's events
    // needs a poke() afterwards, which the UART also waits for before it hands bytes over late
    // again.
    ground::Station& station() {
        board_.uart0().settle();
        changedOutside_ = true;
        board_.uart0().peerChanged();
        return station_;
    }
    // Bytes still to be handed over late change nothing it shows.
    const ground::Station& station() const { return station_; }
    // The line has ended: what is due reaches the station, then a packet cut off is reported.
    void finish() {
        board_.uart0().settle();
        station_.finish();
    }

    // Bytes put on the line to the aircraft so far.
    std::uint64_t bytesSent() const { return bytesSent_; }

    // A command due `after` the opening of the arming gate, as quad-gs schedules a script's lines:
    // held until the gate opens, then scheduled at the opening time plus `after`.
    void scheduleAfterGate(ground::Time after, ground::Packet packet);

    // Sends the station's due packets and re-arms the clock event for its next wake-up. Call it
    // after scheduling commands or setting a source from outside the clock's events.
    void poke();

    void onByteFromDevice(std::uint8_t byte, Nanos at) override;
    Quiet quietBytes() override;
    void onQuietBytesFromDevice(std::span<const std::uint8_t> bytes,
                                std::span<const Nanos> at) override {
        station_.onQuietBytes(bytes, at);
    }

  private:
    void rearm();
    void checkGate();

    Board& board_;
    ground::Station station_;
    Clock::EventId wakeEvent_ = 0;
    Nanos wakeAt_ = kNever;
    std::uint64_t bytesSent_ = 0;
    std::size_t progressNext_ = 0;  // rows at which the dump's progress is shown next
    bool progressDone_ = false;
    bool lateQuietBytes_;
    bool changedOutside_ = false;  // the station was handed out for changes; no poke() since
    std::vector<std::pair<ground::Time, ground::Packet>> afterGate_;
};

}  // namespace sim::scenario
