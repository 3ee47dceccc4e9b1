// The interface every register-level device model offers the bus.
#pragma once

#include <cstdint>

#include "sim/board/clock.h"

namespace sim {

class Device {
public:
    // How a register moves by itself between writes.
    enum class Counting { No, Up, Down };

    virtual ~Device() = default;
    // Offsets are from the device's base address; accesses are 32-bit words.
    virtual std::uint32_t read(std::uint32_t offset) = 0;
    virtual void write(std::uint32_t offset, std::uint32_t value) = 0;

    // Clock skipping of a register that changes only at events of its own (a status register):
    // the earliest time at which a read of `offset` could return anything other than what it
    // returns at `now`. The bus then moves a polling loop to the first of its own poll instants at
    // or after that time (or after the next scheduled event, if that comes first). The default,
    // `now`, never skips.
    virtual Nanos stableUntil(std::uint32_t offset, Nanos now) {
        (void)offset;
        return now;
    }

    // A register whose polls can never skip: stableUntil(offset, now) returns `now` at every
    // instant, and leaving that call out changes nothing the device does (its read catches up by
    // itself). The bus asks once a polling run and then reads the run's polls as plain reads. The
    // answer must not change over the device's life.
    virtual bool neverSkips(std::uint32_t offset) const {
        (void)offset;
        return false;
    }

    // Clock skipping of a wait that reads one of this device's status registers and the time on
    // every pass (a receive wait with a deadline): true if the bus should look for such passes.
    // It costs a little on each read that enters the device from another, and changes nothing
    // the firmware sees.
    virtual bool statusPasses() const { return false; }

    // Clock skipping of a free-running counter (a timer's count). A register that counts, read
    // without side effects, returns values that follow the clock alone until a write. The bus
    // learns from the firmware which values keep its wait going and asks countPasses where the
    // last of those lies.
    virtual Counting counting(std::uint32_t offset) const {
        (void)offset;
        return Counting::No;
    }
    // For a register that counts: the earliest instant (not before `now`) at which a read would
    // return a value beyond `limit` (above it counting up, below it counting down), or at which the
    // count stops moving one way (a roll-over, a hold), whichever comes first. Returns `now` when
    // the count is already there.
    virtual Nanos countPasses(std::uint32_t offset, Nanos now, std::uint32_t limit) {
        (void)offset;
        (void)limit;
        return now;
    }
    // For a device with registers that count: a number that changes whenever anything but the
    // clock moves a count (every write to the device, from the firmware or from an event). With it
    // a jump may run on over events that left the count alone. kUntracked, the default, says
    // nothing, and no jump goes past an event that may change a register.
    static constexpr std::uint64_t kUntracked = ~std::uint64_t{0};
    virtual std::uint64_t countEpoch() const { return kUntracked; }
};

}  // namespace sim
