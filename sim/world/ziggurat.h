// Standard normal deviates by the ziggurat method (Marsaglia and Tsang), from uniform 64-bit
// words: most deviates cost one word, a multiply and a compare, and no logarithm or cosine.
//
// The area under exp(-x^2 / 2) for x >= 0 is covered by kLayers strips of equal area: a base
// strip (the rectangle of height f(r) out to r plus the tail beyond r) and horizontal rectangles
// stacked on it, each ending at the curve. A word picks a strip (7 bits), a sign (1 bit) and a
// point across the strip (the top 53 bits), all disjoint. A point left of the next strip's edge is
// under the curve and is the deviate (97.2 % of draws); otherwise the point is tested against the
// curve with a second word (1.2 % of points lie above it and are drawn again), or, in the base
// strip, a deviate is drawn from the tail exactly.
// The strips are worked out here, on first use, from exp, log and erfc (docs/simulator.md,
// "Noise").
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "sim/world/cpu.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace sim::world {

class Ziggurat {
public:
    static constexpr unsigned kLayers = 128;

    // Worked out at the first draw; every draw after that costs one check of the guard.
    static const Ziggurat& instance() {
        static const Ziggurat z;
        return z;
    }

    // One standard normal deviate. `word()` must yield independent uniform 64-bit words; the
    // deviate is a function of the words it yields (one, unless the point needs a second look).
    template <class Words>
    double draw(Words&& word) const {
        for (;;) {
            const std::uint64_t w = word();
            unsigned layer;
            const double x = point(w, layer);
            if (x < x_[layer + 1]) return signed_(x, w);
            if (layer == 0) return signed_(tail(word), w);
            if (underCurve(layer, x, word())) return signed_(x, w);
            // Above the curve: a fresh point.
        }
    }

    // The deviate of draw() when its first word `w` is accepted at once (97.2 % of words):
    // true and the deviate in `out`; false when draw() would need more words.
    bool drawAtOnce(std::uint64_t w, double& out) const {
        unsigned layer;
        const double x = point(w, layer);
        out = signed_(x, w);
        return x < x_[layer + 1];
    }

#if defined(__x86_64__)
    // drawAtOnce() of four words at once, in the wide encoding (sim/world/cpu.h): lane i of `out`
    // is drawAtOnce(lane i of w)'s deviate, and bit i of the result says it was accepted. The
    // same operations on each lane as drawAtOnce(), so the same bits.
    [[gnu::always_inline]] QUAD_WIDE unsigned drawAtOnceWide(__m256i w, __m256d& out) const {
        const __m256i layer = _mm256_and_si256(w, _mm256_set1_epi64x(kLayers - 1));
        const __m256i v = _mm256_srli_epi64(w, 11);
        // v (< 2^53) as a double, exactly: its high 32 bits in the mantissa of 2^84, its low 32
        // in that of 2^52, then the two added (the sum is v, which a double holds).
        const __m256d high = _mm256_sub_pd(
            _mm256_castsi256_pd(_mm256_or_si256(_mm256_srli_epi64(v, 32),
                                                _mm256_castpd_si256(_mm256_set1_pd(0x1.0p84)))),
            _mm256_set1_pd(0x1.0p84 + 0x1.0p52));
        const __m256d low = _mm256_castsi256_pd(
            _mm256_blend_epi32(v, _mm256_castpd_si256(_mm256_set1_pd(0x1.0p52)), 0b10101010));
        const __m256d x = _mm256_mul_pd(_mm256_mul_pd(_mm256_add_pd(high, low),
                                                      _mm256_set1_pd(0x1.0p-53)),
                                        _mm256_i64gather_pd(x_.data(), layer, 8));
        const __m256d next = _mm256_i64gather_pd(x_.data() + 1, layer, 8);
        const __m256i sign = _mm256_and_si256(_mm256_slli_epi64(w, 56),
                                              _mm256_set1_epi64x(static_cast<long long>(1ull << 63)));
        out = _mm256_or_pd(x, _mm256_castsi256_pd(sign));
        return static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(x, next, _CMP_LT_OQ)));
    }
#endif

    // The strips, for tests: the right edge of strip i is edge(i) (edge(0) is the base strip's
    // width, area / f(r); edge(1) = r; edge(kLayers) = 0), and every strip has area().
    double edge(unsigned i) const { return x_[i]; }
    double heightAt(unsigned i) const { return f_[i]; }  // exp(-edge(i)^2 / 2); 1 at the top
    double area() const { return area_; }
    double tailStart() const { return x_[1]; }

private:
    Ziggurat();

    // x (>= 0) with the sign of the word's bit 7, without a branch that would be taken at random.
    // The strip word w picks (its low 7 bits) and the point across it (its top 53 bits).
    double point(std::uint64_t w, unsigned& layer) const {
        layer = static_cast<unsigned>(w) & (kLayers - 1);
        return static_cast<double>(w >> 11) * 0x1.0p-53 * x_[layer];
    }
    static double signed_(double x, std::uint64_t w) {
        return std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) | ((w & 0x80) << 56));
    }

    // A point at x in strip `layer` (a wedge beyond the next strip's edge): under the curve?
    bool underCurve(unsigned layer, double x, std::uint64_t w) const {
        const double u = static_cast<double>(w >> 11) * 0x1.0p-53;
        const double y = f_[layer] + u * (f_[layer + 1] - f_[layer]);
        return y < std::exp(-0.5 * x * x);
    }
    // A deviate beyond r, by Marsaglia's method for the normal tail.
    template <class Words>
    double tail(Words& word) const {
        const double r = x_[1];
        for (;;) {
            // Uniforms in (0, 1], so that the logarithms stay finite.
            const double u1 = static_cast<double>((word() >> 11) + 1) * 0x1.0p-53;
            const double u2 = static_cast<double>((word() >> 11) + 1) * 0x1.0p-53;
            const double x = -std::log(u1) / r;
            const double y = -std::log(u2);
            if (y + y >= x * x) return r + x;
        }
    }

    std::array<double, kLayers + 1> x_{};
    std::array<double, kLayers + 1> f_{};
    double area_ = 0;
};

}  // namespace sim::world
