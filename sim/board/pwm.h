// Models of the programmable-logic pulse-width peripherals: the four PWM generators that drive the
// motor controllers (their pulse history is what the motors see) and the six PWM recorders that
// measure the receiver's channels.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/board/clock.h"
#include "sim/board/device.h"

namespace sim {

struct PulseChange {
    Nanos at;
    std::uint32_t period;  // counts of 10 ns
    std::uint32_t pulse;   // counts of 10 ns
};

class PwmGenerator : public Device {
  public:
    static constexpr std::uint32_t kPeriod = 0x0;
    static constexpr std::uint32_t kPulse = 0x4;

    explicit PwmGenerator(Clock& clock);
    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value) override;
    Nanos stableUntil(std::uint32_t offset, Nanos now) override;

    std::uint32_t period() const { return period_; }
    std::uint32_t pulse() const { return pulse_; }
    // Every change of period or pulse, in time order, starting from the reset state (0, 0).
    // Rewriting the same value is no change: the output signal stays as it was.
    const std::vector<PulseChange>& history() const { return history_; }
    // Register writes of any value, changes or not.
    std::uint64_t writes() const { return writes_; }
    // Called on every change, after it is in the history (the motor controller's input).
    std::function<void(const PulseChange&)> onChange;

  private:
    [[gnu::noinline]] void growHistory();

    Clock& clock_;
    std::uint32_t period_ = 0;
    std::uint32_t pulse_ = 0;
    std::uint64_t writes_ = 0;
    std::vector<PulseChange> history_;
};

class PwmRecorder : public Device {
  public:
    // Keeps no clock: a measurement changes only when the radio sets it.
    PwmRecorder() = default;
    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value) override;
    Nanos stableUntil(std::uint32_t offset, Nanos now) override;

    // The radio: the high time of the latest pulse measured on this channel, in counts.
    void setPulse(std::uint32_t counts);
    std::uint32_t pulse() const { return pulse_; }
    std::uint64_t reads() const { return reads_; }

  private:
    std::uint32_t pulse_ = 0;
    std::uint64_t reads_ = 0;
    bool setSinceRead_ = false;
};

}  // namespace sim
