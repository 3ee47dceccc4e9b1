// Run alone: ctest --preset host -R 'Slcr'
// The system-level control registers: reset values, the lock and its keys, the test back door.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/board/address_map.h"
#include "sim/board/board.h"
#include "sim/board/slcr.h"

namespace sim {
namespace {

// Checks the register block on its own and, at the end, through the board's bus. Ordinary writes
// take effect only after the unlock key, so each test that writes a register first decides the
// lock state, by key or through set(), which bypasses the lock. Register values, the lock status
// and the count of ignored writes together show whether a write was kept.
TEST(Slcr, ResetValues) {
    struct Case {
        std::uint32_t offset, value;
    };
    Slcr slcr;
    for (const Case c : {Case{Slcr::kLockStatus, 1}, Case{Slcr::kAperClkCtrl, 0x01FFCCCD},
                         Case{Slcr::kUartClkCtrl, 0x3F03}, Case{Slcr::kArmClkCtrl, 0x1F000400},
                         Case{Slcr::kI2cRstCtrl, 0}, Case{Slcr::kLock, 0}, Case{Slcr::kUnlock, 0}}) {
        EXPECT_EQ(slcr.read(c.offset), c.value) << "offset 0x" << std::hex << c.offset;
    }
    EXPECT_TRUE(slcr.read(Slcr::kAperClkCtrl) & Slcr::kAperI2c0) << "I2C0's clock runs at reset";
}

struct Key {
    std::uint32_t offset, value;
};

struct LockCase {
    const char* name;
    // Written in order before the check; an empty list leaves the reset state.
    std::vector<Key> keys;
    bool locked;
};

const LockCase kLockCases[] = {
    {"LockedAtReset", {}, true},
    {"UnlockKeyUnlocks", {{Slcr::kUnlock, 0xDF0D}}, false},
    {"OnlyTheLowHalfOfTheKeyCounts", {{Slcr::kUnlock, 0xABCDDF0D}}, false},
    {"WrongUnlockKeyKeepsItLocked", {{Slcr::kUnlock, 0x767B}}, true},
    {"LockKeyLocksAgain", {{Slcr::kUnlock, 0xDF0D}, {Slcr::kLock, 0x767B}}, true},
    {"WrongLockKeyKeepsItUnlocked", {{Slcr::kUnlock, 0xDF0D}, {Slcr::kLock, 0xDF0D}}, false},
    {"LockStatusIsReadOnly", {{Slcr::kLockStatus, 0}}, true},
};

void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

class SlcrLock : public ::testing::TestWithParam<LockCase> {};

TEST_P(SlcrLock, WritesStickOnlyWhileUnlocked) {
    Slcr slcr;
    for (const Key& k : GetParam().keys) slcr.write(k.offset, k.value);
    EXPECT_EQ(slcr.read(Slcr::kLockStatus), GetParam().locked ? 1u : 0u);
    slcr.write(Slcr::kAperClkCtrl, 0x01FBCCCD);
    // MIO pin registers start at 0x700, four bytes apart, so pin 7 is at 0x71C, the offset read
    // back below.
    slcr.write(0x700 + 4 * 7, 0x600);  // MIO_PIN_07
    const bool stuck = !GetParam().locked;
    EXPECT_EQ(slcr.read(Slcr::kAperClkCtrl), stuck ? 0x01FBCCCDu : 0x01FFCCCDu);
    EXPECT_EQ(slcr.read(0x71C), stuck ? 0x600u : 0u);
    // Only the two register writes above count as ignored; a wrong key or a write to the lock
    // status does not raise the number.
    EXPECT_EQ(slcr.ignoredWrites(), stuck ? 0u : 2u);
}

INSTANTIATE_TEST_SUITE_P(Cases, SlcrLock, ::testing::ValuesIn(kLockCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Slcr, BackDoorSetsRegistersAndTheLockWhateverTheLockSays) {
    Slcr slcr;
    slcr.set(Slcr::kAperClkCtrl, 0x01FBCCCD);
    EXPECT_EQ(slcr.read(Slcr::kAperClkCtrl), 0x01FBCCCDu);
    EXPECT_TRUE(slcr.locked());
    // The same store through write() has no effect, as LockStatusIsReadOnly shows; set() really
    // opens the lock, and the ordinary write that follows sticks.
    slcr.set(Slcr::kLockStatus, 0);
    EXPECT_FALSE(slcr.locked());
    slcr.write(Slcr::kAperClkCtrl, 0x01FFCCCD);
    EXPECT_EQ(slcr.read(Slcr::kAperClkCtrl), 0x01FFCCCDu);
}

TEST(Slcr, MappedAtItsAddressOnTheBoard) {
    Board board;
    EXPECT_EQ(board.bus().read(addr::kSlcr + Slcr::kAperClkCtrl), 0x01FFCCCDu);
    // Without this key the next write would be ignored and the register would keep its reset
    // value.
    board.bus().write(addr::kSlcr + Slcr::kUnlock, 0xDF0D);
    board.bus().write(addr::kSlcr + Slcr::kAperClkCtrl, 0);
    EXPECT_EQ(board.slcr().value(Slcr::kAperClkCtrl), 0u);
}

}  // namespace
}  // namespace sim
