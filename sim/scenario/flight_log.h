// Reading a saved flight log (flight.tsv): the comment block, the header and units lines, and the
// rows of 39 tab-separated columns, for the run's analysis, the plots and the tests.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::scenario {

// Column indices of a row, in the order of the header line.
namespace col {
enum : int {
    kTime = 0,
    kLoopPeriod,
    kX,
    kY,
    kZ,
    kCamRoll,
    kCamPitch,
    kCamYaw,
    kRoll,
    kPitch,
    kRollRate,
    kPitchRate,
    kYawRate,
    kXSetpoint,
    kYSetpoint,
    kZSetpoint,
    kRollSetpoint,
    kPitchSetpoint,
    kYawSetpoint,
    kRollRateSetpoint,
    kPitchRateSetpoint,
    kYawRateSetpoint,
    kPidX,
    kPidY,
    kPidZ,
    kPidRoll,
    kPidPitch,
    kPidYaw,
    kPidRollRate,
    kPidPitchRate,
    kPidYawRate,
    kRollTrim,
    kPitchTrim,
    kYawTrim,
    kThrottleTrim,
    kMotor0,
    kMotor1,
    kMotor2,
    kMotor3,
    kCount
};
}

struct FlightLog {
    std::optional<int> declaredRows;  // "# Sample size: N"
    std::vector<std::string> header;  // column names as the header line gives them
    std::vector<std::string> units;
    std::vector<std::array<double, col::kCount>> rows;
    int damagedPackets = 0;  // "# damaged packet" lines
    int missingRows = 0;     // the sum of the "# missing rows: N" lines
    int malformedLines = 0;  // lines that are not a row of 39 numbers
};

// Reads the text in `stretches` pieces of whole lines on as many threads (0: by its size, up to
// 4), which gives the same log as reading it line by line, whatever the number.
FlightLog parseFlightLog(std::string_view text, std::size_t stretches = 0);

}  // namespace sim::scenario
