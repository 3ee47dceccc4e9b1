// Numbers as text for the bulk outputs (truth.csv), without the cost of printf's format parsing
// and locale: the same characters as printf's "%.Nf", "%d" and "%u" in the C locale, which the
// tests check value by value. std::to_chars gives them for every value; the values a row mostly
// holds (below 2^40, up to 6 decimals) take an exact integer path at a fraction of its cost.
#pragma once

#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

namespace sim::world {

class TextLine {
public:
    // "%.{digits}f"
    TextLine& fixed(double v, int digits) {
        if (shortFixed(v, digits)) return *this;
        return anyFixed(v, digits);
    }
    // The same, every value by std::to_chars (tests compare the two).
    TextLine& anyFixed(double v, int digits) {
        const auto r = std::to_chars(buf_ + n_, buf_ + kSize, v, std::chars_format::fixed, digits);
        n_ = r.ec == std::errc{} ? static_cast<std::size_t>(r.ptr - buf_) : overflow();
        return *this;
    }
    // "%d" / "%u"
    TextLine& integer(std::int64_t v) {
        const auto r = std::to_chars(buf_ + n_, buf_ + kSize, v);
        n_ = r.ec == std::errc{} ? static_cast<std::size_t>(r.ptr - buf_) : overflow();
        return *this;
    }
    TextLine& put(char c) {
        if (n_ < kSize) buf_[n_++] = c;
        return *this;
    }
    void clear() { n_ = 0; }
    const char* data() const { return buf_; }
    std::size_t size() const { return n_; }
    std::string str() const { return {buf_, n_}; }

private:
    static constexpr int kShortDigits = 6;
    static constexpr std::size_t kShortRoom = 24;  // the longest: "-1099511627775.999999"
    // Below 2^40 with at most kShortDigits decimals, the value times 10^digits is worked out
    // exactly in integers and rounded to the nearest, ties to even, as printf and to_chars round
    // the exact binary value: false (nothing written) for any other value or too little room.
    bool shortFixed(double v, int digits) {
        if (digits < 0 || digits > kShortDigits || kSize - n_ < kShortRoom) return false;
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
        const int biased = static_cast<int>(bits >> 52) & 0x7FF;
        if (biased >= 1023 + 40) return false;  // 2^40 and above, infinities and NaNs
        // |v| = m 2^-shift, shift >= 13 here.
        const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
        const std::uint64_t m = biased == 0 ? fraction : fraction | (std::uint64_t{1} << 52);
        const int shift = biased == 0 ? 1074 : 1075 - biased;
        std::uint64_t q = 0;  // |v| 10^digits, rounded
        if (shift < 100) {    // else |v| 10^digits < 2^-26: 0
            const unsigned __int128 n = static_cast<unsigned __int128>(m) * kPow10[digits];
            q = static_cast<std::uint64_t>(n >> shift);
            const unsigned __int128 rest = n - (static_cast<unsigned __int128>(q) << shift);
            const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
            q += rest > half || (rest == half && (q & 1));
        }
        // The digits from the last: `digits` decimals, the point, then at least one more. They
        // end half way through `text`, so that a copy of the fixed room from the first one stays
        // inside it (what follows the number in the line is written over or past its end).
        char text[2 * kShortRoom];
        char* p = text + kShortRoom;
        for (int i = 0; i < digits; ++i) {
            *--p = static_cast<char>('0' + q % 10);
            q /= 10;
        }
        if (digits > 0) *--p = '.';
        do {
            *--p = static_cast<char>('0' + q % 10);
            q /= 10;
        } while (q != 0);
        if (bits >> 63) *--p = '-';
        std::memcpy(buf_ + n_, p, kShortRoom);
        n_ += static_cast<std::size_t>(text + kShortRoom - p);
        return true;
    }
    static constexpr std::uint64_t kPow10[kShortDigits + 1] = {1,     10,     100,    1000,
                                                               10000, 100000, 1000000};

    // A number that does not fit ends the line's text where it stands; a line of truth.csv is a
    // few hundred characters, far below the room.
    std::size_t overflow() const { return n_; }

    static constexpr std::size_t kSize = 2048;
    char buf_[kSize];
    std::size_t n_ = 0;
};

}  // namespace sim::world
