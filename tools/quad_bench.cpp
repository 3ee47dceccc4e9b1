// quad-bench: how fast the simulator flies the default mission, in virtual seconds per wall
// second, for the flight (power-up to the kill switch) and for the whole run with the log dump,
// and where the wall time goes.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "sim/scenario/runner.h"

int main(int argc, char** argv) {
    CLI::App app{"quad-bench: speed of the simulator on one mission"};
    std::string scenario = std::string(QUAD_SOURCE_DIR) + "/scenarios/default.toml";
    std::string out = (std::filesystem::temp_directory_path() / "quad-bench").string();
    bool noSkip = false;
    app.add_option("--scenario", scenario, "scenario to fly (default: the default mission)")
        ->check(CLI::ExistingFile);
    app.add_option("--out", out, "folder for the run's outputs");
    app.add_flag("--no-skip", noSkip, "clock skipping off");
    std::string image;
    app.add_option("--image", image,
                   "also fly this board image on the emulated CPU and report its speed beside")
        ->check(CLI::ExistingFile);
    CLI11_PARSE(app, argc, argv);

    sim::RunOptions o;
    o.scenario = scenario;
    o.outDir = out;
    // The bench's own folder is replaced by every measurement; a folder given by hand is not.
    o.force = app.count("--out") == 0;
    o.quiet = true;
    o.plots = false;
    o.noSkip = noSkip;
    const sim::RunResult r = sim::runFlight(o);
    if (!r.error.empty()) {
        std::fprintf(stderr, "quad-bench: %s\n", r.error.c_str());
        return r.exitCode;
    }
    nlohmann::json s;
    std::ifstream(out + "/summary.json") >> s;

    std::printf("quad-bench: %s (%s), clock skipping %s, one core\n", scenario.c_str(),
                r.endReason.c_str(), noSkip ? "off" : "on");
    if (r.flightWallSeconds && *r.flightWallSeconds > 0) {
        const double speed = *r.flightVirtualSeconds / *r.flightWallSeconds;
        std::printf(
            "  flight (power-up to kill switch): %8.2f s virtual in %7.3f s wall = %7.0f virtual s "
            "per wall s"
            " (goal 1000: %s)\n",
            *r.flightVirtualSeconds, *r.flightWallSeconds, speed,
            speed >= 1000 ? "met" : "not met");
        std::printf(
            "    goal 1000: the flight, without plots, at 1000 virtual s or more per wall s on one "
            "core: a %.0f s flight in %.0f ms\n",
            *r.flightVirtualSeconds, *r.flightVirtualSeconds);
    } else {
        std::printf("  flight: the scenario has no kill switch\n");
    }
    std::printf(
        "  whole run (with the log dump):    %8.2f s virtual in %7.3f s wall = %7.0f virtual s per "
        "wall s\n",
        r.virtualSeconds, r.wallSeconds,
        r.wallSeconds > 0 ? r.virtualSeconds / r.wallSeconds : 0.0);
    const double bus = s["bus"]["reads"].get<double>() + s["bus"]["writes"].get<double>();
    const double events = s["clock_events"].get<double>();
    std::printf(
        "  where the wall time goes: world models %.3f s (%.0f%%), firmware, board and ground "
        "station %.3f s\n",
        r.worldWallSeconds, r.wallSeconds > 0 ? 100 * r.worldWallSeconds / r.wallSeconds : 0.0,
        r.wallSeconds - r.worldWallSeconds);
    std::printf(
        "  register accesses %.3g (%.0f per virtual s, %.1f ns of wall time each at most),"
        " clock events %.3g (%.0f per virtual s)\n",
        bus, bus / r.virtualSeconds, 1e9 * (r.wallSeconds - r.worldWallSeconds) / bus, events,
        events / r.virtualSeconds);
    std::printf("  outputs in %s\n", out.c_str());
    if (image.empty()) return r.exitCode;

    // The same mission on the board image: one board per process at a time, and the image run
    // uses none of the host firmware's statics, so it may follow in this process.
    sim::RunOptions io = o;
    io.image = image;
    io.outDir = out + "/image";
    const sim::RunResult ir = sim::runFlight(io);
    nlohmann::json is;
    std::ifstream(io.outDir + "/summary.json") >> is;
    std::printf("quad-bench: the board image %s (%s) on the emulated Cortex-A9\n", image.c_str(),
                ir.endReason.c_str());
    if (ir.flightWallSeconds && *ir.flightWallSeconds > 0)
        std::printf("  flight (power-up to kill switch): %8.2f s virtual in %7.3f s wall = %7.1f virtual s "
                    "per wall s (host %.0f)\n",
                    *ir.flightVirtualSeconds, *ir.flightWallSeconds,
                    *ir.flightVirtualSeconds / *ir.flightWallSeconds,
                    r.flightWallSeconds ? *r.flightVirtualSeconds / *r.flightWallSeconds : 0.0);
    std::printf("  whole run (with the log dump):    %8.2f s virtual in %7.3f s wall = %7.1f virtual s "
                "per wall s (host %.0f)\n",
                ir.virtualSeconds, ir.wallSeconds,
                ir.wallSeconds > 0 ? ir.virtualSeconds / ir.wallSeconds : 0.0,
                r.wallSeconds > 0 ? r.virtualSeconds / r.wallSeconds : 0.0);
    if (is.contains("image")) {
        const auto& f = is["image"];
        std::printf("  %.3g instructions emulated, %.1f million per wall s; busy part of an iteration "
                    "%s instructions (median)\n",
                    f["instructions"].get<double>(),
                    f["speed"]["million_instructions_per_wall_s"].get<double>(),
                    f["per_iteration"]["busy_instructions"].is_object()
                        ? std::to_string(f["per_iteration"]["busy_instructions"]["median"].get<long>()).c_str()
                        : "-");
    }
    std::printf("  outputs in %s\n", io.outDir.c_str());
    return r.exitCode != 0 ? r.exitCode : ir.exitCode;
}
