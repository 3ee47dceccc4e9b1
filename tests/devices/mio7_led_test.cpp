// Run alone: ctest --preset host -R 'StatusLed'
// The status LED on MIO pin 7, seen through the GPIO model's LED history.
#include <gtest/gtest.h>

#include <cstdint>

#include "mio7_led.h"
#include "sim/board/board.h"

namespace sim {
namespace {

// Drives the status LED functions on a fresh simulated board and judges them by the LED state and
// by the timed list of its changes. Switching on must set up the pin by itself, because these
// tests run no boot step first. Since the history holds changes and not writes, a repeated
// switch-on adds nothing, and a flash adds exactly two entries, on and then off. The timing tests
// compare the gaps between entries with half the requested period.
TEST(StatusLed, OnTwiceStaysOnAndWorksBeforeAnyOtherStartUpStep) {
    Board board;  // GPIO as at reset: no pin is an output yet
    MIO7_led_on();
    EXPECT_TRUE(board.gpio().ledOn());
    MIO7_led_on();
    EXPECT_TRUE(board.gpio().ledOn());
    EXPECT_EQ(board.gpio().ledHistory().size(), 1u);
    MIO7_led_off();
    EXPECT_FALSE(board.gpio().ledOn());
}

TEST(StatusLed, LeavesTheOtherPinsOfTheBankAlone) {
    Board board;
    Gpio& gpio = board.gpio();
    gpio.write(Gpio::kDirm, 0x00010201);  // pins 0, 9, 16
    gpio.write(Gpio::kOen, 0x00010201);
    gpio.write(Gpio::kData, 0x00010001);  // 0 and 16 high, 9 low
    MIO7_led_on();
    MIO7_led_off();
    MIO7_led_on();
    // 0x00010081 is pins 0, 7 and 16 high with pin 9 still driven low; the direction register has
    // gained only bit 7 (0x80).
    EXPECT_EQ(gpio.read(Gpio::kDataRo), 0x00010081u);
    EXPECT_EQ(gpio.read(Gpio::kDirm), 0x00010281u);
}

TEST(StatusLed, FlashingNoTimesLeavesTheLedAsItWas) {
    for (bool lit : {false, true}) {
        for (int times : {0, -3}) {
            Board board;
            if (lit) MIO7_led_on();
            // Taken after the optional switch-on, so that its own change, bus accesses and time do
            // not count against the flash call.
            const std::size_t changes = board.gpio().ledHistory().size();
            const std::uint64_t accesses = board.bus().reads() + board.bus().writes();
            const Nanos before = board.clock().now();
            flash_MIO_7_led(times, 100);
            EXPECT_EQ(board.gpio().ledOn(), lit) << times;
            EXPECT_EQ(board.gpio().ledHistory().size(), changes) << times;
            EXPECT_EQ(board.bus().reads() + board.bus().writes(), accesses) << "LED untouched";
            EXPECT_EQ(board.clock().now(), before) << "no wait";
        }
    }
}

TEST(StatusLed, TenFlashesOf100msLastOneSecondAndEndOff) {
    Board board;
    const Nanos start = board.clock().now();
    flash_MIO_7_led(10, 100);
    const Nanos duration = board.clock().now() - start;
    const auto& history = board.gpio().ledHistory();
    ASSERT_EQ(history.size(), 20u);
    for (std::size_t i = 0; i < history.size(); ++i) {
        EXPECT_EQ(history[i].on, i % 2 == 0) << "change " << i;
        if (i == 0) continue;
        // Each gap may exceed 50 ms by less than 1 us, which leaves room for the register accesses
        // but not for a longer wait.
        const Nanos gap = history[i].at - history[i - 1].at;
        EXPECT_GE(gap, 50 * kMs) << "change " << i;
        EXPECT_LT(gap, 50 * kMs + kUs) << "change " << i;
    }
    EXPECT_FALSE(board.gpio().ledOn());
    // The 20 changes span only 19 gaps, or 950 ms; the full second shows that the last dark half
    // is waited out too.
    EXPECT_GE(duration, kSec);
    EXPECT_LT(duration, kSec + 20 * kUs);
}

// Any positive count flashes that many times, each flash half the period on and half off, down to
// a period of one millisecond.
TEST(StatusLed, FlashesAsOftenAndAsFastAsAsked) {
    const struct {
        int times, ms;
    } cases[] = {{1, 100}, {3, 40}, {2, 1}};
    for (const auto& c : cases) {
        Board board;
        // Half of ms milliseconds is ms * 500 us. For a 1 ms period that is 500 us, which a half
        // period rounded to whole milliseconds would miss.
        const Nanos half = static_cast<Nanos>(c.ms) * 500 * kUs;
        flash_MIO_7_led(c.times, c.ms);
        const auto& history = board.gpio().ledHistory();
        ASSERT_EQ(history.size(), static_cast<std::size_t>(2 * c.times)) << c.times << " x " << c.ms;
        for (std::size_t i = 1; i < history.size(); ++i) {
            const Nanos gap = history[i].at - history[i - 1].at;
            EXPECT_GE(gap, half) << c.times << " x " << c.ms << ", change " << i;
            EXPECT_LT(gap, half + kUs) << c.times << " x " << c.ms << ", change " << i;
        }
        EXPECT_FALSE(board.gpio().ledOn());
    }
}

}  // namespace
}  // namespace sim
