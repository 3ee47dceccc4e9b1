// The board's memory is there before power-up. On the host the firmware's static storage (its
// flight log, 12 MB, among it) is the process's zero-initialised data, which the kernel maps in a
// page at a time on first touch: in a virtual machine each such fault costs a few microseconds,
// and the flight would stop for one every few rows of its log. These map memory in ahead, in one
// call each, so that the simulated flight runs without them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

// Maps in [begin, begin + bytes) for writing now (whole pages inside the range; contents
// unchanged). Returns false where the kernel cannot (older than Linux 5.14, or no memory to
// spare): the memory then maps in on first touch, as before; nothing else differs.
bool mapInAhead(void* begin, std::size_t bytes);

// Keeps a growing array's reserved storage mapped in a stretch ahead of its writer: one call per
// stretch instead of a page fault for each page as rows are appended (a recorder's history, the
// world's truth rows). Only what is about to be written is mapped in, never the whole
// reservation. A new storage (the array reallocated) starts again from its written end.
class MapAhead {
  public:
    explicit MapAhead(std::size_t stretch = 256 * 1024) : stretch_(stretch) {}
    // After an append: `used` bytes of the storage at `data` are written, `capacity` reserved.
    void grew(const void* data, std::size_t used, std::size_t capacity) {
        if (data == data_ && used <= refill_) return;
        reach(data, used, capacity);
    }
    // The same for a std::vector after its push_back.
    template <typename Vector>
    void grew(const Vector& v) {
        using T = typename Vector::value_type;
        grew(v.data(), v.size() * sizeof(T), v.capacity() * sizeof(T));
    }

  private:
    void reach(const void* data, std::size_t used, std::size_t capacity);
    std::size_t stretch_;
    const void* data_ = nullptr;
    std::size_t ahead_ = 0;   // bytes from data_ that are mapped in (or were tried)
    std::size_t refill_ = 0;  // written bytes up to which no more is needed: half a stretch short
};

// The process's zero-initialised static storage, where the host build keeps the firmware's
// statics.
bool mapInStaticStorage();

}  // namespace sim
