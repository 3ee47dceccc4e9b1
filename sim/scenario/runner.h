// One simulated flight, start to end: builds the board (and, with a scenario, the world and the
// peers), acts as the platform's start-up code by calling the firmware's entry, and writes the
// run's outputs when the firmware returns or the end time passes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sim {

// quad-sim's exit codes besides 0 (normal end) and 1 (firmware failure).
inline constexpr int kExitUsage = 2;   // a scenario, option or --out it cannot use; nothing run
inline constexpr int kExitSystem = 3;  // a link or an output it could not open or write

struct RunOptions {
    std::optional<std::string> scenario;  // TOML file; none: the idle board
    std::string outDir;                   // empty: runs/<date-time>/, a new folder
    bool force = false;                   // write into an outDir that holds an earlier run
    std::optional<std::uint64_t> seed;    // overrides the scenario's (default 1)
    std::optional<double> maxTime;        // s of virtual time; overrides the scenario's end
    std::string uart0 = "internal";       // "internal" or "tcp:HOST:PORT"
    std::string mocapOut;                 // "udp:HOST:PORT" or empty
    bool realtime = false;
    bool console = false;  // echo the console on the terminal
    bool noSkip = false;   // clock skipping off
    bool quiet = false;    // no progress or summary on the terminal
    bool plots = true;     // draw the PNG plots and report.html (/usr/bin/python3, matplotlib)
    bool report = true;    // write report.html (when plots is on)
    // The board image (ARM ELF) to fly on the emulated Cortex-A9 instead of the host build.
    std::optional<std::string> image;
    double loopWithin = 30.0;  // s of virtual time for the image to reach its loop; 0: no bound
};

struct RunResult {
    int exitCode = 0;       // of quad-sim: 0 normal end, 1 firmware failure, kExitUsage, kExitSystem
    std::string endReason;  // "firmware returned", "end time", ...
    std::optional<int> firmwareResult;
    double virtualSeconds = 0;
    double wallSeconds = 0;
    // Power-up to the kill switch, when the pilot threw it.
    std::optional<double> flightVirtualSeconds, flightWallSeconds;
    double worldWallSeconds = 0;  // inside the world's own events
    // The plotting tools', each from its start to its exit, apart from the flight's wall time.
    std::optional<double> plotsWallSeconds, reportWallSeconds;
    std::string reportPath;  // report.html, when it was written
    std::string outDir;
    std::string error;  // why the run did not start (kExitUsage, kExitSystem)
};

// Runs one flight in this process. The firmware's statics are those of a fresh power-up only once
// per process, so call this once per process.
RunResult runFlight(const RunOptions& options);

}  // namespace sim
