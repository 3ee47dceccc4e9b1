// Run: build/host/tests/bench_loop_timer (build preset host-release for figures worth quoting)
// What one paced iteration of an idle loop costs the simulator: AXI-timer polls per iteration
// and virtual seconds per wall second, with clock skipping on and off.
#include <benchmark/benchmark.h>

#include "mio7_led.h"
#include "sim/board/board.h"
#include "timer.h"
#include "type_def.h"
#include "util.h"

namespace {

// An idle iteration: the timer's own work, the receiver read of the pilot input, the LED of
// manual flight. The sensor read and the ground link are left out; they shorten the wait only.
// With events on, an empty event every 1 ms stands in for the world's physics step.
void IdleIteration(benchmark::State& state) {
    sim::Board::Options options;
    options.clockSkipping = state.range(0) != 0;
    sim::Board board(options);
    board.bootEnvironment();
    board.setSafeReceiver();
    if (state.range(1) != 0) board.clock().every(sim::kMs, sim::kMs, [] {});
    timer_init();
    log_t row{};
    int rc[6];
    const sim::Nanos virtualStart = board.clock().now();
    const std::uint64_t pollsStart = board.axiTimer().countReads();
    for (auto _ : state) {
        timer_start_loop();
        read_rec_all(rc);
        timer_end_loop(&row);
        MIO7_led_on();
    }
    const double iterations = static_cast<double>(state.iterations());
    const double virtualSeconds =
        static_cast<double>(board.clock().now() - virtualStart) / static_cast<double>(sim::kSec);
    state.counters["polls_per_iteration"] =
        static_cast<double>(board.axiTimer().countReads() - pollsStart) / iterations;
    state.counters["virtual_s_per_wall_s"] =
        benchmark::Counter(virtualSeconds, benchmark::Counter::kIsRate);
}

BENCHMARK(IdleIteration)
    ->ArgNames({"skipping", "events"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
