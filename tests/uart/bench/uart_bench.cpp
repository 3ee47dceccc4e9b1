// Run alone: build/host-release/tests/bench_uart
// Wall time of a virtual minute's serial traffic of a flight (about 100 kB): the ground link at
// 921600 baud both ways through the firmware's uart0 operations, and console text at 115200.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "sim/board/board.h"
#include "uart.h"

// Times the firmware's serial paths against a simulated board. Each benchmark iteration builds and
// boots a new board inside the timed loop, so that setup is part of the result. The ground link
// runs with clock skipping on and off to compare the two, and virtual_s reports simulated time
// beside the measured time.
extern "C" int fw_printf(const char* format, ...);

namespace {

class CountingPeer : public sim::UartLinePeer {
public:
    void onByteFromDevice(std::uint8_t, sim::Nanos) override { ++bytes; }
    std::size_t bytes = 0;
};

void groundLink(benchmark::State& state, bool skipping) {
    const std::size_t total = 100000;
    double virtualSeconds = 0;
    for (auto _ : state) {
        sim::Board::Options options;
        options.clockSkipping = skipping;
        sim::Board board(options);
        board.bootEnvironment();
        CountingPeer peer;
        board.uart0().attachPeer(&peer);
        _Uart0PS = nullptr;
        uart0_init(0, 921600);
        uart0_clearFIFOs();
        std::vector<char> chunk(1000, 'd');
        std::vector<std::uint8_t> in(100, 'u');
        char reply[100];
        // Each pass sends 1000 bytes in bulk and 1000 singly, so 50 passes make up the 100000.
        for (std::size_t sent = 0; sent < total; sent += 2 * chunk.size()) {
            uart0_sendBytes(chunk.data(), static_cast<int>(chunk.size()));
            for (char c : chunk) uart0_sendByte(static_cast<unsigned char>(c));
            board.uart0().sendToDevice(in);
            uart0_recvBytes(reply, static_cast<int>(in.size()));
        }
        // Wait for the transmitter to finish, or the clock reading below would miss the tail.
        while (uart0_isSending()) {
        }
        benchmark::DoNotOptimize(peer.bytes);
        // Overwritten each iteration, so the counter shows the last run, not a sum.
        virtualSeconds = board.clock().now() / 1e9;
        _Uart0PS = nullptr;  // the instance goes with the board's heap
    }
    state.counters["virtual_s"] = virtualSeconds;
    // Outgoing bytes only: the 50 * 100 received ones are not counted.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

void BM_GroundLink100kB(benchmark::State& state) {
    groundLink(state, true);
}
void BM_GroundLink100kBNoSkip(benchmark::State& state) {
    groundLink(state, false);
}

void BM_Console10kB(benchmark::State& state) {
    double virtualSeconds = 0;
    for (auto _ : state) {
        sim::Board board;
        board.bootEnvironment();
        for (int line = 0; line < 200; ++line)
            fw_printf("line %4d: %s\r\n", line, "console text of a flight .......");
        // 200 lines of 45 characters are 9000 bytes, about 0.78 s at ten bits each, so one second
        // covers them.
        board.clock().advance(sim::kSec);
        benchmark::DoNotOptimize(board.console().text().size());
        // Taken at the last byte, which leaves out the idle rest of that second.
        virtualSeconds = board.console().lastByteAt() / 1e9;
    }
    state.counters["virtual_s"] = virtualSeconds;
}

BENCHMARK(BM_GroundLink100kB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroundLink100kBNoSkip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Console10kB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
