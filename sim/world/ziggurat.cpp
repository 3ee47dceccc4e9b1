// The ziggurat's strips, worked out once.
#include "sim/world/ziggurat.h"

#include <numbers>

namespace sim::world {

namespace {

double density(double x) { return std::exp(-0.5 * x * x); }  // unnormalised

// Stacks the strips for a base edge r: returns by how much the top strip overshoots the curve's
// peak (f(0) = 1): > 0 when r is too small (the strips are too tall), < 0 when too large.
double stack(double r, std::array<double, Ziggurat::kLayers + 1>& x, double& area) {
    const double tail = std::sqrt(std::numbers::pi / 2) * std::erfc(r / std::numbers::sqrt2);
    area = r * density(r) + tail;
    x[0] = area / density(r);
    x[1] = r;
    for (unsigned i = 1; i + 1 < Ziggurat::kLayers; ++i) {
        const double y = density(x[i]) + area / x[i];
        if (y >= 1.0) return 1.0;  // the peak reached before the last strip
        x[i + 1] = std::sqrt(-2.0 * std::log(y));
    }
    return density(x[Ziggurat::kLayers - 1]) + area / x[Ziggurat::kLayers - 1] - 1.0;
}

}  // namespace

Ziggurat::Ziggurat() {
    // The base edge by bisection: the strips must end exactly at the peak.
    double lo = 2.0, hi = 5.0;
    for (int i = 0; i < 200 && lo < hi; ++i) {
        const double mid = 0.5 * (lo + hi);
        if (mid == lo || mid == hi) break;
        if (stack(mid, x_, area_) > 0) lo = mid;
        else hi = mid;
    }
    stack(hi, x_, area_);
    x_[kLayers] = 0.0;
    for (unsigned i = 0; i <= kLayers; ++i) f_[i] = density(x_[i]);
}

}  // namespace sim::world
