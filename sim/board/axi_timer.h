// Model of the AXI timer core in the programmable logic: two 32-bit counters at the 100 MHz
// fabric clock, each with its control/status, load and count registers (generate mode).
#pragma once

#include <array>
#include <cstdint>

#include "sim/board/clock.h"
#include "sim/board/device.h"
#include "sim/board/edge_rate.h"

namespace sim {

class AxiTimer : public Device {
  public:
    // Register offsets: timer n's registers are at n * kTimerStride.
    static constexpr std::uint32_t kTcsr = 0x00;  // control/status
    static constexpr std::uint32_t kTlr = 0x04;   // load
    static constexpr std::uint32_t kTcr = 0x08;   // count (read only)
    static constexpr std::uint32_t kTimerStride = 0x10;
    // Control/status bits.
    static constexpr std::uint32_t kMdt = 1u << 0;  // capture mode (no capture input here)
    static constexpr std::uint32_t kUdt = 1u << 1;  // count down
    static constexpr std::uint32_t kGent = 1u << 2;
    static constexpr std::uint32_t kCapt = 1u << 3;
    static constexpr std::uint32_t kArht = 1u << 4;  // reload on roll-over instead of holding
    static constexpr std::uint32_t kLoad = 1u << 5;  // count = load register while set
    static constexpr std::uint32_t kEnit = 1u << 6;
    static constexpr std::uint32_t kEnt = 1u << 7;   // run
    static constexpr std::uint32_t kTint = 1u << 8;  // roll-over happened; write 1 to clear
    static constexpr std::uint32_t kPwma = 1u << 9;
    static constexpr std::uint32_t kEnall = 1u << 10;
    static constexpr std::uint32_t kCasc = 1u << 11;  // stored only: no cascading

    explicit AxiTimer(Clock& clock, std::uint32_t hz = 100000000);
    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value) override;
    Nanos stableUntil(std::uint32_t offset, Nanos now) override;
    Counting counting(std::uint32_t offset) const override;
    Nanos countPasses(std::uint32_t offset, Nanos now, std::uint32_t limit) override;
    std::uint64_t countEpoch() const override { return writes_; }

    // The count of timer 0 or 1 as the core holds it now.
    std::uint32_t value(int timer);
    bool running(int timer) const { return isCounting(timers_.at(timer)); }
    // Reads of either count register: the polls of a busy wait.
    std::uint64_t countReads() const { return countReads_; }

  private:
    struct Counter {
        std::uint32_t tcsr = 0;  // without kTint, which lives in interrupt
        std::uint32_t tlr = 0;
        // The count at `edge` (fabric-clock edges since power-up). Only a counting counter's
        // edge is kept up to date: one that stands takes its edge again when it starts.
        // While the load bit is set, count equals the load register.
        std::uint32_t count = 0;
        bool held = false;        // stopped at its terminal value (no auto-reload)
        bool interrupt = false;
        std::uint64_t edge = 0;
        // The edge of the next roll-over while counting (all ones for a counter that stands):
        // below it the count lies on the counter's line (see Line), which every write and every
        // sync past it works out again.
        std::uint64_t until = ~std::uint64_t{0};
    };
    // The count as a line over the fabric clock's edges up to the next roll-over: at every edge
    // e below the counter's `until` it reads origin + step x e (mod 2^32), with step 1 counting
    // up, -1 down and 0 standing. The instants t in [1, last] are within the edge rate's
    // one-multiply reach and short of `until`, so that one compare tells a read on the line,
    // where the count is the line's and nothing else (the roll-over flag, a hold) changes by
    // itself. Kept apart from the counters: a busy wait's read looks at nothing else.
    struct Line {
        std::uint64_t last = 0;
        std::uint32_t origin = 0;
        std::uint32_t step = 0;
    };
    static bool isCounting(const Counter& c) {
        return (c.tcsr & kEnt) && !(c.tcsr & kLoad) && !c.held;
    }
    // Brings a counting counter's count up to the present instant (one that stands has nothing
    // to bring).
    void sync(Counter& c);
    // The sync's carry past the terminal value, `rest` edges after the roll-over's.
    [[gnu::noinline]] void rollOver(Counter& c, std::uint64_t rest);
    // Works out the counter's line from its count at its edge. A counter that stands always
    // has the standing line {standingLast_, count, 0}: the writes that change its count keep
    // the origin, and what makes it stand (a write, a hold at the roll-over) sets it.
    void refreshLine(int timer);
    // A counter that stood starts counting.
    [[gnu::noinline]] void start(int timer);
    // A write to a counter that counts, or with ENALL: the counts move before it.
    [[gnu::noinline]] void writeMoving(int timer, std::uint32_t reg, std::uint32_t value);
    // A control write with ENALL, which moves both counters.
    [[gnu::noinline]] void writeEnall(int timer, std::uint32_t value);
    // The register change of a write, with the counter brought up to now.
    void apply(Counter& c, int timer, std::uint32_t reg, std::uint32_t value);
    // A count read that the line's one compare did not answer.
    [[gnu::noinline]] std::uint32_t readCountOff(int timer, Nanos now);
    // Every register but the counts.
    [[gnu::noinline]] std::uint32_t readOther(std::uint32_t offset);
    // The control bits of a write to timer's control register, ENALL aside.
    void setTcsr(Counter& c, int timer, std::uint32_t value);
    // When a counting counter next carries its count past its terminal value.
    Nanos rollOverAt(Counter& c);

    Clock& clock_;
    EdgeRate rate_;
    std::array<Counter, 2> timers_;
    std::array<Line, 2> lines_;
    std::uint64_t standingLast_;  // a standing counter's Line::last: the whole reach
    std::uint64_t countReads_ = 0;
    std::uint64_t writes_ = 0;  // the counts move otherwise only with the clock
};

}  // namespace sim
