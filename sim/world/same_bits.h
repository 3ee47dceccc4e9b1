// Bit-for-bit equality of the world's numbers, for the rest rule (docs/simulator.md, "The world at
// rest"): a step is skipped only when its inputs are the very same doubles as those of a step that
// changed nothing. `==` would take 0.0 for -0.0, which a later step may tell apart, and never a NaN
// for itself.
#pragma once

#include <cstring>

#include "sim/world/frames.h"

namespace sim::world {

inline bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

inline bool sameBits(const Vec3& a, const Vec3& b) {
    return std::memcmp(a.data(), b.data(), 3 * sizeof(double)) == 0;
}

inline bool sameBits(const Quat& a, const Quat& b) {
    return std::memcmp(a.coeffs().data(), b.coeffs().data(), 4 * sizeof(double)) == 0;
}

}  // namespace sim::world
