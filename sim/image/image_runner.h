// The board image on an emulated Cortex-A9 (Unicorn): the ELF's segments in RAM, every device
// window of the board through the simulated bus, the image's own start-up from its entry point, the
// exceptions the emulator does not enter by itself, and the instruction time charged to the
// board's clock before every device access. Ends when the image halts (its exit or a fault report),
// an access reaches an address the board does not decode, or the clock stops the run.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "sim/board/board.h"
#include "sim/image/elf_file.h"

namespace sim::image {

// The cost model: cycles at the CPU clock for each instruction executed (see docs/board-image.md
// for the Cortex-A9 timings it rests on).
struct CycleModel {
    static constexpr double kCpuHz = 650e6;
    static constexpr std::uint32_t kPerInstruction = 1;
    // Divide and square root are not pipelined on the A9's VFP: the issue blocks for their latency.
    static constexpr std::uint32_t kDivSqrtF32 = 14;  // cycles on top of the one of the instruction
    static constexpr std::uint32_t kDivSqrtF64 = 28;
    // ns of virtual time for a whole number of cycles: 1e9 / 650e6 = 20 / 13.
    static constexpr Nanos nanos(std::uint64_t cycles) {
        return static_cast<Nanos>(cycles * 20 / 13);
    }
};

struct ImageOptions {
    std::string path;
    // Virtual seconds within which the image must enter its control loop (timer_start_loop);
    // 0: no bound.
    double loopWithin = 30.0;
};

struct ImageOutcome {
    bool halted = false;                // the image stopped itself (exit or fault report)
    std::optional<int> exitStatus;      // what main returned, through exit()
    std::optional<std::string> fault;   // the exception the image reported
    std::string endReason;              // as summary.json's end_reason
    int exitCode = 0;                   // of quad-sim
    std::string report;                 // for the terminal: what went wrong, where
    nlohmann::json figures;             // summary.json's "image"
};

class ImageRunner {
public:
    // Loads the image into a fresh emulated CPU wired to the board's bus. Throws ElfError for an
    // unusable file and std::runtime_error when the emulator cannot be set up.
    ImageRunner(Board& board, const ElfFile& elf, const ImageOptions& options);
    ~ImageRunner();
    ImageRunner(const ImageRunner&) = delete;
    ImageRunner& operator=(const ImageRunner&) = delete;

    // Runs from the entry point until the image halts or the run stops; never throws StopRun.
    ImageOutcome run();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace sim::image
