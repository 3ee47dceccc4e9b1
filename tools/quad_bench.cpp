// quad-bench: how fast the simulator flies a mission (the default one unless told otherwise), in
// virtual seconds per wall second, with clock skipping and without it, whether skipping changed
// any loop period the firmware logged, and what a whole `./quad fly` costs.
//
// Each flight runs in a child process of its own (the firmware's statics are those of one
// power-up), which sends back the loop periods the firmware logged, bit for bit. The end-to-end
// figures time quad-sim as a process, from its start to its exit, as `./quad fly` runs it after
// the build.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "log_data.h"
#include "sim/scenario/runner.h"

// POSIX has no header declare this, so the program must; timeProcess passes it on so that quad-sim
// sees the same environment as the bench.
extern char** environ;

namespace {

// ok starts false and is set only after a zero exit status and a parsed summary, so every early
// return of fly reads as a failure. periods may hold values even then, as they arrive before the
// exit status is known.
struct Flight {
    bool ok = false;
    nlohmann::json summary;
    std::vector<float> periods;  // every logged loop period, in log order
};

// Flies the scenario in a child process; the child's summary.json and its logged periods.
Flight fly(const std::string& scenario, const std::string& out, bool noSkip) {
    // The child's memory is a copy, so the log it fills is invisible to the parent; periods come
    // back as raw floats through the pipe and the summary through the output folder.
    Flight f;
    int fds[2];
    if (pipe(fds) != 0) return f;
    const pid_t pid = fork();
    if (pid < 0) return f;
    if (pid == 0) {
        // Each side closes the end it does not use. The parent's read loop ends only once no
        // process holds the write end, so without its own close at the start of its part it would
        // wait forever.
        close(fds[0]);
        sim::RunOptions o;
        o.scenario = scenario;
        o.outDir = out;
        o.force = true;  // the bench's own folders are replaced by every measurement
        o.quiet = true;
        o.plots = false;
        o.noSkip = noSkip;
        const sim::RunResult r = sim::runFlight(o);
        for (int i = 0; i < arrayIndex; ++i) {
            const float p = logArray[i].time_slice;
            if (write(fds[1], &p, sizeof p) != sizeof p) break;
        }
        close(fds[1]);
        // _exit skips the exit handlers and the flush of stdio buffers copied from the parent.
        // Only exit code 2 is passed on as a failure; after any other code the parent goes on to
        // read the summary.
        _exit(r.exitCode == 2 ? 2 : 0);
    }
    close(fds[1]);
    // The pipe is drained before waitpid. It holds a limited amount, so with the order reversed a
    // long log would block the child in write while the parent waited for its exit.
    float p;
    while (read(fds[0], &p, sizeof p) == sizeof p) f.periods.push_back(p);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal has no exit status, hence the WIFEXITED test first.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return f;
    std::ifstream in(out + "/summary.json");
    if (!in) return f;
    in >> f.summary;
    f.ok = true;
    return f;
}

// Wall seconds of one quad-sim process from its start to its exit, or nothing if it failed.
std::optional<double> timeProcess(const std::vector<std::string>& args) {
    // The pointers borrow the strings in args, which outlive the call. The array must end in a
    // null pointer, and argv[0] must be a path, since posix_spawn does not search PATH.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both output streams go to /dev/null, so the child's messages neither mix with the bench's
    // figures nor cost terminal time.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The clock starts before the spawn and stops after waitpid, so process creation and teardown
    // are counted.
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::nullopt;
    int status = 0;
    waitpid(pid, &status, 0);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return wall;
}

// A null or other non-number counts as 0, which the divisions below test for.
double num(const nlohmann::json& j) { return j.is_number() ? j.get<double>() : 0.0; }

// Formats one pair of times from a summary's "time" object, or "n/a" when the wall time is not
// positive. For example, 120 virtual s in 0.1 wall s ends in 1200x.
std::string ratio(const nlohmann::json& t, const char* virt, const char* wall) {
    const double v = num(t[virt]), w = num(t[wall]);
    char b[96];
    if (w <= 0) return "n/a";
    std::snprintf(b, sizeof b, "%8.2f s virtual in %7.3f s wall = %7.0fx", v, w, v / w);
    return b;
}

}  // namespace

