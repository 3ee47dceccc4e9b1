// Model of the Cortex-A9 global timer in the private region: a 64-bit up-counter clocked by
// PERIPHCLK (325 MHz), with its control, comparator and event-flag registers.
#pragma once

#include <cstdint>

#include "sim/board/clock.h"
#include "sim/board/device.h"
#include "sim/board/edge_rate.h"

namespace sim {

class GlobalTimer : public Device {
  public:
    // Register offsets from the block's base.
    static constexpr std::uint32_t kCounterLow = 0x00;
    static constexpr std::uint32_t kCounterHigh = 0x04;
    static constexpr std::uint32_t kControl = 0x08;
    static constexpr std::uint32_t kInterruptStatus = 0x0C;
    static constexpr std::uint32_t kComparatorLow = 0x10;
    static constexpr std::uint32_t kComparatorHigh = 0x14;
    static constexpr std::uint32_t kAutoIncrement = 0x18;
    // Control bits; the prescaler sits in [15:8].
    static constexpr std::uint32_t kTimerEnable = 1u << 0;
    static constexpr std::uint32_t kComparatorEnable = 1u << 1;
    static constexpr std::uint32_t kIrqEnable = 1u << 2;
    static constexpr std::uint32_t kAutoIncrementEnable = 1u << 3;

    explicit GlobalTimer(Clock& clock, std::uint64_t hz = 325000000);
    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value) override;
    Nanos stableUntil(std::uint32_t offset, Nanos now) override;
    Counting counting(std::uint32_t offset) const override;
    Nanos countPasses(std::uint32_t offset, Nanos now, std::uint32_t limit) override;
    std::uint64_t countEpoch() const override { return writes_; }

    std::uint64_t count() const {
        if (linear_) return rate_.edgesUpTo(clock_.now()) + lineOffset_;
        if (!enabled()) return base_;
        const std::uint64_t edges = rate_.edgesUpTo(clock_.now()) - baseEdge_;
        return base_ + (prescale_ == 1 ? edges : byPrescale_.divide(edges));
    }
    bool enabled() const { return (control_ & kTimerEnable) != 0; }
    std::uint64_t comparator() const { return comparator_; }

  private:
    // Every register but a count read within the line (see lineReach_).
    [[gnu::noinline]] std::uint32_t readOther(std::uint32_t offset);
    std::uint32_t prescale() const { return ((control_ >> 8) & 0xFF) + 1; }
    // Freezes the running count into base_ so that a change of the control register takes effect
    // from now on.
    void rebase();
    void updateEvent();
    // When the running count reaches `count` (now if it has).
    Nanos timeOfCount(std::uint64_t count) const;

    Clock& clock_;
    EdgeRate rate_;
    std::uint32_t control_ = 0;
    // The prescaler's divisor, set with the control register: the count is read several times an
    // iteration, and a divide instruction would cost more than the rest of the read.
    std::uint32_t prescale_ = 1;
    FixedDivisor byPrescale_{1};
    // Running without a prescaler, the count is the edges since power-up plus lineOffset_
    // (base_ - baseEdge_, modulo 2^64). Set after every write.
    bool linear_ = false;
    std::uint64_t lineOffset_ = 0;
    // rate_.reach() on the line, 0 off it: a read at an instant t in [1, lineReach_] is the one
    // multiply of the edges plus lineOffset_, told by one compare.
    std::uint64_t lineReach_ = 0;
    std::uint64_t base_ = 0;      // count at baseEdge_
    std::uint64_t baseEdge_ = 0;  // PERIPHCLK edges since power-up when base_ was taken
    std::uint64_t comparator_ = 0;
    std::uint32_t autoIncrement_ = 0;
    bool event_ = false;
    std::uint64_t writes_ = 0;  // the count moves otherwise only with the clock
};

}  // namespace sim
