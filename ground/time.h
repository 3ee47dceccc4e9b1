// Time as the ground station's session sees it: nanoseconds on the caller's clock (virtual time in
// the simulator, wall time on a real link).
#pragma once

#include <cstdint>
#include <limits>

namespace ground {

using Time = std::int64_t;  // ns
inline constexpr Time kMicros = 1000;
inline constexpr Time kMillis = 1000 * kMicros;
inline constexpr Time kSeconds = 1000 * kMillis;
inline constexpr Time kNever = std::numeric_limits<Time>::max();

}  // namespace ground
