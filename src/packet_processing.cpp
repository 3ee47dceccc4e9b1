// Position updates from motion capture: the 28-byte payload of a type-4 packet into the position
// record, and the little-endian readers it is built from.
#include "packet_processing.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "communication.h"

namespace {

// Assembled byte by byte: the payload sits at any alignment and the board faults on unaligned
// word loads.
std::uint32_t getWord(const unsigned char* str, int pos) {
    return static_cast<std::uint32_t>(str[pos]) | (static_cast<std::uint32_t>(str[pos + 1]) << 8) |
           (static_cast<std::uint32_t>(str[pos + 2]) << 16) |
           (static_cast<std::uint32_t>(str[pos + 3]) << 24);
}

}  // namespace

float getFloat(unsigned char* str, int pos) {
    const std::uint32_t bits = getWord(str, pos);
    float value;
    static_assert(sizeof value == sizeof bits);
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

int getInt(unsigned char* str, int pos) {
    const std::uint32_t bits = getWord(str, pos);
    std::int32_t value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// A corrupted or short update leaves the last good position in place: a made-up position would
// jump straight into the position controllers' derivative terms.
int processUpdate(unsigned char* update, quadPosition_t* currentQuadPosition) {
    unsigned char* data = nullptr;
    metadata_t md;
    if (parse_packet(update, &data, &md) != 0) return -1;
    if (md.data_len < UPDATE_SIZE) {
        std::printf(
            "ERROR (processUpdate): Update of %d bytes is shorter than %d; position kept\r\n",
            md.data_len, UPDATE_SIZE);
        std::free(data);
        return -1;
    }
    currentQuadPosition->packetId = getInt(data, 0);
    currentQuadPosition->y_pos = getFloat(data, 4);
    currentQuadPosition->x_pos = getFloat(data, 8);
    currentQuadPosition->alt_pos = getFloat(data, 12);
    currentQuadPosition->roll = getFloat(data, 16);
    currentQuadPosition->pitch = getFloat(data, 20);
    currentQuadPosition->yaw = getFloat(data, 24);
    std::free(data);
    return 0;
}
