// Run alone: ctest -R 'Ziggurat|NoiseNormal' (or build/host/tests/test_world
// --gtest_filter='Ziggurat*:NoiseNormal*')
// The ziggurat's strips, and the distribution of Noise::normal against the standard normal: mean,
// variance, the distribution function at points across the body and far into both tails, a
// chi-square over narrow bins, and the independence of neighbouring draws. Every bound is six
// standard deviations of its statistic (or the chi-square's 1e-9 point) for the sample size, so a
// correct generator fails none of them except with negligible probability, while an error in a
// strip, a wedge or the tail shows in thousands of counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <numbers>
#include <vector>

#include "sim/world/cpu.h"
#include "sim/world/noise.h"
#include "sim/world/ziggurat.h"

namespace sim::world {
namespace {

double phi(double x) { return 0.5 * std::erfc(-x / std::numbers::sqrt2); }  // standard normal CDF

TEST(ZigguratTest, StripsHaveEqualAreasAndEndAtThePeak) {
    const Ziggurat& z = Ziggurat::instance();
    const unsigned n = Ziggurat::kLayers;
    const double v = z.area();
    const double r = z.tailStart();
    // The base strip: the rectangle out to r at height f(r), plus the whole tail beyond r.
    const double tail = std::sqrt(std::numbers::pi / 2) * std::erfc(r / std::numbers::sqrt2);
    EXPECT_NEAR(r * std::exp(-0.5 * r * r) + tail, v, 1e-15);
    EXPECT_NEAR(z.edge(0) * z.heightAt(1), v, 1e-15);
    // Each strip above it: a rectangle from the axis to its edge, between the heights of its edge
    // and the next one's; the top one reaches the peak, f(0) = 1, at edge 0.
    EXPECT_EQ(z.edge(n), 0.0);
    EXPECT_EQ(z.heightAt(n), 1.0);
    for (unsigned i = 1; i < n; ++i) {
        SCOPED_TRACE(i);
        EXPECT_GT(z.edge(i), z.edge(i + 1));
        EXPECT_DOUBLE_EQ(z.heightAt(i), std::exp(-0.5 * z.edge(i) * z.edge(i)));
        EXPECT_NEAR(z.edge(i) * (z.heightAt(i + 1) - z.heightAt(i)), v, 1e-12 * v);
    }
    // The strips together cover the half curve, sqrt(pi / 2), plus what sticks out beyond it.
    EXPECT_GT(n * v, std::sqrt(std::numbers::pi / 2));
    EXPECT_LT(n * v, 1.02 * std::sqrt(std::numbers::pi / 2));
}

TEST(ZigguratTest, TailDrawsFollowTheNormalBeyondTheBaseEdge) {
    // Only about 6 draws in 10,000 reach the tail; here every draw is sent there: its first word
    // picks the base strip at the far end of the rectangle (beyond r), the words after it are
    // random. The deviates must follow the normal conditioned on |x| > r.
    const Ziggurat& z = Ziggurat::instance();
    const double r = z.tailStart();
    std::uint64_t state = 12345;
    auto random = [&] {  // splitmix64
        std::uint64_t x = (state += 0x9E3779B97F4A7C15ull);
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        return x ^ (x >> 31);
    };
    constexpr int kDraws = 200000;
    std::vector<double> excess;
    excess.reserve(kDraws);
    for (int i = 0; i < kDraws; ++i) {
        bool first = true;
        // Strip 0, sign +, the point at the top of the 53 bits: x = edge(0) > r.
        const double d = z.draw([&] {
            if (!first) return random();
            first = false;
            return ~std::uint64_t{0} << 11;
        });
        ASSERT_GE(d, r);
        excess.push_back(d - r);
    }
    const double beyondR = 1.0 - phi(r);
    for (const double e : {0.05, 0.1, 0.2, 0.3, 0.5, 0.8, 1.2}) {
        SCOPED_TRACE(e);
        const double p = (1.0 - phi(r + e)) / beyondR;  // P(X > r + e | X > r)
        const double above =
            static_cast<double>(std::count_if(excess.begin(), excess.end(), [&](double x) { return x > e; }));
        EXPECT_NEAR(above, kDraws * p, 6.0 * std::sqrt(kDraws * p * (1 - p)) + 1.0);
    }
}

class NoiseNormalTest : public ::testing::Test {
protected:
    static constexpr int kComponents = 4;
    static constexpr std::uint64_t kIndices = 500000;  // 2,000,000 draws
    static std::vector<double> draws;  // [index * kComponents + component]

