// The flight runner behind quad-sim.
#include "sim/scenario/runner.h"

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "ground/codec.h"
#include "ground/gs_input.h"
#include "ground/protocol.h"
#include "sim/scenario/sim_peer.h"
#include "ground/summary.h"
#include "sim/board/board.h"
#include "sim/board/ram.h"
#include "sim/image/image_runner.h"
#include "sim/scenario/analysis.h"
#include "sim/scenario/faults.h"
#include "sim/scenario/flight_log.h"
#include "sim/scenario/links.h"
#include "sim/scenario/scenario.h"
#include "sim/world/world.h"

extern "C" int firmware_main(void);
extern char** environ;

namespace sim {

namespace {

using Wall = std::chrono::steady_clock;

namespace fs = std::filesystem;

// What a run writes into its folder; a folder holding any of them holds a run.
constexpr const char* kRunFiles[] = {"summary.json", "console.txt", "truth.csv", "truth.txt",
                                     "flight.tsv"};

// A new folder runs/<date-time>, or runs/<date-time>-2, -3, ... when runs start in the same
// second (two at once, or a script's loop): one run never lands in another's folder.
std::string newDefaultOutDir() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char name[64];
    std::strftime(name, sizeof name, "runs/%Y%m%d-%H%M%S", &tm);
    fs::create_directories("runs");
    for (int n = 1;; ++n) {
        const std::string dir = n == 1 ? std::string(name) : std::string(name) + "-" + std::to_string(n);
        if (fs::create_directory(dir)) return dir;  // false: it exists already
    }
}

// Makes `dir` ready for a run's outputs; an error text when it cannot be used.
std::string prepareOutDir(const std::string& dir, bool force) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir))
        return "cannot create the output folder " + dir + ": " +
               (ec ? ec.message() : std::string("not a folder"));
    for (const char* f : kRunFiles) {
        const fs::path p = fs::path(dir) / f;
        if (!fs::exists(p)) continue;
        if (!force)
            return dir + " already holds a run (" + f +
                   "); give another --out, or --force to replace it";
        // An earlier run's file that this one may not write again must not pass for its own.
        fs::remove(p, ec);
        if (ec) return "cannot remove " + p.string() + ": " + ec.message();
    }
    if (force) fs::remove_all(fs::path(dir) / "plots", ec);
    // Probe: a folder that cannot take a file is found now, not after the flight.
    const fs::path probe = fs::path(dir) / ".quad-sim-probe";
    if (!std::ofstream(probe)) return "cannot write into the output folder " + dir;
    fs::remove(probe, ec);
    return "";
}

double since(Wall::time_point t) {
    return std::chrono::duration<double>(Wall::now() - t).count();
}

// What the flight is doing, for the progress line.
std::string phaseNow(Board& board, const world::World* world, const scenario::SimPeer* peer) {
    if (peer && peer->station().log().started()) {
        const auto& p = peer->station().log().progress();
        char text[64];
        if (p.declared)
            std::snprintf(text, sizeof text, "log dump %zu/%zu rows", p.rows, *p.declared);
        else
            std::snprintf(text, sizeof text, "log dump %zu rows", p.rows);
        return text;
    }
    if (world && world->pilot().killAt()) return "killed";
    const auto& led = board.gpio().ledHistory();
    if (led.empty()) return "start-up / gate";
    const Nanos now = board.clock().now();
    if (now - led.back().at < 120 * kMs && led.size() > 1 && led.back().at > led.front().at) {
        // Changes every 50 ms: automatic flight.
        if (led.size() >= 3 && led[led.size() - 1].at - led[led.size() - 2].at < 80 * kMs)
            return "automatic";
    }
    if (!board.gpio().ledOn()) return "start-up / gate";
    if (world) return world->body().onGround() ? "manual, on the ground" : "manual, airborne";
    return "loop";
}

