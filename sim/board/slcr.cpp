// SLCR model: lock semantics and reset values; registers without a side effect are a plain store.
#include "sim/board/slcr.h"

namespace sim {

// Registers not listed here read as 0 until something stores to them.
Slcr::Slcr()
    : regs_{{kArmClkCtrl, 0x1F000400u}, {kAperClkCtrl, 0x01FFCCCDu}, {kUartClkCtrl, 0x00003F03u}} {}

std::uint32_t Slcr::value(std::uint32_t offset) const {
    if (offset == kLockStatus) return locked_ ? 1u : 0u;
    if (offset == kLock || offset == kUnlock) return 0;  // write-only
    const auto it = regs_.find(offset);
    return it == regs_.end() ? 0u : it->second;
}

std::uint32_t Slcr::read(std::uint32_t offset) {
    return value(offset);
}

void Slcr::write(std::uint32_t offset, std::uint32_t value) {
    switch (offset) {
        case kLock:
            // Only the low 16 bits count, so 0xFFFF767B locks too; a wrong key changes nothing and
            // is not counted as ignored.
            if ((value & 0xFFFF) == kLockKey) locked_ = true;
            return;
        case kUnlock:
            if ((value & 0xFFFF) == kUnlockKey) locked_ = false;
            return;
        case kLockStatus:
            return;  // read-only
        default:
            break;
    }
    // The lock's own registers have returned by now, so the unlock key gets through while locked.
    // The bound is inclusive: 0xB74 is refused, 0xB78 is stored.
    if (locked_ && offset <= kLastProtected) {
        ++ignoredWrites_;
        return;
    }
    regs_[offset] = value;
}

Nanos Slcr::stableUntil(std::uint32_t, Nanos) {
    // Values change only through write() or set(), not as time passes.
    return kNever;
}

void Slcr::set(std::uint32_t offset, std::uint32_t value) {
    if (offset == kLockStatus) {
        locked_ = (value & 1u) != 0;
    } else if (offset != kLock && offset != kUnlock) {
        // Leaves ignoredWrites_ alone; the two key registers hold no value, so setting them does
        // nothing.
        regs_[offset] = value;
    }
}

}  // namespace sim
