// Numbers as text for the bulk outputs (truth.csv), without the cost of printf's format parsing
// and locale: std::to_chars gives the same characters as printf's "%.Nf", "%d" and "%u" in the C
// locale, which the tests check value by value.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

namespace sim::world {

class TextLine {
public:
    // "%.{digits}f"
    TextLine& fixed(double v, int digits) {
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
    // A number that does not fit ends the line's text where it stands; a line of truth.csv is a
    // few hundred characters, far below the room.
    std::size_t overflow() const { return n_; }

    static constexpr std::size_t kSize = 2048;
    char buf_[kSize];
    std::size_t n_ = 0;
};

}  // namespace sim::world