// A command of the scenario as the station sends it; throws std::invalid_argument for an unknown
// command or a value that does not fit it.
ground::Packet commandPacket(const scenario::GroundCommand& c) {
    // The checks quad-gs applies to a typed command: the in-process station sends nothing that
    // quad-gs would refuse.
    const ground::ParsedInput in = ground::checkedCommand(
        c.command, c.value, c.text ? std::optional<std::string_view>(*c.text) : std::nullopt);
    if (!in.ok()) throw std::invalid_argument("ground_station.command at " + std::to_string(c.at) +
                                              " s: " + in.error);
    return ground::Packet{in.command->info.kind, static_cast<std::uint16_t>(c.id),
                          in.command->payload};
}

double monotonicNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// The plotting tool: one interpreter that draws the PNGs and report.html. It is started with the
// flight, so that it has loaded its libraries (half a second) by the time the flight's files are
// written, and waits on its standard input for the line "go"; end of input instead makes it exit
// drawing nothing. Started with an argument vector, no shell, since the run folder's name comes
// from the user. Its output goes beside the progress on standard error, or nowhere.
class PlotTool {
public:
    PlotTool(const std::vector<std::string>& argv, bool quiet) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            if (!quiet) std::fprintf(stderr, "quad-sim: cannot start the plots: %s\n", std::strerror(errno));
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
        if (quiet) {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        } else {
            posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const int err = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[0]);
        if (err != 0) {
            pid_ = -1;
            close(fds[1]);
            if (!quiet) std::fprintf(stderr, "quad-sim: cannot start %s: %s\n", args[0], std::strerror(err));
            return;
        }
        go_ = fds[1];
    }
    PlotTool(const PlotTool&) = delete;
    PlotTool& operator=(const PlotTool&) = delete;
    // A run that ends before its files are written (a link it could not open): the tool is
    // stopped, drawing nothing.
    ~PlotTool() {
        if (go_ >= 0) close(go_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            reap();
        }
    }
    bool started() const { return pid_ > 0; }

    // The flight's files are written: the tool may read them. Returns when it was told, s on
    // CLOCK_MONOTONIC (the clock the tool's own times are on).
    double go() {
        const double at = monotonicNow();
        // A tool that has died already must not end this process with SIGPIPE.
        sigset_t pipeSignal, old;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
        if (write(go_, "go\n", 3) < 0 && errno == EPIPE) {
            const timespec zero{};
            sigtimedwait(&pipeSignal, nullptr, &zero);
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        close(go_);
        go_ = -1;
        return at;
    }
    // Waits for the tool's end; whether it drew everything.
    bool wait() { return reap(); }

private:
    bool reap() {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    pid_t pid_ = -1;
    int go_ = -1;
};

// What of the scenario an external ground station must do itself; empty when nothing.
std::string externalStationNotice(const scenario::Scenario& sc) {
    const auto& g = sc.ground;
    if (g.commands.empty() && g.scriptEntries.empty()) return {};
    std::string text = "quad-sim: with --uart0 tcp the scenario's ground station is the external one: ";
    if (!g.commands.empty()) {
        text += "its " + std::to_string(g.commands.size()) + " ground command" +
                (g.commands.size() == 1 ? "" : "s") + " (";
        for (std::size_t i = 0; i < g.commands.size() && i < 4; ++i) {
            char at[32];
            std::snprintf(at, sizeof at, "%g", g.commands[i].at);
            text += (i ? ", " : "") + g.commands[i].command + " at " + at + " s";
        }
        text += g.commands.size() > 4 ? ", ...) " : ") ";
    }
    if (!g.scriptEntries.empty())
        text += std::string(g.commands.empty() ? "" : "and ") + "its script " + g.script + " ";
    text += "are NOT sent by quad-sim; send them from the ground station (quad-gs --script FILE, "
            "times from the gate's opening";
    if (!g.commands.empty()) text += "; the scenario's command times count from power-up";
    text += ")\n";
    return text;
}

}  // namespace

