// The scenario's faults on the simulated board: the radio link's lost and changed characters and
// bursts of noise (on UART0's line, so they hit the in-process station and a TCP client alike),
// the I2C bus's stuck clock and lost arbitration, a silent IMU, and failing heap allocations.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>

#include "sim/board/board.h"
#include "sim/scenario/scenario.h"

namespace sim::scenario {

class FaultInjector : public UartLineFault {
  public:
    // Arms every fault of `config` on `board`; call it before the firmware starts.
    FaultInjector(Board& board, const FaultConfig& config, std::uint64_t seed);
    ~FaultInjector() override;
    FaultInjector(const FaultInjector&) = delete;
    FaultInjector& operator=(const FaultInjector&) = delete;

    bool toDevice(std::uint8_t& byte, Nanos at) override;
    bool toPeer(std::uint8_t& byte, Nanos at) override;

    struct Counts {
        std::uint64_t uplinkLost = 0, uplinkFlipped = 0, uplinkNoise = 0;
        std::uint64_t downlinkLost = 0, downlinkFlipped = 0, downlinkNoise = 0;
        std::uint64_t heapFailures = 0;
    };
    const Counts& counts() const { return counts_; }
    // What was injected, for summary.json.
    nlohmann::json summary() const;

  private:
    // The rates and noise of one direction at `at`.
    struct LineState {
        LinkErrorRates rates;
        bool noise = false;
    };
    LineState lineAt(FaultWindow::Kind direction, Nanos at) const;
    bool pass(FaultWindow::Kind direction, std::uint8_t& byte, Nanos at, std::uint64_t& lost,
              std::uint64_t& flipped);
    double uniform();
    void noiseTick(const FaultWindow& w, Nanos from);

    Board& board_;
    FaultConfig config_;
    std::uint64_t state_;
    Counts counts_;
    bool lineFaults_ = false;
};

}  // namespace sim::scenario
