// Run: build/host/tests/bench_loop_timer (build preset host-release for figures worth quoting)
// What one paced iteration of an idle loop costs the simulator: AXI-timer polls per iteration
// and virtual seconds per wall second, with clock skipping on and off; what one register read
// costs on the bus's paths; what one step of the world's physics costs.
#include <benchmark/benchmark.h>

#include <memory>

#include "mio7_led.h"
#include "sim/board/address_map.h"
#include "sim/board/board.h"
#include "sim/board/pwm.h"
#include "sim/scenario/scenario.h"
#include "sim/world/world.h"
#include "timer.h"
#include "type_def.h"
#include "util.h"
#include "xil_io.h"
#include "xtime_l.h"

namespace {

// An idle iteration: the timer's own work, the receiver read of the pilot input, the LED of
// manual flight. The sensor read and the ground link are left out; they shorten the wait only.
// With events 1, an empty event every 1 ms that may change registers: it leaves the timer alone,
// so once the wait's pass is known the jumps run over it; with events 2 the same event is quiet,
// as the world's physics step is, and the jumps go over it from the start.
void IdleIteration(benchmark::State& state) {
    sim::Board::Options options;
    options.clockSkipping = state.range(0) != 0;
    sim::Board board(options);
    board.bootEnvironment();
    board.setSafeReceiver();
    if (state.range(1) != 0) {
        board.clock().every(sim::kMs, sim::kMs, [] {},
                            state.range(1) == 2 ? sim::Clock::Reach::Quiet
                                                : sim::Clock::Reach::Registers);
    }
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
    ->Args({1, 2})
    ->Args({0, 0})
    ->Unit(benchmark::kMicrosecond);

// One register read through the firmware's own access function, on each of the bus's paths:
// 0 a plain read (two registers in turn, so none is a poll), 1 a poll of a register that cannot
// change (a jump to the next event, one every 1 ms here), 2 the padded wait's counter poll once the
// bus has learned it (per iteration: restart the counter and wait 5000 us; time per read), 3 the
// firmware's 64-bit time read of the global timer (three reads, each counting the timer's edges), 4
// the board's sleep of 1000 us, a pass over the timer's high, low and high halves (per iteration:
// a write, as between the log dump's rows, and the sleep; time per read), once the bus has learned
// it.
void BusRead(benchmark::State& state) {
    sim::Board board;
    board.bootEnvironment();
    board.clock().every(sim::kMs, sim::kMs, [] {});
    sim::Bus& bus = board.bus();
    const int path = static_cast<int>(state.range(0));
    std::uint64_t reads = 0;
    const std::uint64_t readsStart = bus.reads();
    for (auto _ : state) {
        switch (path) {
            case 0:
                benchmark::DoNotOptimize(Xil_In32(sim::addr::kGpio + 0x60));
                benchmark::DoNotOptimize(Xil_In32(sim::addr::kPwmIn[0]));
                break;
            case 1:
                benchmark::DoNotOptimize(Xil_In32(sim::addr::kButtons));
                break;
            case 3: {
                XTime now = 0;
                XTime_GetTime(&now);
                benchmark::DoNotOptimize(now);
                break;
            }
            case 4: {
                bus.write(sim::addr::kAxiTimer + 0x10 + sim::AxiTimer::kTlr, 0);
                XTime start = 0;
                XTime now = 0;
                XTime_GetTime(&start);
                do {
                    XTime_GetTime(&now);
                } while (now - start <= 1000 * 325);
                benchmark::DoNotOptimize(now);
                break;
            }
            default:
                bus.write(sim::addr::kAxiTimer + sim::AxiTimer::kTcsr, sim::AxiTimer::kLoad);
                bus.write(sim::addr::kAxiTimer + sim::AxiTimer::kTcsr, sim::AxiTimer::kEnt);
                while (Xil_In32(sim::addr::kAxiTimer + sim::AxiTimer::kTcr) / 100 < 5000) {
                }
                benchmark::DoNotOptimize(Xil_In32(sim::addr::kGlobalTimer));
                break;
        }
    }
    reads = bus.reads() - readsStart;
    state.counters["reads_per_iteration"] =
        static_cast<double>(reads) / static_cast<double>(state.iterations());
    state.counters["reads_per_s"] =
        benchmark::Counter(static_cast<double>(reads), benchmark::Counter::kIsRate);
}

BENCHMARK(BusRead)->ArgName("path")->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4);

// One millisecond of the default mission's world on its own (the aircraft at rest on the ground,
// the receiver and motion capture running): one physics step and its share of the other models.
// One millisecond of the world: one physics step, with the motion capture's and the radio's events
// when they fall due. flying:0, the default mission's world on the ground with its rotors stopped,
// where the rest rule leaves the step out; flying:1, the same world climbing on its four motors,
// every step computed; flying:2, the same climb with the rest rule off (the step-by-step cost).
void PhysicsStep(benchmark::State& state) {
    auto sc = sim::scenario::loadScenario(std::string(QUAD_SOURCE_DIR) + "/scenarios/default.toml");
    sc.world.restShortcut = state.range(0) != 2;
    sim::Board board;
    board.bootEnvironment();
    board.setSafeReceiver();
    auto world = std::make_unique<sim::world::World>(board, sc.world, 1);
    world->start();
    if (state.range(0) != 0) {
        for (int m = 0; m < 4; ++m) {
            board.pwmOut(m).write(sim::PwmGenerator::kPeriod, 222222);
            board.pwmOut(m).write(sim::PwmGenerator::kPulse, 170000);
        }
        board.clock().advance(2 * sim::kSec);  // spun up and off the ground
    }
    const std::uint64_t stepsStart = world->steps();
    for (auto _ : state) board.clock().advance(sim::kMs);
    state.counters["steps_per_iteration"] =
        static_cast<double>(world->steps() - stepsStart) / static_cast<double>(state.iterations());
    state.counters["on_ground"] = world->body().onGround();
}

BENCHMARK(PhysicsStep)->ArgName("flying")->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
