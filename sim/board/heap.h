// The firmware's heap on the host: every allocation the firmware makes passes here, so a test can
// make allocations fail and can see what is still allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>

namespace sim {

class HeapControl {
public:
    HeapControl() = default;
    HeapControl(const HeapControl&) = delete;
    HeapControl& operator=(const HeapControl&) = delete;
    // The firmware's heap ends with the board, like the board's memory at power-off: whatever the
    // firmware still holds (the UART instances, buffers of a run ended mid-flight) goes with it.
    ~HeapControl();

    // Returns true when the allocation with this running index (0-based) and size must fail.
    std::function<bool(std::uint64_t index, std::size_t size)> failWhen;

    void* allocate(std::size_t size, bool zeroed);
    void* reallocate(void* p, std::size_t size);
    void release(void* p);

    std::size_t liveBlocks() const { return live_.size(); }
    std::size_t liveBytes() const;
    std::uint64_t allocations() const { return index_; }
    std::uint64_t failures() const { return failures_; }

private:
    bool fails(std::size_t size);
    std::unordered_map<void*, std::size_t> live_;
    std::uint64_t index_ = 0;
    std::uint64_t failures_ = 0;
};

}  // namespace sim
