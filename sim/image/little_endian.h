// Halfwords and words as the board stores them (little-endian, as the ELF file of its image too),
// read from a byte buffer whatever the host's own byte order.
#pragma once

#include <cstdint>

namespace sim::image {

inline std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::uint32_t le32(const std::uint8_t* p) {
    return le16(p) | static_cast<std::uint32_t>(le16(p + 2)) << 16;
}

}  // namespace sim::image
