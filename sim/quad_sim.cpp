// quad-sim: flies the firmware, unchanged, on the simulated board for one flight.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "sim/scenario/runner.h"

int main(int argc, char** argv) {
    CLI::App app{"quad-sim: one flight of the firmware on the simulated board and world"};
    sim::RunOptions o;
    std::string scenario;
    double maxTime = 0;
    std::uint64_t seed = 0;
    bool noPlots = false;
    app.add_option("--scenario", scenario, "scenario file (TOML); without it the idle board")
        ->check(CLI::ExistingFile);
    app.add_option("--out", o.outDir, "output folder (default runs/<date-time>/)");
    auto* seedOption = app.add_option("--seed", seed,
                                      "random seed of the world (default: the scenario's, else 1)");
    app.add_option("--max-time", maxTime, "end of the run, s of virtual time")
        ->check(CLI::PositiveNumber);
    app.add_option("--uart0", o.uart0,
                   "ground link: internal, or tcp:HOST:PORT to listen for one ground station");
    app.add_option("--mocap-out", o.mocapOut,
                   "send motion capture as UDP datagrams to udp:HOST:PORT");
    app.add_flag("--realtime", o.realtime, "pace the run to the wall clock");
    app.add_flag("--console", o.console, "echo the firmware's console on the terminal");
    app.add_flag("--no-skip", o.noSkip, "clock skipping off (reference timing)");
    app.add_flag("--quiet", o.quiet, "no progress or summary on the terminal");
    app.add_flag("--no-plots", noPlots, "draw neither the PNG plots nor report.html");
    bool noReport = false;
    app.add_flag("--no-report", noReport, "draw the PNG plots but not report.html");
    std::string image;
    app.add_option("--image", image,
                   "fly this board image (ARM ELF) on the emulated Cortex-A9 instead of the host build")
        ->check(CLI::ExistingFile);
    app.add_option("--loop-within", o.loopWithin,
                   "with --image: s of virtual time for the image to reach its control loop (0: no bound)")
        ->check(CLI::NonNegativeNumber);
    CLI11_PARSE(app, argc, argv);
    if (!image.empty()) o.image = image;
    if (!scenario.empty()) o.scenario = scenario;
    if (maxTime > 0) o.maxTime = maxTime;
    if (seedOption->count()) o.seed = seed;
    o.plots = !noPlots;
    o.report = !noReport;

    const sim::RunResult r = sim::runFlight(o);
    if (r.exitCode == 2) {
        std::fprintf(stderr, "quad-sim: %s\n", r.error.c_str());
        return 2;
    }
    std::printf("quad-sim: %s after %.3f s virtual (%.2f s wall, %.0fx", r.endReason.c_str(),
                r.virtualSeconds, r.wallSeconds,
                r.wallSeconds > 0 ? r.virtualSeconds / r.wallSeconds : 0.0);
    if (r.flightWallSeconds && *r.flightWallSeconds > 0)
        std::printf("; flight to the kill switch %.1f s in %.2f s, %.0fx", *r.flightVirtualSeconds,
                    *r.flightWallSeconds, *r.flightVirtualSeconds / *r.flightWallSeconds);
    std::printf("); outputs in %s\n", r.outDir.c_str());
    if (r.plotsWallSeconds || r.reportWallSeconds) {
        std::printf("quad-sim: plotting took");
        if (r.plotsWallSeconds) std::printf(" %.2f s for the plots", *r.plotsWallSeconds);
        if (r.reportWallSeconds)
            std::printf("%s %.2f s for the report", r.plotsWallSeconds ? "," : "",
                        *r.reportWallSeconds);
        std::printf(" (wall, apart from the run's)\n");
    }
    if (!r.reportPath.empty()) std::printf("quad-sim: report in %s\n", r.reportPath.c_str());
    return r.exitCode;
}
