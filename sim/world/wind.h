// The air: a steady wind, gusts that rise, hold and fall, and optional turbulence (a first-order
// Gauss-Markov velocity per axis), all in the world frame (NED, m/s, the velocity of the air).
#pragma once

#include <cstdint>
#include <vector>

#include "sim/board/clock.h"
#include "sim/world/frames.h"
#include "sim/world/noise.h"

namespace sim::world {

struct Gust {
    double start = 0;              // s
    double duration = 0;           // s at full strength, between the rise and the fall
    double rise = 0.2;             // s, linear ramp up and down again
    Vec3 velocity = Vec3::Zero();  // m/s NED, added to the steady wind
};

struct WindConfig {
    Vec3 steady = Vec3::Zero();  // m/s NED
    std::vector<Gust> gusts;
    double turbulence = 0;        // m/s rms per horizontal axis (vertical: half)
    double turbulenceTime = 2.0;  // s, correlation time
};

class Wind {
  public:
    Wind(const WindConfig& config, std::uint64_t seed);

    // Advances the turbulence by one step of dt seconds; call once per physics step, in order.
    void step(double dt) {
        if (!(config_.turbulence <= 0)) stepTurbulence(dt);
    }
    // Air velocity at time t (s), world NED.
    Vec3 at(double t) const { return config_.steady + gustAt(t) + turbulence_; }
    // Strength of the gusts alone at t, 0..1 of each gust's full velocity summed. Before the first
    // gust and after the last no gust is looked at: gustSum, which looks at all, leaves all out.
    Vec3 gustAt(double t) const {
        if (t <= quietBefore_ || t >= quietFrom_) return Vec3::Zero();
        return gustSum(t);
    }
    // The same, every gust looked at.
    Vec3 gustSum(double t) const;

    const WindConfig& config() const { return config_; }

  private:
    void stepTurbulence(double dt);
    static double quietAfter(double start, double total);
    // A gust's times as gustAt() uses them, worked out once.
    struct GustTimes {
        double start, rise, duration, total;
        Vec3 velocity;
    };

    WindConfig config_;
    std::vector<GustTimes> gusts_;
    // At or before quietBefore_, t - start <= 0 for every gust; at or after quietFrom_,
    // t - start >= total for every gust (the subtraction's rounding is monotonic in t).
    double quietBefore_, quietFrom_;
    Noise noise_;
    std::uint64_t stepIndex_ = 0;
    Vec3 turbulence_ = Vec3::Zero();
};

}  // namespace sim::world
