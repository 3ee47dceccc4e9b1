// Steady wind, gusts and turbulence.
#include "sim/world/wind.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sim::world {

Wind::Wind(const WindConfig& config, std::uint64_t seed)
    : config_(config), noise_(seed, stream::kTurbulence) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    quietBefore_ = kInf;
    quietFrom_ = -kInf;
    for (const Gust& g : config_.gusts) {
        const double rise = std::max(g.rise, 1e-9);
        const GustTimes times{g.start, rise, g.duration, g.duration + 2 * rise, g.velocity};
        gusts_.push_back(times);
        // A start that is not a number leaves no time before the gusts: a NaN bound is never
        // reached (and std::min keeps it).
        quietBefore_ = std::isnan(times.start) ? kNaN : std::min(quietBefore_, times.start);
        const double after = quietAfter(times.start, times.total);
        quietFrom_ = std::isnan(after) ? kNaN : std::max(quietFrom_, after);  // keeps a NaN too
    }
}

double Wind::quietAfter(double start, double total) {
    // A time from which t - start >= total: the sum, moved up while its rounding falls short.
    // None (NaN, which no time reaches) when there is no such time or the gust is not finite.
    constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
    double t = start + total;
    for (int i = 0; i < 8 && !(t - start >= total); ++i)
        t = std::nextafter(t, std::numeric_limits<double>::infinity());
    return t - start >= total ? t : kNone;
}

void Wind::stepTurbulence(double dt) {
    const double phi = std::exp(-dt / config_.turbulenceTime);
    const double drive = std::sqrt(1.0 - phi * phi);
    const Vec3 sigma(config_.turbulence, config_.turbulence, 0.5 * config_.turbulence);
    for (int k = 0; k < 3; ++k)
        turbulence_[k] = phi * turbulence_[k] + drive * sigma[k] * noise_.gaussian(stepIndex_, k);
    ++stepIndex_;
}

Vec3 Wind::gustSum(double t) const {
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
