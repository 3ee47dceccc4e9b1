// The pilot's radio: a transmitter whose six channels reach the receiver, and from it the PWM
// recorders, once per radio frame, each pulse with a little jitter. Channel order as the firmware
// reads them: 0 throttle, 1 roll, 2 pitch, 3 yaw, 4 gear (kill switch), 5 flap (mode switch).
#pragma once

#include <array>
#include <cstdint>

#include "sim/board/board.h"
#include "sim/world/noise.h"

namespace sim::world {

enum Channel { kThrottle = 0, kRoll = 1, kPitch = 2, kYaw = 3, kGear = 4, kFlap = 5 };

// The transmitter's end points and centres, in counts of 10 ns (100000 = 1 ms): the positions the
// firmware's receiver calibration was taken from.
struct StickCalibration {
    double throttleMin = 110200, throttleMax = 191900;
    double rollMin = 129400, rollCenter = 149800, rollMax = 170200;
    double pitchMin = 129500, pitchCenter = 149700, pitchMax = 169900;
    double yawMin = 129300, yawCenter = 149800, yawMax = 169400;
    double gearKill = 118300, gearRun = 170800;
    double flapAuto = 107600, flapManual = 192000;
};

struct RadioConfig {
    double framePeriod = 0.022;  // s between frames
    double jitterUs = 0.5;       // us rms on every pulse
    double bindTime = 0.5;       // s after power-up before the receiver outputs pulses
    StickCalibration sticks;
};

class Transmitter {
  public:
    Transmitter(Board& board, const RadioConfig& config, std::uint64_t seed);

    // Schedules the frames on the board's clock; until the bind time the receiver is silent.
    void start();

    // Stick and switch positions, in counts; they go out with the next frame.
    void set(int channel, double counts) { positions_.at(channel) = counts; }
    double position(int channel) const { return positions_.at(channel); }
    // The pulses of the latest frame, as the recorders hold them.
    const std::array<std::uint32_t, 6>& lastFrame() const { return lastFrame_; }
    std::uint64_t frames() const { return frameIndex_; }

    const RadioConfig& config() const { return config_; }

  private:
    void frame();

    Board& board_;
    RadioConfig config_;
    Noise noise_;
    std::array<double, 6> positions_;
    std::array<std::uint32_t, 6> lastFrame_{};
    std::uint64_t frameIndex_ = 0;
};

}  // namespace sim::world
