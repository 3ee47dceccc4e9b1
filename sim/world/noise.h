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

#if defined(__x86_64__)
    // The first words of normals<3>(a, b, index, ...) in the wide encoding (sim/world/cpu.h): the
    // nine mixes four lanes at a time (the three inner words, then each noise's three first
    // words), the six first points side by side, with the same integer and IEEE operations on
    // each lane as there, so the same bits. Lane c (< 3) of `outA` is a.normal(index, c) when bit c
    // of the result is set, and lane c of `outB` is b.normal(index, c) when bit 4 + c is; a
    // component whose bit is clear needs normal()'s own path. Lane 3 of each is unspecified.
    // `z` is Ziggurat::instance(), which the caller can keep.
    [[gnu::always_inline]] QUAD_WIDE static unsigned normalsAtOnceWide(const Ziggurat& z,
                                                                       const Noise& a,
                                                                       const Noise& b,
                                                                       std::uint64_t index,
                                                                       __m256d& outA,
                                                                       __m256d& outB) {
        const __m256i lanes = _mm256_set_epi64x(static_cast<long long>(firstLane(3)),
                                                static_cast<long long>(firstLane(2)),
                                                static_cast<long long>(firstLane(1)),
                                                static_cast<long long>(firstLane(0)));
        const __m256i inner = mixWide(
            _mm256_add_epi64(_mm256_set1_epi64x(static_cast<long long>(normalBase(index))), lanes));
        const __m256i wordsA =
            mixWide(_mm256_xor_si256(_mm256_set1_epi64x(static_cast<long long>(a.key_)), inner));
        const __m256i wordsB =
            mixWide(_mm256_xor_si256(_mm256_set1_epi64x(static_cast<long long>(b.key_)), inner));
        const unsigned acceptedA = z.drawAtOnceWide(wordsA, outA);
        const unsigned acceptedB = z.drawAtOnceWide(wordsB, outB);
        return (acceptedA & 7) | (acceptedB & 7) << 4;
    }
#endif

  private:
#if defined(__x86_64__)
    // mix() of four lanes. AVX2 multiplies 32 x 32 bits: a 64-bit product's low half is the low
    // words' product plus the two cross products shifted up.
    [[gnu::always_inline]] QUAD_WIDE static __m256i timesWide(__m256i x, std::uint64_t c) {
        const __m256i low = _mm256_set1_epi64x(static_cast<long long>(c));  // its low 32 bits
        const __m256i high = _mm256_set1_epi64x(static_cast<long long>(c >> 32));
        const __m256i cross = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(x, 32), low),
                                               _mm256_mul_epu32(x, high));
        return _mm256_add_epi64(_mm256_mul_epu32(x, low), _mm256_slli_epi64(cross, 32));
    }
    [[gnu::always_inline]] QUAD_WIDE static __m256i mixWide(__m256i z) {
        z = _mm256_add_epi64(z, _mm256_set1_epi64x(static_cast<long long>(0x9E3779B97F4A7C15ull)));
        z = timesWide(_mm256_xor_si256(z, _mm256_srli_epi64(z, 30)), 0xBF58476D1CE4E5B9ull);
        z = timesWide(_mm256_xor_si256(z, _mm256_srli_epi64(z, 27)), 0x94D049BB133111EBull);
        return _mm256_xor_si256(z, _mm256_srli_epi64(z, 31));
    }
#endif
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
