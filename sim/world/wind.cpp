// Steady wind, gusts and turbulence.
#include "sim/world/wind.h"

#include <algorithm>
#include <cmath>

namespace sim::world {

Wind::Wind(const WindConfig& config, std::uint64_t seed)
    : config_(config), noise_(seed, stream::kTurbulence) {
    for (const Gust& g : config_.gusts) {
        const double rise = std::max(g.rise, 1e-9);
        gusts_.push_back({g.start, rise, g.duration, g.duration + 2 * rise, g.velocity});
    }
}

void Wind::stepTurbulence(double dt) {
    const double phi = std::exp(-dt / config_.turbulenceTime);
    const double drive = std::sqrt(1.0 - phi * phi);
    const Vec3 sigma(config_.turbulence, config_.turbulence, 0.5 * config_.turbulence);
    for (int k = 0; k < 3; ++k)
        turbulence_[k] = phi * turbulence_[k] + drive * sigma[k] * noise_.gaussian(stepIndex_, k);
    ++stepIndex_;
}

Vec3 Wind::gustAt(double t) const {
    Vec3 v = Vec3::Zero();
    for (const GustTimes& g : gusts_) {
        const double rise = g.rise;
        const double into = t - g.start;
        const double total = g.total;
        if (into <= 0 || into >= total) continue;
        double k = 1.0;
        if (into < rise)
            k = into / rise;
        else if (into > rise + g.duration)
            k = (total - into) / rise;
        v += k * g.velocity;
    }
    return v;
}

}  // namespace sim::world
