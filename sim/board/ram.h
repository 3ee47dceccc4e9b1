// The board's memory is there before power-up. On the host the firmware's static storage (its
// flight log, 12 MB, among it) is the process's zero-initialised data, which the kernel maps in a
// page at a time on first touch: in a virtual machine each such fault costs a few microseconds,
// and the flight would stop for one every few rows of its log. These map memory in ahead, in one
// call each, so that the simulated flight runs without them.
#pragma once

#include <cstddef>

namespace sim {

// Maps in [begin, begin + bytes) for writing now (whole pages inside the range; contents
// unchanged). Returns false where the kernel cannot (older than Linux 5.14, or no memory to
// spare): the memory then maps in on first touch, as before; nothing else differs.
bool mapInAhead(void* begin, std::size_t bytes);

// The process's zero-initialised static storage, where the host build keeps the firmware's
// statics.
bool mapInStaticStorage();

}  // namespace sim
