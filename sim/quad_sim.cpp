// quad-sim: flies the firmware, unchanged, on the simulated board for one flight.
#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <exception>

#include "sim/scenario/runner.h"
#include "sim/scenario/scenario.h"

namespace {

// --max-time is a scenario's end_time given on the command line: the same range.
std::string checkEndTime(const std::string& text) {
    // Returns the empty string for a usable value and the complaint otherwise, as CLI11 expects of
    // a validator.
    double v = 0;
    try {
        std::size_t used = 0;
        v = std::stod(text, &used);
        // stod stops at the first character it cannot use, so "30s" gives 30 with used = 2 of 3
        // characters. Comparing the lengths turns such text away.
        if (used != text.size()) return "must be a number, not \"" + text + "\"";
    } catch (const std::exception&) {
        // stod throws for text without a number and for one beyond a double's range, such as
        // 1e999; both get the same message.
        return "must be a number, not \"" + text + "\"";
    }
    return sim::scenario::checkNumber("end_time", v);
}

int run(int argc, char** argv);

}  // namespace

int main(int argc, char** argv) {
    // Nothing a user gives may end the program with an uncaught exception.
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        // Whatever escapes run() ends here as one line on stderr and the exit code kExitSystem.
        std::fprintf(stderr, "quad-sim: error: %s\n", e.what());
        return sim::kExitSystem;
    }
}

namespace {

int run(int argc, char** argv) {
    CLI::App app{"quad-sim: one flight of the firmware on the simulated board and world"};
    sim::RunOptions o;
    std::string scenario;
    double maxTime = 0;
    bool noPlots = false;
    app.add_option("--scenario", scenario, "scenario file (TOML); without it the idle board")
        ->check(CLI::ExistingFile);
    app.add_option("--out", o.outDir, "output folder (default runs/<date-time>/)");
    // Read as text: CLI11 would wrap a negative number into a huge unsigned one.
    std::string seedText;
    auto* seedOption = app.add_option("--seed", seedText,
                                      "random seed of the world, a whole number from 0 (default: "
                                      "the scenario's, else 1)")
                           ->check(CLI::Validator(
                               [](const std::string& t) -> std::string {
                                   // Nineteen digits reach at most 9999999999999999999, below the
                                   // 64-bit limit of 18446744073709551615, so the stoull further
                                   // down cannot overflow. Twenty digits could. Signs and spaces
                                   // fail the digit test.
                                   if (t.empty() || t.find_first_not_of("0123456789") != t.npos ||
                                       t.size() > 19)
                                       return "must be a whole number from 0 to 10^19-1, not \"" +
                                              t + "\"";
                                   return "";
                               },
                               "N"));
    app.add_option("--max-time", maxTime, "end of the run, s of virtual time")
        ->check(CLI::Validator(checkEndTime, "SECONDS"));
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
        ->check(CLI::Validator(
            [](const std::string& t) {
                // Only the exact text "0" gets past a complaint from checkEndTime; any other
                // spelling of zero is judged by that check alone.
                const std::string wrong = checkEndTime(t);
                return wrong.empty() || t == "0" ? std::string() : wrong + " (or 0)";
            },
            "SECONDS"));
    app.add_flag("--force", o.force, "write into an --out folder that holds an earlier run");
    app.footer(
        "Exit codes: 0 normal end; 1 firmware failure; 2 bad input (a scenario, option or --out "
        "it cannot use; nothing run); 3 a link or output it could not open or write.");
    try {
        // The validators above run inside parse, so a bad value arrives here as a ParseError,
        // before a flight is started.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports a request for help as a ParseError too, with exit code 0; app.exit prints
        // the text and returns that code.
        if (e.get_exit_code() == 0) return app.exit(e);  // --help
        std::fprintf(stderr, "quad-sim: error: %s\nRun quad-sim --help for the options.\n",
                     e.what());
        return sim::kExitUsage;
    }
    // Options that were not given leave the fields of RunOptions at their defaults. Empty text and
    // a maxTime of 0 stand for "not given", but 0 is a valid seed, so the seed goes by the
    // option's count instead.
    if (!image.empty()) o.image = image;
    if (!scenario.empty()) o.scenario = scenario;
    if (maxTime > 0) o.maxTime = maxTime;
    if (seedOption->count()) o.seed = std::stoull(seedText);
    o.plots = !noPlots;
    o.report = !noReport;

    const sim::RunResult r = sim::runFlight(o);
    // The error text, not the exit code, decides whether the summary is left out: a run with a
    // non-zero code and no text still prints its summary and returns that code.
    if (!r.error.empty()) {
        std::fprintf(stderr, "quad-sim: %s\n", r.error.c_str());
        return r.exitCode;
    }
    // The bracket opened here is closed by the "outputs in" line below, with the flight's own
    // figures between them if there are any. The factor is virtual over wall time: 60 s flown in
    // 0.5 s is 120x, and a wall time of 0 prints 0x instead of dividing.
    std::printf("quad-sim: %s after %.3f s virtual (%.2f s wall, %.0fx", r.endReason.c_str(),
                r.virtualSeconds, r.wallSeconds,
                r.wallSeconds > 0 ? r.virtualSeconds / r.wallSeconds : 0.0);
    // The virtual figure is read whenever the wall figure is present, so the two have to be set
    // together.
    if (r.flightWallSeconds && *r.flightWallSeconds > 0)
        std::printf("; flight to the kill switch %.1f s in %.2f s, %.0fx", *r.flightVirtualSeconds,
                    *r.flightWallSeconds, *r.flightVirtualSeconds / *r.flightWallSeconds);
    std::printf("); outputs in %s\n", r.outDir.c_str());
    // Where the pictures are, and what drawing them cost after the run (apart from its own time).
    if (r.plotsWallSeconds)
        std::printf("quad-sim: plots in %s/plots (%.2f s)", r.outDir.c_str(), *r.plotsWallSeconds);
    // Plots and report share one terminal line: the report adds the program's prefix only when no
    // plots came before it, and the last printf ends the line if either was drawn.
    if (r.reportWallSeconds)
        std::printf("%sreport in %s (%.2f s)", r.plotsWallSeconds ? ", " : "quad-sim: ",
                    r.reportPath.c_str(), *r.reportWallSeconds);
    if (r.plotsWallSeconds || r.reportWallSeconds)
        std::printf(": drawn after the run, wall time apart from the run's\n");
    return r.exitCode;
}

}  // namespace
