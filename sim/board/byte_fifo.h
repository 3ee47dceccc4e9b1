// A device's byte FIFO of fixed depth: a ring, so that a byte in or out costs no allocation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace sim {

template <std::size_t Depth>
class ByteFifo {
public:
    bool empty() const { return size_ == 0; }
    bool full() const { return size_ == Depth; }
    std::size_t size() const { return size_; }
    std::uint8_t front() const { return bytes_[head_]; }
    void push(std::uint8_t byte) {  // callers keep it within Depth
        bytes_[(head_ + size_) % Depth] = byte;
        ++size_;
    }
    // `n` bytes in order, as n push() calls would put them (callers keep it within Depth).
    void pushRun(const std::uint8_t* bytes, std::size_t n) {
        const std::size_t at = (head_ + size_) % Depth;
        const std::size_t first = n < Depth - at ? n : Depth - at;  // up to the ring's end
        std::memcpy(bytes_.data() + at, bytes, first);
        std::memcpy(bytes_.data(), bytes + first, n - first);
        size_ += n;
    }
    std::uint8_t pop() {
        const std::uint8_t byte = bytes_[head_];
        head_ = (head_ + 1) % Depth;
        --size_;
        return byte;
    }
    void clear() { head_ = size_ = 0; }

private:
    std::array<std::uint8_t, Depth> bytes_{};
    std::size_t head_ = 0, size_ = 0;
};

}  // namespace sim
