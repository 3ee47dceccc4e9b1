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
