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
        std::uint32_t count = 0;  // at edge
        std::uint64_t edge = 0;   // fabric-clock edges since power-up when count was taken
        bool held = false;        // stopped at its terminal value (no auto-reload)
        bool interrupt = false;
        // The count as a line over the fabric clock's edges up to the next roll-over: at every
        // edge e below `until` it reads origin + step x e (mod 2^32), with step 1 counting up,
        // -1 down and 0 stopped. `until` is the roll-over's edge; a write sets it to 0. A read
        // of the count at or past it is synced and works the line out again.
        std::uint32_t origin = 0;
        std::uint32_t step = 0;
        std::uint64_t until = ~std::uint64_t{0};
    };
    // What a count read needs of its counter's line, apart: the instants t in [1, last] are
    // within the edge rate's one-multiply reach and short of `until`, so that one compare
    // tells a read on the line. `last` is 0 (no instant) after a write, and set again with the
    // line by the next read.
    struct Line {
        std::uint64_t last = 0;
        std::uint32_t origin = 0;
        std::uint32_t step = 0;
    };
    static bool isCounting(const Counter& c) {
        return (c.tcsr & kEnt) && !(c.tcsr & kLoad) && !c.held;
    }
    // Brings the counter's count up to the present instant.
    void sync(Counter& c);
    // Works out the counter's line from its count at its edge (see Counter::origin).
    void refreshLine(int timer);
    // A count read that the line's one compare did not answer.
    [[gnu::noinline]] std::uint32_t readCountOff(int timer, Nanos now);
    // Every register but the counts.
    [[gnu::noinline]] std::uint32_t readOther(std::uint32_t offset);
    void writeTcsr(int timer, std::uint32_t value);
    // When a counting counter next carries its count past its terminal value.
    Nanos rollOverAt(Counter& c);

    Clock& clock_;
    EdgeRate rate_;
    std::array<Counter, 2> timers_;
    std::array<Line, 2> lines_;
    std::uint64_t countReads_ = 0;
    std::uint64_t writes_ = 0;  // the counts move otherwise only with the clock
};

}  // namespace sim
