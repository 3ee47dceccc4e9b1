// Deterministic noise for the world: every sample is a pure function of (seed, stream, index), so
// a flight's noise does not depend on how often or in which order the models ask for it.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "sim/world/ziggurat.h"

namespace sim::world {

class Noise {
  public:
    Noise() = default;
    Noise(std::uint64_t seed, std::uint64_t stream)
        : key_(mix(seed * 0x9E3779B97F4A7C15ull ^ mix(stream + 1))) {}

    // Uniform in [0, 1).
    double uniform(std::uint64_t index, std::uint32_t component = 0) const {
        const std::uint64_t h = mix(key_ ^ mix(index * 0xD1B54A32D192ED03ull + component));
        return static_cast<double>(h >> 11) * 0x1.0p-53;
    }

    // Standard normal (Box-Muller on two independent uniforms of the same index).
    double gaussian(std::uint64_t index, std::uint32_t component = 0) const {
        const double u1 = 1.0 - uniform(index, 2 * component);  // (0, 1]: log stays finite
        const double u2 = uniform(index, 2 * component + 1);
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    }

    // Standard normal by the ziggurat (sim/world/ziggurat.h): the same distribution as gaussian()
    // at a fraction of its cost, from words of its own (never those of uniform()), so its
    // samples differ from gaussian()'s.
    double normal(std::uint64_t index, std::uint32_t component = 0) const {
        const std::uint64_t base = normalBase(index);
        // A point that needs another look takes the next lane.
        std::uint64_t lane = firstLane(component);
        return Ziggurat::instance().draw([&] { return normalWord(base, lane++); });
    }

    // normal(index, c) for the components c = 0 .. N-1 of one index, in `out`. The words of the
    // components are independent, so they are worked out side by side; a component whose first
    // word is not accepted at once takes normal()'s own path (the others are normal()'s already).
    template <std::size_t N>
    [[gnu::always_inline]] void normals(std::uint64_t index, double (&out)[N]) const {
        const Ziggurat& z = Ziggurat::instance();
        const std::uint64_t base = normalBase(index);
        bool accepted[N];
        bool atOnce = true;
        for (std::size_t c = 0; c < N; ++c) {
            accepted[c] =
                z.drawAtOnce(normalWord(base, firstLane(static_cast<std::uint32_t>(c))), out[c]);
            atOnce &= accepted[c];
        }
        if (atOnce) return;
        for (std::size_t c = 0; c < N; ++c)
            if (!accepted[c]) out[c] = normal(index, static_cast<std::uint32_t>(c));
    }

    // normals(index, outA) of `a` and normals(index, outB) of `b`, side by side: a component's
    // first word is mix(key ^ mix(base + lane)), and the inner mix is the same for every noise.
    template <std::size_t N>
    [[gnu::always_inline]] static void normals(const Noise& a, const Noise& b,
                                               std::uint64_t index, double (&outA)[N],
                                               double (&outB)[N]) {
        const Ziggurat& z = Ziggurat::instance();
        const std::uint64_t base = normalBase(index);
        std::uint64_t inner[N];
        for (std::size_t c = 0; c < N; ++c)
            inner[c] = mix(base + firstLane(static_cast<std::uint32_t>(c)));
        bool acceptedA[N], acceptedB[N];
        bool atOnce = true;
        for (std::size_t c = 0; c < N; ++c) {
            acceptedA[c] = z.drawAtOnce(mix(a.key_ ^ inner[c]), outA[c]);
            acceptedB[c] = z.drawAtOnce(mix(b.key_ ^ inner[c]), outB[c]);
            atOnce &= acceptedA[c] & acceptedB[c];
        }
        if (atOnce) [[likely]]
            return;
        for (std::size_t c = 0; c < N; ++c) {
            if (!acceptedA[c]) outA[c] = a.normal(index, static_cast<std::uint32_t>(c));
            if (!acceptedB[c]) outB[c] = b.normal(index, static_cast<std::uint32_t>(c));
        }
    }

  private:
    // The words normal() draws from: per index, a lane for each component's first word, above
    // every uniform() component.
    static std::uint64_t normalBase(std::uint64_t index) { return index * 0xD1B54A32D192ED03ull; }
    static std::uint64_t firstLane(std::uint32_t component) {
        return (std::uint64_t{component} + 1) << 32;
    }
    std::uint64_t normalWord(std::uint64_t base, std::uint64_t lane) const {
        return mix(key_ ^ mix(base + lane));
    }
    static std::uint64_t mix(std::uint64_t z) {  // splitmix64 finaliser
        z += 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::uint64_t key_ = 0;
};

// Noise streams, one per consumer, so adding a consumer never shifts another's samples.
namespace stream {
constexpr std::uint64_t kAccel = 1;
constexpr std::uint64_t kGyro = 2;
constexpr std::uint64_t kMag = 3;
constexpr std::uint64_t kRadio = 4;
constexpr std::uint64_t kMocap = 5;
constexpr std::uint64_t kTurbulence = 6;
constexpr std::uint64_t kMocapDropout = 7;
}  // namespace stream

}  // namespace sim::world
