// Button block model: one input register; the bench (a test or the world) presses the buttons.
#include "sim/board/buttons.h"

namespace sim {

std::uint32_t ButtonBlock::read(std::uint32_t offset) {
    setSinceRead_ = false;
    return offset == 0 ? pressed_ : 0;
}

void ButtonBlock::write(std::uint32_t, std::uint32_t) {}  // inputs only

Nanos ButtonBlock::stableUntil(std::uint32_t, Nanos now) {
    // Buttons move only by set(): from an event on the clock, or from a test between two calls,
    // in which case the reader is not stuck in a poll and nothing is skipped.
    return setSinceRead_ ? now : kNever;
}

}  // namespace sim
