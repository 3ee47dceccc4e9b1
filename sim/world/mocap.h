// Motion capture: the true pose sampled at the system's rate, with noise, delivered after its
// latency, and silent during dropouts. Poses are in the frame the ground station sends: x north,
// y east, altitude up (m), roll, pitch and yaw (rad, yaw the heading clockwise from north).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "sim/board/clock.h"
#include "sim/world/body.h"
#include "sim/world/noise.h"

namespace sim::world {

struct MocapSample {
    std::uint32_t sequence = 0;           // counts every sample taken, dropped ones included
    Nanos measuredAt = 0;                 // ns, instant of the pose
    Nanos availableAt = 0;                // ns, when the system delivers it
    double x = 0, y = 0, alt = 0;         // m
    double roll = 0, pitch = 0, yaw = 0;  // rad
};

struct Dropout {
    double start = 0;     // s
    double duration = 0;  // s
};

struct MocapConfig {
    double rate = 100;                 // Hz
    double latency = 0.008;            // s from the pose to its delivery
    double positionNoise = 0.0003;     // m rms per axis
    double angleNoise = 0.0015;        // rad rms per angle
    std::vector<Dropout> dropouts;     // no samples in these windows
    double randomDropoutRate = 0;      // 1/s: mean rate of further, random dropouts
    double randomDropoutLength = 0.3;  // s each
};

class MotionCapture {
  public:
    MotionCapture(Clock& clock, const MocapConfig& config, std::uint64_t seed);

    // Takes the sample of the instant `now` from the true state (the world calls this at the
    // system's rate); it is delivered `latency` later unless the instant falls in a dropout.
    // Neither the capture nor the delivery changes a register of the board, so both may run as
    // quiet clock events.
    void capture(Nanos now, const BodyState& truth);

    // The newest sample delivered so far (deliveries are clock events), if any.
    const std::optional<MocapSample>& latest() const { return delivered_; }
    // Called for every sample as it is delivered (for example to send it on the network), from a
    // quiet clock event: a listener must change no register of the board and schedule only quiet
    // events.
    void onDelivery(std::function<void(const MocapSample&)> fn) {
        listeners_.push_back(std::move(fn));
    }

    bool inDropout(Nanos t) const;
    std::uint64_t captured() const { return captured_; }
    std::uint64_t dropped() const { return dropped_; }
    Nanos period() const { return period_; }
    const MocapConfig& config() const { return config_; }

  private:
    Clock& clock_;
    MocapConfig config_;
    Noise noise_;
    Noise dropoutNoise_;
    Nanos period_;
    Nanos latency_;
    std::vector<std::pair<Nanos, Nanos>> windows_;  // dropouts as [start, end) in ns
    std::uint32_t sequence_ = 0;
    std::deque<MocapSample> inFlight_;
    std::optional<MocapSample> delivered_;
    std::vector<std::function<void(const MocapSample&)>> listeners_;
    std::uint64_t captured_ = 0, dropped_ = 0;
};

}  // namespace sim::world
