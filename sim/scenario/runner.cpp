// The flight runner behind quad-sim.
#include "sim/scenario/runner.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "ground/sim_peer.h"
#include "ground/summary.h"
#include "sim/board/board.h"

extern "C" int firmware_main(void);

namespace sim {

namespace {

std::string defaultOutDir() {
    std::time_t t = std::time(nullptr);
    char name[64];
    std::strftime(name, sizeof name, "runs/%Y%m%d-%H%M%S", std::localtime(&t));
    return name;
}

}  // namespace

RunResult runFlight(const RunOptions& options) {
    RunResult result;
    result.outDir = options.outDir.empty() ? defaultOutDir() : options.outDir;
    std::filesystem::create_directories(result.outDir);

    Board::Options boardOptions;
    boardOptions.clockSkipping = !options.noSkip;
    Board board(boardOptions);
    board.bootEnvironment();
    board.setSafeReceiver();
    if (options.console) board.console().setEcho(stdout);

    const double endTime = options.maxTime.value_or(60.0);
    board.clock().schedule(static_cast<Nanos>(endTime * 1e9), [] { throw StopRun{"end time"}; });

    const bool progress = !options.quiet && isatty(STDERR_FILENO) && !options.console;
    if (progress) {
        board.clock().every(kSec, kSec, [&board, endTime] {
            std::fprintf(stderr, "\r  %6.1f / %.1f s virtual", board.clock().now() / 1e9, endTime);
            std::fflush(stderr);
        });
    }

    // The in-process ground station answers on UART0 and saves the log dump as flight.tsv.
    std::unique_ptr<ground::SimPeer> groundStation;
    if (options.uart0 == "internal") {
        groundStation = std::make_unique<ground::SimPeer>(
            board, ground::SimPeer::Options{{}, progress ? stderr : nullptr});
        groundStation->station().log().saveTo(result.outDir + "/flight.tsv");
    }

    const auto wallStart = std::chrono::steady_clock::now();
    try {
        result.firmwareResult = firmware_main();
        result.endReason = "firmware returned";
        result.exitCode = *result.firmwareResult == 0 ? 0 : 1;
    } catch (const StopRun& stop) {
        result.endReason = stop.reason;
        result.exitCode = stop.reason == "end time" ? 0 : 1;
    }
    if (progress) std::fprintf(stderr, "\n");
    result.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    result.virtualSeconds = board.clock().now() / 1e9;

    std::ofstream(result.outDir + "/console.txt", std::ios::binary) << board.console().text();

    nlohmann::json summary;
    summary["end_reason"] = result.endReason;
    summary["firmware_result"] =
        result.firmwareResult ? nlohmann::json(*result.firmwareResult) : nlohmann::json(nullptr);
    summary["virtual_seconds"] = result.virtualSeconds;
    summary["wall_seconds"] = result.wallSeconds;
    summary["virtual_per_wall"] =
        result.wallSeconds > 0 ? result.virtualSeconds / result.wallSeconds : 0.0;
    summary["seed"] = options.seed;
    summary["clock_skipping"] = !options.noSkip;
    summary["bus"] = {{"reads", board.bus().reads()},
                      {"writes", board.bus().writes()},
                      {"unmapped", board.bus().unmappedAccesses()}};
    summary["heap"] = {{"allocations", board.heap().allocations()},
                       {"live_blocks", board.heap().liveBlocks()}};
    if (groundStation) groundStation->station().finish();
    summary["ground_station"] =
        groundStation ? ground::summarize(groundStation->station()) : nlohmann::json(nullptr);
    std::ofstream(result.outDir + "/summary.json") << summary.dump(2) << "\n";
    return result;
}

}  // namespace sim