    static void SetUpTestSuite() {
        const Noise noise(7, 1);
        draws.resize(kIndices * kComponents);
        for (std::uint64_t i = 0; i < kIndices; ++i)
            for (int c = 0; c < kComponents; ++c)
                draws[i * kComponents + c] = noise.normal(i, static_cast<std::uint32_t>(c));
    }
    static double n() { return static_cast<double>(draws.size()); }
};
std::vector<double> NoiseNormalTest::draws;

TEST_F(NoiseNormalTest, MeanAndVarianceAreThoseOfTheStandardNormal) {
    double sum = 0, sum2 = 0, sum4 = 0;
    for (const double x : draws) {
        sum += x;
        sum2 += x * x;
        sum4 += x * x * x * x;
    }
    // Mean 0 (sd 1 / sqrt n), variance 1 (sd sqrt(2 / n)), fourth moment 3 (sd sqrt(96 / n)).
    EXPECT_NEAR(sum / n(), 0.0, 6.0 / std::sqrt(n()));
    EXPECT_NEAR(sum2 / n(), 1.0, 6.0 * std::sqrt(2.0 / n()));
    EXPECT_NEAR(sum4 / n(), 3.0, 6.0 * std::sqrt(96.0 / n()));
}

TEST_F(NoiseNormalTest, DistributionFunctionMatchesAcrossTheBodyAndBothTails) {
    std::vector<double> sorted = draws;
    std::sort(sorted.begin(), sorted.end());
    const double r = Ziggurat::instance().tailStart();
    // The body, the strip edges near the tail's start, the tail beyond r, and far out in it.
    const double points[] = {-5.0, -4.5, -4.0, -r - 0.25, -r, -3.0, -2.5, -2.0, -1.5, -1.0, -0.5,
                             -0.1, 0.0,  0.1,  0.5,      1.0, 1.5, 2.0,  2.5,  3.0,  r,    r + 0.25,
                             4.0,  4.5,  5.0};
    for (const double x : points) {
        SCOPED_TRACE(x);
        const double below = static_cast<double>(
            std::lower_bound(sorted.begin(), sorted.end(), x) - sorted.begin());
        const double p = phi(x);
        // A binomial count: n p expected, sd sqrt(n p (1 - p)); one count of slack where n p
        // is tiny.
        EXPECT_NEAR(below, n() * p, 6.0 * std::sqrt(n() * p * (1 - p)) + 1.0);
    }
    // Deviates beyond 4.5 exist (about 14 expected; none would happen with probability 1e-6),
    // and none is absurd (beyond 7: 2.6e-12 each).
    EXPECT_LT(sorted.front(), -4.5);
    EXPECT_GT(sorted.back(), 4.5);
    EXPECT_GT(sorted.front(), -7.0);
    EXPECT_LT(sorted.back(), 7.0);
}

TEST_F(NoiseNormalTest, ChiSquareOverNarrowBinsIsWithinChance) {
    // 80 bins of 0.1 from -4 to 4 and one for each tail: 81 degrees of freedom, expected counts
    // from 63 (the tails) up. The statistic's 1e-9 point for 81 degrees is about 183.
    constexpr int kBins = 82;
    std::vector<double> count(kBins, 0.0);
    for (const double x : draws) {
        int b = kBins - 1;
        if (x < -4.0) b = 0;
        else if (x < 4.0) b = std::min(80, 1 + static_cast<int>(std::floor((x + 4.0) * 10.0)));
        count[static_cast<std::size_t>(b)] += 1;
    }
    double chi2 = 0;
    for (int b = 0; b < kBins; ++b) {
        const double lo = b == 0 ? -INFINITY : -4.0 + 0.1 * (b - 1);
        const double hi = b == kBins - 1 ? INFINITY : -4.0 + 0.1 * b;
        const double expected = n() * (phi(hi) - phi(lo));
        chi2 += (count[b] - expected) * (count[b] - expected) / expected;
    }
    EXPECT_LT(chi2, 183.0);
    EXPECT_GT(chi2, 30.0);  // a far too good fit (5e-8) would mean the counts are not random
}

TEST_F(NoiseNormalTest, NeighbouringDrawsAreUncorrelated) {
    // Between components of one index (the three axes of one sample), and between one index and
    // the next (successive samples of one axis). For independent pairs the sample correlation
    // has sd 1 / sqrt(pairs).
    double sameIndex = 0, nextIndex = 0, signs = 0;
    for (std::uint64_t i = 0; i + 1 < kIndices; ++i) {
        sameIndex += draws[i * kComponents] * draws[i * kComponents + 1];
        nextIndex += draws[i * kComponents] * draws[(i + 1) * kComponents];
        signs += (draws[i * kComponents + 2] > 0) == (std::abs(draws[i * kComponents + 2]) > 0.6745);
    }
    const double pairs = kIndices - 1;
    EXPECT_NEAR(sameIndex / pairs, 0.0, 6.0 / std::sqrt(pairs));
    EXPECT_NEAR(nextIndex / pairs, 0.0, 6.0 / std::sqrt(pairs));
    // The sign and the size come from different bits: a positive draw is as often beyond the
    // quartile 0.6745 as not.
    EXPECT_NEAR(signs / pairs, 0.5, 6.0 * 0.5 / std::sqrt(pairs));
}

TEST(NoiseNormal, IsAFunctionOfSeedStreamIndexAndComponent) {
    const Noise a(3, 1), same(3, 1), otherSeed(4, 1), otherStream(3, 2);
    EXPECT_EQ(a.normal(1234, 2), a.normal(1234, 2));
    EXPECT_EQ(a.normal(1234, 2), same.normal(1234, 2));
    EXPECT_NE(a.normal(1234, 2), otherSeed.normal(1234, 2));
    EXPECT_NE(a.normal(1234, 2), otherStream.normal(1234, 2));
    EXPECT_NE(a.normal(1234, 2), a.normal(1235, 2));
    EXPECT_NE(a.normal(1234, 2), a.normal(1234, 1));
    // Its own words: not the Box-Muller value of the same index.
    EXPECT_NE(a.normal(1234, 2), a.gaussian(1234, 2));
}

TEST(NoiseNormal, TheComponentsOfOneIndexDrawnTogetherAreTheSingleDraws) {
    // normals() takes every component's first word side by side and falls back to normal() when
    // one of them needs a second look; both ways must give normal()'s own values, bit for bit.
    // 20,000 indices of three components meet the fallback some 1,700 times; a deviate beyond the
    // base edge comes only from the tail, which only the fallback draws, so counting those shows
    // the fallback taken. A single component and a pair use the same code with other counts.
    // Two noises of one index side by side (they share the inner word of each component) give
    // each its own normal() values too.
    const Noise noise(11, 2), other(11, 1);
    int beyondEdge = 0;
    for (std::uint64_t i = 0; i < 20000; ++i) {
        double three[3], one[1], two[2], mine[3], others[3];
        noise.normals(i, three);
        noise.normals(i, one);
        noise.normals(i, two);
        Noise::normals(other, noise, i, others, mine);
        for (std::uint32_t c = 0; c < 3; ++c) {
            const double single = noise.normal(i, c);
            ASSERT_EQ(std::bit_cast<std::uint64_t>(three[c]), std::bit_cast<std::uint64_t>(single))
                << "index " << i << " component " << c;
            ASSERT_EQ(std::bit_cast<std::uint64_t>(mine[c]), std::bit_cast<std::uint64_t>(single))
                << "index " << i << " component " << c;
            ASSERT_EQ(std::bit_cast<std::uint64_t>(others[c]),
                      std::bit_cast<std::uint64_t>(other.normal(i, c)))
                << "index " << i << " component " << c;
            if (c < 2) {
                ASSERT_EQ(two[c], single) << "index " << i;
            }
            if (c < 1) {
                ASSERT_EQ(one[c], single) << "index " << i;
            }
            beyondEdge += std::abs(single) > Ziggurat::instance().tailStart();
        }
    }
    EXPECT_GT(beyondEdge, 10);
}

#if defined(__x86_64__)
// Noise::normalsAtOnceWide's lanes as plain numbers.
struct WideDraw {
    unsigned accepted;
    double a[4], b[4];
};
QUAD_WIDE WideDraw drawWide(const Noise& a, const Noise& b, std::uint64_t index) {
    WideDraw d;
    __m256d va, vb;
    d.accepted = Noise::normalsAtOnceWide(Ziggurat::instance(), a, b, index, va, vb);
    _mm256_storeu_pd(d.a, va);
    _mm256_storeu_pd(d.b, vb);
    return d;
}

TEST(NoiseNormal, TheFirstWordsFourLanesAtATimeGiveTheSingleDraws) {
    // Every lane it says is accepted holds normal()'s own value, bit for bit, and it accepts as
    // often as the ziggurat does (97.2 % of first words): for two noises of one seed, of two
    // seeds, and one noise beside itself.
    if (!cpu::wideAvailable()) GTEST_SKIP() << "this processor has no AVX2 and BMI2";
    const Noise accel(11, stream::kAccel), gyro(11, stream::kGyro), far(0xFFFFFFFFFFFFull, 9);
    const std::pair<const Noise&, const Noise&> pairs[] = {{accel, gyro}, {gyro, far},
                                                           {far, far}};
    const std::uint64_t n = 20000;
    for (const auto& [a, b] : pairs) {
        std::uint64_t accepted = 0;
        for (std::uint64_t k = 0; k < n; ++k) {
            // Indices from 0 up and near the top of the range.
            const std::uint64_t i = k % 2 ? k : ~k;
            const WideDraw d = drawWide(a, b, i);
            EXPECT_EQ(d.accepted & ~0x77u, 0u) << "index " << i;
            for (std::uint32_t c = 0; c < 3; ++c) {
                if (d.accepted >> c & 1) {
                    ++accepted;
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(d.a[c]),
                              std::bit_cast<std::uint64_t>(a.normal(i, c)))
                        << "index " << i << " component " << c;
                }
                if (d.accepted >> (4 + c) & 1) {
                    ++accepted;
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(d.b[c]),
                              std::bit_cast<std::uint64_t>(b.normal(i, c)))
                        << "index " << i << " component " << c;
                }
            }
        }
        const double share = static_cast<double>(accepted) / static_cast<double>(6 * n);
        EXPECT_NEAR(share, 0.972, 0.005);
    }
}
#endif

}  // namespace
}  // namespace sim::world
