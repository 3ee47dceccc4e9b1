// Run: build/host/tests/bench_imu (build preset host-release for figures worth quoting)
// What the flight loop's sensor read costs the simulator: one get_gam_reading every 5 ms against
// the world's noisy inertial physics (the MPU9150's 1 kHz sampling with its filter, the I2C
// transfer and the bus), one sensor sample on its own, and one noise draw.
#include <benchmark/benchmark.h>

#include "iic_mpu9150_utils.h"
#include "sim/board/board.h"
#include "sim/board/cpu.h"
#include "sim/world/imu.h"
#include "sim/world/noise.h"
#include "type_def.h"

namespace {

// The flight's pace: 5 ms of virtual time, then one reading (five internal samples to catch up,
// the pointer write and the 14-byte burst).
void SensorRead(benchmark::State& state) {
    sim::Board board;
    board.bootEnvironment();
    sim::world::ImuPhysics imu(sim::world::ImuConfig{}, 9.80665, 1);
    const sim::world::ImuTruth still;
    board.mpu().setInertialSource([&](sim::Nanos t) { return imu.senseInertial(still, t); });
    if (initI2C0() != 0 || startMPU9150() != 0) {
        state.SkipWithError("the sensor did not start");
        return;
    }
    gam_t gam{};
    const std::uint64_t readsStart = board.bus().reads();
    for (auto _ : state) {
        board.clock().advance(5 * sim::kMs);
        benchmark::DoNotOptimize(get_gam_reading(&gam));
    }
    state.counters["bus_reads_per_reading"] =
        static_cast<double>(board.bus().reads() - readsStart) / static_cast<double>(state.iterations());
}

BENCHMARK(SensorRead)->Unit(benchmark::kMicrosecond);

// What the sensing elements see at one 1 kHz sample: offsets and six noise draws; kind 0 the
// baseline encoding, kind 1 the wide one (sim/board/cpu.h; where the processor has it).
void SenseInertial(benchmark::State& state) {
    const bool wide = state.range(0) != 0;
    if (wide && !sim::cpu::wideAvailable()) {
        state.SkipWithError("this processor has no AVX2 and BMI2");
        return;
    }
    const sim::cpu::WideFor encoding(wide);
    sim::world::ImuPhysics imu(sim::world::ImuConfig{}, 9.80665, 1);
    const sim::world::ImuTruth still;
    sim::Nanos t = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(imu.senseInertial(still, t));
        t += sim::kMs;
    }
}

BENCHMARK(SenseInertial)->Arg(0)->Arg(1);

// One standard normal deviate of the world's noise: kind 0 Box-Muller (Noise::gaussian, a
// logarithm, a cosine and a square root), kind 1 the ziggurat (Noise::normal, what the sensor
// draws).
void NoiseDraw(benchmark::State& state) {
    const sim::world::Noise noise(1, 1);
    std::uint64_t i = 0;
    const bool ziggurat = state.range(0) != 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ziggurat ? noise.normal(i, 0) : noise.gaussian(i, 0));
        ++i;
    }
}

BENCHMARK(NoiseDraw)->ArgName("kind")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
