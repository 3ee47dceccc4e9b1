// Counting the edges of a device's clock on the virtual clock, exactly and without 128-bit
// arithmetic on the polling path.
#pragma once

#include <cstdint>
#include <numeric>

#include "sim/board/clock.h"

namespace sim {

// A clock of hz edges per second, kept as num edges per den ns in lowest terms. Its edges sit on
// fixed instants of virtual time, so counts taken at different moments always agree.
class EdgeRate {
public:
    explicit EdgeRate(std::uint64_t hz)
        : num_(hz / std::gcd(hz, kPerSecond)), den_(kPerSecond / std::gcd(hz, kPerSecond)) {}

    // Edges in (0, t].
    std::uint64_t edgesUpTo(Nanos t) const {
        if (t <= 0) return 0;
        const auto ns = static_cast<std::uint64_t>(t);
        if (num_ == 1) return ns / den_;  // whole ns per edge (100 MHz: 10 ns)
        return ns / den_ * num_ + ns % den_ * num_ / den_;
    }

    // The earliest instant t with edgesUpTo(t) >= n: when the nth edge comes.
    Nanos timeOfEdge(std::uint64_t n) const {
        if (num_ == 1) return static_cast<Nanos>(n * den_);
        return static_cast<Nanos>(n / num_ * den_ + (n % num_ * den_ + num_ - 1) / num_);
    }

private:
    static constexpr std::uint64_t kPerSecond = 1000000000;
    std::uint64_t num_, den_;
};

}  // namespace sim