RunResult runFlight(const RunOptions& options) {
    RunResult result;
    result.outDir = options.outDir;

    // The scenario and the links first: a mistake there ends the run before anything starts.
    std::optional<scenario::Scenario> sc;
    std::optional<scenario::Endpoint> tcp, udp;
    std::optional<image::ElfFile> elf;
    try {
        if (options.image) elf = image::ElfFile::load(*options.image);
        if (options.scenario) sc = scenario::loadScenario(*options.scenario);
        if (options.uart0 != "internal") tcp = scenario::parseEndpoint(options.uart0, "tcp");
        if (!options.mocapOut.empty()) udp = scenario::parseEndpoint(options.mocapOut, "udp");
        if (udp && !sc)
            throw std::invalid_argument("--mocap-out needs a scenario (a world to capture)");
        if (sc && tcp == std::nullopt) {
            for (const auto& c : sc->ground.commands) (void)commandPacket(c);  // names and values
        }
    } catch (const std::exception& e) {
        result.exitCode = kExitUsage;
        result.error = e.what();
        result.endReason = "bad input";
        return result;
    }
    try {
        if (result.outDir.empty()) result.outDir = newDefaultOutDir();
        result.error = prepareOutDir(result.outDir, options.force);
    } catch (const fs::filesystem_error& e) {
        result.error = e.what();
    }
    if (!result.error.empty()) {
        result.exitCode = kExitUsage;
        result.endReason = "bad input";
        return result;
    }
    const std::uint64_t seed = options.seed.value_or(sc && sc->seed ? *sc->seed : 1);

    // The plots and the report: their interpreter starts now and loads its libraries while the
    // flight runs; it reads the run once its files are written.
    const std::string plotTimes = result.outDir + "/plots/.times.json";
    std::unique_ptr<PlotTool> plotTool;
    if (options.plots && sc && std::filesystem::exists("/usr/bin/python3")) {
        std::vector<std::string> argv = {"/usr/bin/python3",
                                         std::string(QUAD_SOURCE_DIR) + "/tools/plot_flight.py",
                                         "--wait", "--timings", plotTimes};
        if (options.report) argv.insert(argv.end(), {"--report", result.outDir + "/report.html"});
        argv.push_back(result.outDir);
        std::filesystem::create_directories(result.outDir + "/plots");
        plotTool = std::make_unique<PlotTool>(argv, options.quiet);
        if (!plotTool->started()) plotTool.reset();
    }

    Board::Options boardOptions;
    boardOptions.clockSkipping = !options.noSkip;
    Board board(boardOptions);
    board.bootEnvironment();
    board.setSafeReceiver();
    if (options.console) board.console().setEcho(stdout);
    Clock& clock = board.clock();

    std::unique_ptr<world::World> world;
    if (sc) {
        world = std::make_unique<world::World>(board, sc->world, seed);
        world->start();
        // Its text is formatted while the flight goes on; the file is written after the run.
        world->streamTruthCsv(result.outDir + "/truth.csv");
    }

    const double endTime = options.maxTime.value_or(sc ? sc->endTime : 60.0);
    clock.schedule(static_cast<Nanos>(endTime * 1e9), [] { throw StopRun{"end time"}; });

    // The ground station: in process, or an external one over TCP.
    std::unique_ptr<scenario::SimPeer> groundStation;
    std::unique_ptr<scenario::TcpUartBridge> bridge;
    if (!tcp) {
        scenario::SimPeer::Options peerOptions;
        if (sc)
            peerOptions.station.updatePeriod =
                static_cast<ground::Time>(1e9 / sc->ground.updateRate);
        groundStation = std::make_unique<scenario::SimPeer>(board, peerOptions);
        groundStation->station().log().saveTo(result.outDir + "/flight.tsv");
        if (world) {
            const Nanos stale = static_cast<Nanos>(sc->ground.staleAfter * 1e9);
            groundStation->station().setPoseSource(
                [&world, &clock, stale](ground::Time) -> std::optional<ground::Pose> {
                    const auto& s = world->mocap().latest();
                    if (!s || clock.now() - s->availableAt > stale) return std::nullopt;
                    ground::Pose p;
                    p.x = static_cast<float>(s->x);
                    p.y = static_cast<float>(s->y);
                    p.alt = static_cast<float>(s->alt);
                    p.roll = static_cast<float>(s->roll);
                    p.pitch = static_cast<float>(s->pitch);
                    p.yaw = static_cast<float>(s->yaw);
                    return p;
                });
            for (const auto& c : sc->ground.commands)
                groundStation->station().scheduleCommand(static_cast<ground::Time>(c.at * 1e9),
                                                         commandPacket(c));
            // The script's lines as quad-gs sends them: timed from the gate, ids from 50001.
            std::uint16_t id = ground::kFirstCommandId;
            for (const ground::ScriptEntry& e : sc->ground.scriptEntries)
                groundStation->scheduleAfterGate(
                    e.after, ground::Packet{e.command.info.kind, id++, e.command.payload});
        }
        groundStation->poke();
    } else {
        if (sc) std::fputs(externalStationNotice(*sc).c_str(), stderr);
        try {
            bridge = std::make_unique<scenario::TcpUartBridge>(board, *tcp, !options.quiet);
        } catch (const std::invalid_argument& e) {
            result.exitCode = kExitUsage;
            result.error = e.what();
        } catch (const std::exception& e) {
            result.exitCode = kExitSystem;
            result.error = e.what();
        }
        if (!bridge) {
            result.endReason = "link not opened";
            return result;
        }
        if (!options.quiet)
            std::fprintf(stderr, "quad-sim: waiting for a ground station on tcp:%s:%u\n",
                         tcp->host.c_str(), bridge->port());
        bridge->waitForClient();
    }
    // After the peer: the line's faults sit between the UART and whichever peer is attached.
    std::unique_ptr<scenario::FaultInjector> faults;
    if (sc) faults = std::make_unique<scenario::FaultInjector>(board, sc->faults, seed);
    std::unique_ptr<scenario::MocapUdpSender> mocapOut;
    try {
        if (udp) mocapOut = std::make_unique<scenario::MocapUdpSender>(world->mocap(), *udp);
    } catch (const std::exception& e) {
        result.exitCode = dynamic_cast<const std::invalid_argument*>(&e) ? kExitUsage : kExitSystem;
        result.error = e.what();
        result.endReason = "link not opened";
        return result;
    }
    std::unique_ptr<scenario::RealtimePacer> pacer;
    if (options.realtime || bridge) {
        scenario::TcpUartBridge* b = bridge.get();
        pacer = std::make_unique<scenario::RealtimePacer>(clock, [b] {
            if (b) b->poll();
        });
    }

    // The host firmware's statics are its board's RAM: in place before power-up (sim/board/ram.h).
    if (!elf) mapInStaticStorage();
    const bool progress = !options.quiet && isatty(STDERR_FILENO) && !options.console;
    const auto wallStart = Wall::now();
    if (progress) {
        clock.every(kSec, kSec, [&] {
            std::fprintf(stderr, "\r  %6.1f / %.0f s  %-28s", clock.now() / 1e9, endTime,
                         phaseNow(board, world.get(), groundStation.get()).c_str());
            std::fflush(stderr);
        });
    }
    // The flight's own speed: power-up to the kill switch.
    if (world) {
        for (const auto& a : sc->world.pilot) {
            if (a.kind != world::PilotAction::Kind::Kill) continue;
            clock.schedule(static_cast<Nanos>(a.at * 1e9), [&result, wallStart, &clock] {
                if (result.flightWallSeconds) return;
                result.flightWallSeconds = since(wallStart);
                result.flightVirtualSeconds = clock.now() / 1e9;
            });
        }
    }

    std::optional<image::ImageOutcome> imageOutcome;
    if (elf) {
        image::ImageOptions imageOptions;
        imageOptions.path = *options.image;
        imageOptions.loopWithin = options.loopWithin;
        try {
            image::ImageRunner runner(board, *elf, imageOptions);
            imageOutcome = runner.run();
        } catch (const std::exception& e) {
            imageOutcome = image::ImageOutcome{};
            imageOutcome->endReason = std::string("image error: ") + e.what();
            imageOutcome->exitCode = 1;
            imageOutcome->report = e.what();
        }
        result.firmwareResult = imageOutcome->exitStatus;
        result.endReason = imageOutcome->endReason;
        result.exitCode = imageOutcome->exitCode;
        if (!imageOutcome->report.empty())
            std::fprintf(stderr, "quad-sim: %s\n", imageOutcome->report.c_str());
    } else try {
        result.firmwareResult = firmware_main();
        result.endReason = "firmware returned";
        result.exitCode = *result.firmwareResult == 0 ? 0 : 1;
        // On the board the exit after main spins for ever while the UARTs send what their FIFOs
        // still hold; give the line that time.
        try {
            board.clock().advance(100 * kMs);
        } catch (const StopRun&) {
        }
    } catch (const StopRun& stop) {
        result.endReason = stop.reason;
        result.exitCode = stop.reason == "end time" ? 0 : 1;
    }
    if (progress) std::fprintf(stderr, "\r%60s\r", "");
    result.wallSeconds = since(wallStart);
    result.virtualSeconds = clock.now() / 1e9;
    if (world) result.worldWallSeconds = world->wallSeconds();

    // Outputs. truth.csv's last rows and its write go on beside the flight log's reading and the
    // analysis; the summary waits for it.
    if (world) world->closeTruthCsv();
    world::writeWholeFile(result.outDir + "/console.txt", board.console().text());
    if (groundStation) groundStation->finish();

    scenario::FlightFacts facts;
    facts.scenario = sc ? &*sc : nullptr;
    facts.world = world.get();
    facts.station = groundStation ? &groundStation->station() : nullptr;
    facts.led = &board.gpio().ledHistory();
    for (int m = 0; m < 4; ++m) facts.motorPulses.push_back(&board.pwmOut(m).history());
    if (groundStation && groundStation->station().log().started())
        facts.log = scenario::parseFlightLog(groundStation->station().log().text());
    facts.console = board.console().text();
    facts.endTime = result.virtualSeconds;

    nlohmann::json summary;
    summary["scenario"] = sc ? nlohmann::json{{"name", sc->name},
                                              {"file", sc->file},
                                              {"description", sc->description}}
                             : nlohmann::json(nullptr);
    summary["end_reason"] = result.endReason;
    summary["firmware_result"] =
        result.firmwareResult ? nlohmann::json(*result.firmwareResult) : nlohmann::json(nullptr);
    summary["seed"] = seed;
    summary["clock_skipping"] = !options.noSkip;
    summary["realtime"] = static_cast<bool>(pacer);
    summary["time"] = {
        {"virtual_s", result.virtualSeconds},
        {"wall_s", result.wallSeconds},
        {"virtual_per_wall",
         result.wallSeconds > 0 ? result.virtualSeconds / result.wallSeconds : 0.0},
        {"flight_virtual_s",
         result.flightVirtualSeconds ? nlohmann::json(*result.flightVirtualSeconds) : nullptr},
        {"flight_wall_s",
         result.flightWallSeconds ? nlohmann::json(*result.flightWallSeconds) : nullptr},
        {"flight_virtual_per_wall",
         result.flightWallSeconds && *result.flightWallSeconds > 0
             ? nlohmann::json(*result.flightVirtualSeconds / *result.flightWallSeconds)
             : nullptr},
        {"world_wall_s", result.worldWallSeconds},
        {"waited_for_wall_clock_s", pacer ? pacer->waitedSeconds() : 0.0}};
    // Legacy flat figures, kept for scripts that read them.
    summary["virtual_seconds"] = result.virtualSeconds;
    summary["wall_seconds"] = result.wallSeconds;
    summary["bus"] = {{"reads", board.bus().reads()},
                      {"writes", board.bus().writes()},
                      {"unmapped", board.bus().unmappedAccesses()}};
    {
        const Bus::SkipStats& k = board.bus().skipStats();
        summary["clock_skip"] = {{"counter_jumps", k.counterJumps},
                                 {"change_jumps", k.changeJumps},
                                 {"polls_skipped", k.pollsSkipped},
                                 {"overshoots", k.overshoots}};
    }
    summary["clock_events"] = clock.eventsRun();
    summary["heap"] = {{"allocations", board.heap().allocations()},
                       {"live_blocks", board.heap().liveBlocks()}};
    if (imageOutcome) summary["image"] = imageOutcome->figures;
    summary["ground_station"] =
        groundStation ? ground::summarize(groundStation->station()) : nlohmann::json(nullptr);
    if (bridge)
        summary["tcp"] = {{"clients", bridge->clients()},
                          {"bytes_in", bridge->bytesIn()},
                          {"bytes_out", bridge->bytesOut()}};
    if (faults) summary["faults"] = faults->summary();
    if (mocapOut) summary["mocap_out"] = {{"datagrams", mocapOut->sent()}};
    if (world) {
        summary["mocap"] = {{"captured", world->mocap().captured()},
                            {"dropped", world->mocap().dropped()}};
        nlohmann::json pilot = nlohmann::json::array();
        for (const auto& e : world->pilot().events())
            pilot.push_back({{"t", e.at / 1e9}, {"what", e.what}});
        summary["pilot"] = pilot;
    }
    const nlohmann::json analysis = scenario::analyse(facts);
    for (const auto& [k, v] : analysis.items()) summary[k] = v;
    if (facts.log)
        summary["log"] = {
            {"rows", facts.log->rows.size()},
            {"declared_rows",
             facts.log->declaredRows ? nlohmann::json(*facts.log->declaredRows) : nullptr},
            {"columns", facts.log->header.size()}};
    if (world) world->waitTruthCsv();
    world::writeWholeFile(result.outDir + "/summary.json", summary.dump(2) + "\n");

    // The plots and the report, timed apart from the flight: from their go to each part's end.
    if (plotTool) {
        const double goAt = plotTool->go();
        const bool toolOk = plotTool->wait();
        const double exitAt = monotonicNow();
        plotTool.reset();
        if (!toolOk && !options.quiet)
            std::fprintf(stderr, "quad-sim: plotting failed (see above)\n");
        // Each part's end on the monotonic clock, which is steady_clock's here.
        std::ifstream in(plotTimes);
        const nlohmann::json parts = nlohmann::json::parse(in, nullptr, false);
        std::filesystem::remove(plotTimes);
        std::optional<double> plotsEnd, reportEnd;
        if (parts.is_object() && parts.contains("ends") && parts["ends"].is_object()) {
            for (const auto& [name, end] : parts["ends"].items()) {
                if (!end.is_number()) continue;
                const double at = end.get<double>() - goAt;
                if (name == "report")
                    reportEnd = at;
                else
                    plotsEnd = std::max(plotsEnd.value_or(0.0), at);
            }
        }
        result.plotsWallSeconds = plotsEnd;
        if (options.report && toolOk && reportEnd) {
            result.reportWallSeconds = reportEnd;
            result.reportPath = result.outDir + "/report.html";
        }
        auto orNull = [](const std::optional<double>& v) {
            return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
        };
        summary["time"]["plots_wall_s"] = orNull(result.plotsWallSeconds);
        summary["time"]["report_wall_s"] = orNull(result.reportWallSeconds);
        summary["time"]["plotting_process_wall_s"] = exitAt - goAt;
        world::writeWholeFile(result.outDir + "/summary.json", summary.dump(2) + "\n");
    }
    if (!options.quiet) std::fprintf(stderr, "%s", scenario::briefing(summary).c_str());
    return result;
}

}  // namespace sim
