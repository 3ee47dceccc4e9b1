// Counting the edges of a device's clock on the virtual clock, exactly and without 128-bit
// arithmetic on the polling path.
#pragma once

#include <cstdint>
#include <numeric>

#include "sim/board/clock.h"

namespace sim {

// Unsigned division by a divisor fixed at construction, without a divide instruction: the
// quotient from the high half of a multiply by the divisor's reciprocal is at most one short,
// and one compare puts it right. Exact for every 64-bit dividend.
class FixedDivisor {
public:
    explicit FixedDivisor(std::uint64_t d) : d_(d), m_(~std::uint64_t{0} / d) {}

    std::uint64_t divide(std::uint64_t n) const {
        std::uint64_t q = static_cast<std::uint64_t>((static_cast<unsigned __int128>(n) * m_) >> 64);
        if (n - q * d_ >= d_) ++q;
        return q;
    }
    // Quotient and remainder at once.
    std::uint64_t divide(std::uint64_t n, std::uint64_t& remainder) const {
        std::uint64_t q = static_cast<std::uint64_t>((static_cast<unsigned __int128>(n) * m_) >> 64);
        std::uint64_t r = n - q * d_;
        if (r >= d_) {
            ++q;
            r -= d_;
        }
        remainder = r;
        return q;
    }
    std::uint64_t divisor() const { return d_; }

private:
    std::uint64_t d_, m_;
};

// A clock of hz edges per second, kept as num edges per den ns in lowest terms. Its edges sit on
// fixed instants of virtual time, so counts taken at different moments always agree.
class EdgeRate {
public:
    explicit EdgeRate(std::uint64_t hz)
        : num_(hz / std::gcd(hz, kPerSecond)),
          den_(kPerSecond / std::gcd(hz, kPerSecond)),
          byDen_(den_),
          byNum_(num_),
          scale_(num_ < den_ ? static_cast<std::uint64_t>(
                                   (static_cast<unsigned __int128>(num_) << 64) / den_) + 1
                             : 0),
          reach_(num_ < den_ ? ~std::uint64_t{0} / den_ : 0),
          reachEdges_(edgesWithinReach(reach_)) {}

    // Edges in (0, t].
    std::uint64_t edgesUpTo(Nanos t) const {
        const auto ns = static_cast<std::uint64_t>(t);
        if (ns - 1 < reach_) return edgesWithinReach(ns);
        if (t <= 0) return 0;
        if (num_ == 1) return byDen_.divide(ns);  // whole ns per edge (100 MHz: 10 ns)
        std::uint64_t rest = 0;
        const std::uint64_t whole = byDen_.divide(ns, rest);
        return whole * num_ + byDen_.divide(rest * num_);
    }

    // One multiply by num/den as a 64-bit fraction rounded up, whose excess over the exact
    // quotient stays below the 1/den the quotient's fraction is short of the next whole edge
    // while t x den < 2^64: for a clock below 1 GHz, t up to 2^64 / den ns (for 325 MHz, 14
    // years; for a rate with den = 10^9, 18 s, and the long way beyond). edgesUpTo(t) for t in
    // [1, reach()] only; reach() is 0 for a clock of 1 GHz or more.
    std::uint64_t edgesWithinReach(std::uint64_t ns) const {
        return static_cast<std::uint64_t>((static_cast<unsigned __int128>(ns) * scale_) >> 64);
    }
    std::uint64_t reach() const { return reach_; }
    // The last instant of [1, reach()] before the nth edge: edgesUpTo(t) < n for every t in
    // [1, result]; 0 if there is none. A device keeps it to tell with one compare whether an
    // instant is both countable by one multiply and short of an edge it waits for.
    std::uint64_t lastWithinReachBefore(std::uint64_t n) const {
        if (n == 0) return 0;
        if (n > reachEdges_) return reach_;  // also when there is no reach
        return static_cast<std::uint64_t>(timeOfEdge(n)) - 1;  // timeOfEdge(n) <= reach_ here
    }

    // The earliest instant t with edgesUpTo(t) >= n: when the nth edge comes.
    Nanos timeOfEdge(std::uint64_t n) const {
        if (num_ == 1) return static_cast<Nanos>(n * den_);
        std::uint64_t rest = 0;
        const std::uint64_t whole = byNum_.divide(n, rest);
        return static_cast<Nanos>(whole * den_ + byNum_.divide(rest * den_ + num_ - 1));
    }

private:
    static constexpr std::uint64_t kPerSecond = 1000000000;
    std::uint64_t num_, den_;
    // Edge counting runs on every timer access: the divisions by the fixed terms cost a few
    // cycles instead of a divide instruction's tens.
    FixedDivisor byDen_, byNum_;
    std::uint64_t scale_;  // num/den x 2^64, rounded up
    std::uint64_t reach_;  // t in [1, reach_] is counted with scale_
    std::uint64_t reachEdges_;  // edgesWithinReach(reach_)
};

}  // namespace sim
