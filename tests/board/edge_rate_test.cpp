// Edge counting of the timers' clocks and the reciprocal division under it, against the plain
// arithmetic they replace.
// Run alone: ctest -R 'EdgeRateTest'
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "sim/board/edge_rate.h"

namespace sim {
namespace {

TEST(EdgeRateTest, FixedDivisorMatchesDivisionForEveryKindOfDividend) {
    const std::vector<std::uint64_t> divisors = {1, 2, 3, 7, 10, 13, 40, 1000, 325000000,
                                                 0xFFFFFFFFull, 0x8000000000000000ull,
                                                 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFEull};
    std::mt19937_64 rng(7);
    for (const std::uint64_t d : divisors) {
        const FixedDivisor by(d);
        std::vector<std::uint64_t> dividends = {0, 1, d - 1, d, d + 1, 2 * d - 1, 2 * d,
                                                ~std::uint64_t{0}, ~std::uint64_t{0} - 1};
        // Around multiples of d, where a reciprocal that is one short shows.
        for (std::uint64_t m : {std::uint64_t{3}, std::uint64_t{1000003}, ~std::uint64_t{0} / d}) {
            dividends.push_back(m * d);
            dividends.push_back(m * d - 1);
        }
        for (int i = 0; i < 20000; ++i) dividends.push_back(rng() >> (i % 64));
        for (const std::uint64_t n : dividends) {
            std::uint64_t r = 0;
            ASSERT_EQ(by.divide(n), n / d) << n << " / " << d;
            ASSERT_EQ(by.divide(n, r), n / d) << n << " / " << d;
            ASSERT_EQ(r, n % d) << n << " % " << d;
        }
    }
}

TEST(EdgeRateTest, CountsAndFindsEdgesAsTheWideArithmeticDoes) {
    // The board's timer clocks (whole ns per edge and not) and an awkward one.
    for (const std::uint64_t hz : {std::uint64_t{100000000}, std::uint64_t{325000000},
                                   std::uint64_t{333333333}, std::uint64_t{1}}) {
        const EdgeRate rate(hz);
        std::mt19937_64 rng(hz);
        for (int i = 0; i < 20000; ++i) {
            // Up to a few years of virtual time.
            const Nanos t = static_cast<Nanos>(rng() % (std::uint64_t{1} << (20 + i % 37)));
            const auto wide = static_cast<std::uint64_t>(
                static_cast<unsigned __int128>(t) * hz / 1000000000u);
            ASSERT_EQ(rate.edgesUpTo(t), wide) << hz << " Hz at " << t;
            const Nanos at = rate.timeOfEdge(wide);
            ASSERT_LE(at, t);
            ASSERT_EQ(rate.edgesUpTo(at), wide);
            if (at > 0) {
                ASSERT_LT(rate.edgesUpTo(at - 1), wide);
            }
        }
    }
}

// Edges are counted by one multiply while t x den < 2^64 and the long way after: both sides of
// that bound, and the instants just before and at an edge, where a multiplier that is too large
// or too small shows first.
TEST(EdgeRateTest, CountsExactlyOnBothSidesOfTheOneMultiplyReach) {
    struct Rate {
        std::uint64_t hz;
        std::uint64_t den;  // ns per num edges, in lowest terms
    };
    for (const Rate r : {Rate{100000000, 10}, Rate{325000000, 40}, Rate{333333333, 1000000000},
                         Rate{999999999, 1000000000}, Rate{7, 1000000000}, Rate{1000000000, 1}}) {
        const EdgeRate rate(r.hz);
        auto wide = [&](std::uint64_t t) {
            return static_cast<std::uint64_t>(static_cast<unsigned __int128>(t) * r.hz /
                                              1000000000u);
        };
        const std::uint64_t reach = ~std::uint64_t{0} / r.den;
        std::vector<std::uint64_t> times = {1, 2, r.den - 1, r.den, r.den + 1};
        for (std::uint64_t around : {reach, reach / 2, std::uint64_t{1} << 40}) {
            for (std::uint64_t d = 0; d < 2000; ++d) {
                if (around > d) times.push_back(around - d);
                times.push_back(around + d);
            }
        }
        for (const std::uint64_t t : times) {
            if (t > static_cast<std::uint64_t>(kNever)) continue;
            ASSERT_EQ(rate.edgesUpTo(static_cast<Nanos>(t)), wide(t)) << r.hz << " Hz at " << t;
        }
    }
}

// The last instant of the one-multiply reach before an edge, against its definition: every
// instant from 1 to it counts fewer edges, the next instant counts enough or lies beyond the
// reach. Edges near the start, around the reach's own last edge and far beyond it, for rates
// with a long reach, a short one and none (1 GHz and more).
TEST(EdgeRateTest, TheLastInstantBeforeAnEdgeWithinTheReachIsTheOneBeforeItsTime) {
    for (const std::uint64_t hz :
         {std::uint64_t{100000000}, std::uint64_t{325000000}, std::uint64_t{333333333},
          std::uint64_t{999999999}, std::uint64_t{7}, std::uint64_t{1000000000},
          std::uint64_t{2000000000}}) {
        const EdgeRate rate(hz);
        const std::uint64_t reach = rate.reach();
        const std::uint64_t lastEdge = reach > 0 ? rate.edgesUpTo(static_cast<Nanos>(reach)) : 0;
        std::vector<std::uint64_t> edges = {0, 1, 2, 3, ~std::uint64_t{0}, ~std::uint64_t{0} - 1};
        for (std::uint64_t d = 0; d < 50; ++d) {
            edges.push_back(lastEdge + d);
            if (lastEdge > d) edges.push_back(lastEdge - d);
        }
        std::mt19937_64 rng(hz);
        for (int i = 0; i < 5000; ++i) edges.push_back(rng() >> (i % 64));
        for (const std::uint64_t n : edges) {
            const std::uint64_t last = rate.lastWithinReachBefore(n);
            ASSERT_LE(last, reach) << hz << " Hz, edge " << n;
            if (last > 0) {
                ASSERT_LT(rate.edgesUpTo(static_cast<Nanos>(last)), n) << hz << " Hz, edge " << n;
                ASSERT_EQ(rate.edgesWithinReach(last), rate.edgesUpTo(static_cast<Nanos>(last)));
            }
            // Nothing later within the reach is still before the edge.
            if (last < reach) {
                ASSERT_GE(rate.edgesUpTo(static_cast<Nanos>(last + 1)), n) << hz << " Hz, edge " << n;
            }
        }
    }
}

}  // namespace
}  // namespace sim
