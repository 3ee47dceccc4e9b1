// Rounding to an integer without a library call where the arithmetic is exact.
#pragma once

#include <cmath>

namespace sim::world {

// std::lround(v): the nearest integer, halves away from zero. Below 2^62 in magnitude the
// truncation and the fraction it leaves are exact, so comparing the fraction with one half rounds
// as lround does; anything else (huge, infinite, not a number) is lround's own case.
inline long nearestLong(double v) {
    if (!(std::fabs(v) < 0x1p62)) return std::lround(v);
    long i = static_cast<long>(v);
    const double fraction = v - static_cast<double>(i);
    if (fraction >= 0.5) ++i;
    if (fraction <= -0.5) --i;
    return i;
}

}  // namespace sim::world
