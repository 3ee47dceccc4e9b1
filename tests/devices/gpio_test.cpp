// Run alone: ctest --preset host -R 'Gpio'
// The GPIO model (masked writes, pad levels, the LED on MIO 7 and its history) and the GPIO
// driver (direction with output driver, single-pin writes, pin reads, argument checks).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "sim/board/board.h"
#include "sim/board/gpio.h"
#include "xgpiops.h"
#include "xparameters.h"

namespace sim {
namespace {

// Checks the simulated GPIO block in two layers. The first tests build a bare Gpio on its own
// Clock and write registers by offset, so a failure there lies in the model; the GpioDriver tests
// then call the XGpioPs functions and look at the result through board_.gpio(). The mask table
// feeds one parameterised test, which presets bank 0, does one masked write and compares the data
// register. The driver tests depend on SetUp having filled gpio_ from the looked-up configuration,
// since the driver rejects an instance that was not initialised.
struct MaskCase {
    const char* name;
    std::uint32_t dataBefore;  // bank 0
    std::uint32_t offset;
    // The upper 16 bits are the mask, where a 0 bit lets its pin change, and the lower 16 are the
    // new levels: 0xFF7F0080 opens bit 7 alone and sets it.
    std::uint32_t value;
    std::uint32_t dataAfter;
};

const MaskCase kMaskCases[] = {
    {"SetsOnlyTheUnmaskedPin", 0x00000000, 0x000, 0xFF7F0080, 0x00000080},
    {"ClearsOnlyTheUnmaskedPin", 0xFFFFFFFF, 0x000, 0xFF7F0000, 0xFFFFFF7F},
    {"MaskOfZeroWritesTheWholeHalf", 0xFFFF0000, 0x000, 0x0000ABCD, 0xFFFFABCD},
    {"FullMaskWritesNothing", 0x12345678, 0x000, 0xFFFF0000, 0x12345678},
    {"UpperHalfReachesPins16To31", 0x00000000, 0x004, 0xFFFE0001, 0x00010000},
    {"UpperHalfLeavesTheLowerHalf", 0x0000FFFF, 0x004, 0x0000A5A5, 0xA5A5FFFF},
};

// GoogleTest finds this by argument-dependent lookup and prints the name where it would otherwise
// dump the struct's bytes.
void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

class GpioMaskedWrite : public ::testing::TestWithParam<MaskCase> {};

TEST_P(GpioMaskedWrite, ChangesExactlyTheUnmaskedPins) {
    const MaskCase& c = GetParam();
    Clock clock;
    Gpio gpio(clock);
    gpio.write(Gpio::kData, c.dataBefore);
    gpio.write(c.offset, c.value);
    EXPECT_EQ(gpio.read(Gpio::kData), c.dataAfter);
    // A read gives the plain levels of that half without the mask: after 0xFFFE0001 at offset 4
    // the data is 0x00010000, so the register reads 0x0001.
    EXPECT_EQ(gpio.read(c.offset), (c.dataAfter >> (c.offset == 4 ? 16 : 0)) & 0xFFFF)
        << "the masked register reads the data half";
}

INSTANTIATE_TEST_SUITE_P(Cases, GpioMaskedWrite, ::testing::ValuesIn(kMaskCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GpioModel, BankOneHasTwentyTwoPins) {
    Clock clock;
    Gpio gpio(clock);
    // The upper half of bank 1 starts at pin 48, so only its low six bits stick: 0xFFFF becomes
    // 0x3F, seen at bits 16 to 21.
    gpio.write(0x00C, 0x0000FFFF);  // MASK_DATA_1_MSW, all unmasked: pins 48 to 53 exist
    EXPECT_EQ(gpio.read(Gpio::kData + 4), 0x003F0000u);
    gpio.write(Gpio::kDirm + Gpio::kBankStride, 0xFFFFFFFF);
    EXPECT_EQ(gpio.read(Gpio::kDirm + Gpio::kBankStride), 0x003FFFFFu);
}

TEST(GpioModel, PadShowsTheOutputWhereThePinDrivesAndTheOutsideLevelElsewhere) {
    Clock clock;
    Gpio gpio(clock);
    gpio.setInput(3, true);
    gpio.setInput(4, true);
    gpio.write(Gpio::kData, 0x00000022);  // pins 1 and 5 set, pins 3 and 4 clear
    gpio.write(Gpio::kDirm, 0x0000003A);  // 1, 3, 4, 5 outputs
    gpio.write(Gpio::kOen, 0x0000002A);   // 1, 3, 5 driven; 4 not
    // pin 1, 5: driven 1; pin 3: driven 0 over a high input; pin 4: undriven, reads its input.
    EXPECT_EQ(gpio.read(Gpio::kDataRo), 0x00000032u);
}

struct LedCase {
    bool direction, enable, level, lit;
    bool outside = false;  // what drives the pad from outside
};

TEST(GpioModel, LedLightsOnlyWhilePinSevenDrivesAOne) {
    // The last three cases hold the pad high from outside while the pin drives 0 or nothing. The
    // LED must stay dark, so it cannot simply follow the pad level.
    for (const LedCase c : {LedCase{true, true, true, true}, LedCase{true, false, true, false},
                            LedCase{false, true, true, false}, LedCase{true, true, false, false},
                            LedCase{true, true, false, false, true},
                            LedCase{true, false, false, false, true},
                            LedCase{false, false, true, false, true}}) {
        Clock clock;
        Gpio gpio(clock);
        gpio.setInput(Gpio::kLedPin, c.outside);
        gpio.write(Gpio::kData, c.level ? 0x80 : 0);
        gpio.write(Gpio::kDirm, c.direction ? 0x80 : 0);
        gpio.write(Gpio::kOen, c.enable ? 0x80 : 0);
        EXPECT_EQ(gpio.ledOn(), c.lit)
            << "direction " << c.direction << " enable " << c.enable << " level " << c.level
            << " outside " << c.outside;
    }
}

TEST(GpioModel, LedHistoryRecordsEachChangeOnceWithItsTime) {
    Clock clock;
    Gpio gpio(clock);
    // Making pin 7 a driven output while its level is still 0 leaves the LED dark, so these two
    // writes add no history entry.
    gpio.write(Gpio::kDirm, 0x80);
    gpio.write(Gpio::kOen, 0x80);
    clock.advance(kMs);
    gpio.write(Gpio::kMaskDataLsw, 0xFF7F0080);
    clock.advance(kMs);
    gpio.write(Gpio::kMaskDataLsw, 0xFF7F0080);  // no change
    gpio.write(Gpio::kMaskDataLsw, 0xFFFE0001);  // another pin
    clock.advance(kMs);
    gpio.write(Gpio::kOen, 0);  // driver off: the LED goes dark with the level still 1
    ASSERT_EQ(gpio.ledHistory().size(), 2u);
    EXPECT_EQ(gpio.ledHistory()[0].at, kMs);
    EXPECT_TRUE(gpio.ledHistory()[0].on);
    EXPECT_EQ(gpio.ledHistory()[1].at, 3 * kMs);
    EXPECT_FALSE(gpio.ledHistory()[1].on);
}

class GpioDriver : public ::testing::Test {
protected:
    void SetUp() override {
        XGpioPs_Config* config = XGpioPs_LookupConfig(XPAR_PS7_GPIO_0_DEVICE_ID);
        // A fatal failure in SetUp keeps the test body from running, and it also stops the next
        // line from dereferencing a null config.
        ASSERT_NE(config, nullptr);
        ASSERT_EQ(config->BaseAddress, static_cast<UINTPTR>(XPAR_PS7_GPIO_0_BASEADDR));
        ASSERT_EQ(XGpioPs_CfgInitialize(&gpio_, config, config->BaseAddress), XST_SUCCESS);
    }
    Board board_;
    XGpioPs gpio_{};
};

// Both ends of each bank (0-31, 32-53, 54-85, 86-117), the edges between 16-bit halves in the
// first two, and the LED's pin. The list must stay in ascending order, because the direction test
// compares against it with other <= pin.
const u32 kPins[] = {0, 7, 15, 16, 31, 32, 47, 48, 53, 54, 85, 86, 117};

TEST_F(GpioDriver, OutputDirectionTurnsOnDirectionAndDriverOfThatPinOnly) {
    for (u32 pin : kPins) {
        XGpioPs_SetDirectionPin(&gpio_, pin, 1);
        for (u32 other = 0; other < Gpio::kPins; ++other) {
            // Pins enabled in earlier rounds stay driven. After pin 15, for example, 0, 7 and 15
            // drive, while 16 is in the list but has not had its turn.
            const bool shouldDrive = other <= pin && std::find(std::begin(kPins), std::end(kPins),
                                                               other) != std::end(kPins);
            ASSERT_EQ(board_.gpio().pinDriven(static_cast<int>(other)), shouldDrive)
                << "after pin " << pin << ", pin " << other;
        }
    }
    XGpioPs_SetDirectionPin(&gpio_, 7, 0);
    EXPECT_FALSE(board_.gpio().pinDriven(7));
    EXPECT_TRUE(board_.gpio().pinDriven(0));
}

TEST_F(GpioDriver, WritePinChangesOnlyItsPin) {
    // Each pin must be a driven output first, or pinLevel would show the outside level instead of
    // the written one.
    for (u32 pin = 0; pin < Gpio::kPins; ++pin) XGpioPs_SetDirectionPin(&gpio_, pin, 1);
    // A pattern with neighbours on both sides of every tested pin differing.
    auto level = [](u32 pin) { return pin % 3 == 0; };
    for (u32 pin = 0; pin < Gpio::kPins; ++pin) XGpioPs_WritePin(&gpio_, pin, level(pin));
    for (u32 pin : kPins) {
        XGpioPs_WritePin(&gpio_, pin, !level(pin));
        for (u32 other = 0; other < Gpio::kPins; ++other) {
            const bool expected = other == pin ? !level(other) : level(other);
            ASSERT_EQ(board_.gpio().pinLevel(static_cast<int>(other)), expected)
                << "after writing pin " << pin << ", pin " << other;
        }
        // Puts the pattern back, so that the next round can again expect level(other) everywhere
        // but at its own pin.
        XGpioPs_WritePin(&gpio_, pin, level(pin));
    }
}

TEST_F(GpioDriver, ReadPinReturnsThePadLevel) {
    board_.gpio().setInput(40, true);
    EXPECT_EQ(XGpioPs_ReadPin(&gpio_, 40), 1u);
    // Pin 41 shares a bank with the high pin 40, so a read that picked the wrong bit would show
    // here.
    EXPECT_EQ(XGpioPs_ReadPin(&gpio_, 41), 0u);
    XGpioPs_SetDirectionPin(&gpio_, 41, 1);
    XGpioPs_WritePin(&gpio_, 41, 1);
    EXPECT_EQ(XGpioPs_ReadPin(&gpio_, 41), 1u);
}

TEST_F(GpioDriver, UnknownDeviceHasNoConfiguration) {
    EXPECT_EQ(XGpioPs_LookupConfig(1), nullptr);
}

TEST_F(GpioDriver, BadArgumentsEndTheRunThroughTheAssertion) {
    // The console is up, as after boot, so each report leaves UART1 instead of waiting out the
    // transmitter's bound.
    board_.bootEnvironment();
    // Zeroed and never passed through a successful XGpioPs_CfgInitialize, so each call on it must
    // stop at the driver's readiness check.
    XGpioPs never{};
    // 118 is the first number past the last pin, 117. StopRun carries control out of the driver,
    // which lets the following calls run in the same test.
    EXPECT_THROW(XGpioPs_SetDirectionPin(&gpio_, 118, 1), StopRun);
    EXPECT_THROW(XGpioPs_WritePin(&gpio_, 118, 1), StopRun);
    EXPECT_THROW(XGpioPs_ReadPin(&gpio_, 118), StopRun);
    EXPECT_THROW(XGpioPs_SetDirectionPin(&gpio_, 7, 2), StopRun);
    EXPECT_THROW(XGpioPs_WritePin(&never, 7, 1), StopRun) << "not initialised";
    EXPECT_THROW(XGpioPs_ReadPin(&never, 7), StopRun) << "not initialised";
    EXPECT_THROW(XGpioPs_SetDirectionPin(&never, 7, 1), StopRun) << "not initialised";
    EXPECT_THROW(XGpioPs_ReadPin(nullptr, 7), StopRun);
    EXPECT_THROW(XGpioPs_WritePin(nullptr, 7, 1), StopRun);
    EXPECT_THROW(XGpioPs_SetDirectionPin(nullptr, 7, 1), StopRun);
    EXPECT_THROW(XGpioPs_CfgInitialize(&never, nullptr, 0), StopRun);
    // Characters leave the UART only as simulated time passes, so the clock must move on before
    // the console text is searched.
    board_.clock().advance(100 * kMs);
    EXPECT_NE(board_.console().text().find("Xil_Assert: "), std::string::npos);
}

}  // namespace
}  // namespace sim
