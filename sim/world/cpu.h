// The world's steps choose their encoding by the board's start-up flag (sim/board/cpu.h).
#pragma once

#include "sim/board/cpu.h"

namespace sim::world {
namespace cpu = sim::cpu;
}  // namespace sim::world