// Runs the skipping flight, then the optional reference flight, the two timed processes and the
// optional image flight. Returns 1 if a host flight fails or an overshoot is reported; differing
// periods and a failed quad-sim process affect only what is printed.
int main(int argc, char** argv) {
    CLI::App app{"quad-bench: speed of the simulator on one mission, with and without skipping"};
    std::string scenario = std::string(QUAD_SOURCE_DIR) + "/scenarios/default.toml";
    std::string out = (std::filesystem::temp_directory_path() / "quad-bench").string();
    bool skipOnly = false;
    app.add_option("--scenario", scenario, "scenario to fly (default: the default mission)")
        ->check(CLI::ExistingFile);
    app.add_option("--out", out, "folder for the runs' outputs");
    app.add_flag("--skip-only", skipOnly,
                 "fly only with clock skipping (no --no-skip reference, no period comparison)");
    std::string image;
    app.add_option("--image", image,
                   "also fly this board image on the emulated CPU and report its speed beside")
        ->check(CLI::ExistingFile);
    // The macro returns from main itself on a bad option or after --help.
    CLI11_PARSE(app, argc, argv);

    std::printf("quad-bench: %s, one core\n", scenario.c_str());
    // Flushed before fly forks, or the child would inherit the unwritten text in its copy of the
    // buffer and could print it again.
    std::fflush(stdout);
    const Flight skip = fly(scenario, out + "/skip", false);
    if (!skip.ok) {
        std::fprintf(stderr, "quad-bench: the flight with clock skipping failed (see %s/skip)\n",
                     out.c_str());
        return 1;
    }
    // Stays empty with --skip-only, which also turns off the comparison further down.
    std::optional<Flight> plain;
    if (!skipOnly) {
        std::printf("  (flying it again without skipping, which takes a while)\n");
        std::fflush(stdout);
        plain = fly(scenario, out + "/no-skip", true);
        if (!plain->ok) {
            std::fprintf(stderr, "quad-bench: the flight without skipping failed (see %s/no-skip)\n",
                         out.c_str());
            return 1;
        }
    }

    const nlohmann::json& t = skip.summary["time"];
    std::printf("  with clock skipping (%s)\n", skip.summary["end_reason"].get<std::string>().c_str());
    std::printf("    flight (power-up to kill switch): %s  (goal 1000x: %s)\n",
                ratio(t, "flight_virtual_s", "flight_wall_s").c_str(),
                num(t["flight_wall_s"]) > 0 &&
                        num(t["flight_virtual_s"]) / num(t["flight_wall_s"]) >= 1000
                    ? "met"
                    : "not met");
    // The same number is printed twice because at 1000x a flight of N virtual seconds takes N
    // milliseconds: 90 s in 90 ms.
    std::printf(
        "      goal 1000: the flight, without plots, at 1000 virtual s or more per wall s on one "
        "core: a %.0f s flight in %.0f ms\n",
        num(t["flight_virtual_s"]), num(t["flight_virtual_s"]));
    std::printf("    whole run (with the log dump):    %s\n",
                ratio(t, "virtual_s", "wall_s").c_str());
    // The second share is the remainder, not a measurement: with 0.2 s of wall time and 0.05 s in
    // the world models it prints 25% and 0.150 s.
    const double world = num(t["world_wall_s"]), wall = num(t["wall_s"]);
    std::printf("    of which world models about %.3f s (%.0f%%), firmware, board and station %.3f s\n",
                world, wall > 0 ? 100 * world / wall : 0.0, wall - world);
    const nlohmann::json& k = skip.summary["clock_skip"];
    std::printf("    register accesses %.3g, clock events %.3g, polls skipped %.3g\n",
                num(skip.summary["bus"]["reads"]) + num(skip.summary["bus"]["writes"]),
                num(skip.summary["clock_events"]), num(k["polls_skipped"]));
    std::printf("    overshoots (waits that may have ended late): %.0f (must be 0)\n",
                num(k["overshoots"]));

    if (plain) {
        const nlohmann::json& u = plain->summary["time"];
        std::printf("  without clock skipping (--no-skip)\n");
        std::printf("    flight (power-up to kill switch): %s\n",
                    ratio(u, "flight_virtual_s", "flight_wall_s").c_str());
        std::printf("    whole run (with the log dump):    %s\n",
                    ratio(u, "virtual_s", "wall_s").c_str());
        // Compared by bits, since == would take 0.0 and -0.0 as equal and a NaN as different from
        // itself.
        std::size_t differ = 0;
        const std::size_t n = std::min(skip.periods.size(), plain->periods.size());
        for (std::size_t i = 0; i < n; ++i) {
            if (std::memcmp(&skip.periods[i], &plain->periods[i], sizeof(float)) != 0) ++differ;
        }
        // Periods that only the longer log has count as differing. With 1000 against 998 entries
        // and one mismatch among the first 998, the total is 1 + 2 = 3.
        differ += std::max(skip.periods.size(), plain->periods.size()) - n;
        std::printf("  logged loop periods: %zu with skipping, %zu without; %zu differ (must be 0)\n",
                    skip.periods.size(), plain->periods.size(), differ);
    }

    // quad-sim as a process: as `./quad fly` runs it after the build (plots and report drawn), and
    // without them.
    const std::string sim = std::string(QUAD_BINARY_DIR) + "/sim/quad-sim";
    // Both runs get a folder of their own under out, apart from those of the forked flights, so no
    // summary overwrites another.
    const auto bare = timeProcess({sim, "--scenario", scenario, "--out", out + "/process",
                                   "--quiet", "--no-plots", "--no-report", "--force"});
    const auto full = timeProcess({sim, "--scenario", scenario, "--out", out + "/fly", "--quiet", "--force"});
    if (bare) {
        std::printf("  quad-sim, whole run without plots or report, end to end: %.3f s wall\n",
                    *bare);
    }
    // The summary is read only after a successful run; it splits the end-to-end time into plots,
    // report and the run itself.
    if (full) {
        nlohmann::json s;
        std::ifstream(out + "/fly/summary.json") >> s;
        std::printf(
            "  ./quad fly (quad-sim with plots and report), end to end: %.3f s wall;\n"
            "    of which the plots %.3f s and the report %.3f s (the run itself %.3f s)\n",
            *full, num(s["time"]["plots_wall_s"]), num(s["time"]["report_wall_s"]),
            num(s["time"]["wall_s"]));
    }
    std::printf("  outputs in %s\n", out.c_str());
    const bool sound = num(k["overshoots"]) == 0;
    if (image.empty()) return sound ? 0 : 1;

    // The same mission on the board image. This process has run no firmware of its own (the host
    // flights ran in children), and the image run uses none of the host firmware's statics.
    sim::RunOptions io;
    // The local string named sim does not get in the way of sim::RunOptions, as a name before ::
    // is looked up only among namespaces, types and templates.
    io.scenario = scenario;
    io.quiet = true;
    io.plots = false;
    io.image = image;
    io.outDir = out + "/image";
    io.force = true;
    // Called directly rather than through fly, so the end reason and the unreduced exit code are
    // at hand; the logged periods are not compared here.
    const sim::RunResult ir = sim::runFlight(io);
    nlohmann::json is;
    std::ifstream(io.outDir + "/summary.json") >> is;
    std::printf("quad-bench: the board image %s (%s) on the emulated Cortex-A9\n", image.c_str(),
                ir.endReason.c_str());
    const nlohmann::json& it = is["time"];
    // The host figure in brackets comes from the skipping flight, so both speeds are for the same
    // scenario.
    std::printf("  flight (power-up to kill switch): %s (host %.0fx)\n",
                ratio(it, "flight_virtual_s", "flight_wall_s").c_str(),
                num(t["flight_wall_s"]) > 0 ? num(t["flight_virtual_s"]) / num(t["flight_wall_s"])
                                            : 0.0);
    std::printf("  whole run (with the log dump):    %s (host %.0fx)\n",
                ratio(it, "virtual_s", "wall_s").c_str(),
                num(t["wall_s"]) > 0 ? num(t["virtual_s"]) / num(t["wall_s"]) : 0.0);
    std::printf("  overshoots: %.0f (must be 0)\n", num(is["clock_skip"]["overshoots"]));
    if (is.contains("image")) {
        const auto& f = is["image"];
        // The median is printed only when busy_instructions is an object, else "-". The temporary
        // string behind c_str() lives until the whole printf call has finished.
        std::printf("  %.3g instructions emulated, %.1f million per wall s; busy part of an iteration "
                    "%s instructions (median)\n",
                    f["instructions"].get<double>(),
                    f["speed"]["million_instructions_per_wall_s"].get<double>(),
                    f["per_iteration"]["busy_instructions"].is_object()
                        ? std::to_string(f["per_iteration"]["busy_instructions"]["median"].get<long>()).c_str()
                        : "-");
    }
    std::printf("  outputs in %s\n", io.outDir.c_str());
    const bool imageSound = num(is["clock_skip"]["overshoots"]) == 0;
    // Stricter than for the host flights: any nonzero exit code of the image run fails the bench,
    // not just 2.
    return sound && imageSound && ir.exitCode == 0 ? 0 : 1;
}
