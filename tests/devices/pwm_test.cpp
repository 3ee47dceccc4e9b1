// Run alone: ctest --preset host -R 'Pwm|Receiver|Switch|MotorStop|Msleep'
// The PWM generator and recorder models, and the firmware's PWM/receiver layer on them: start-up
// of the outputs, clamping, channel checks, receiver reads, switch decoding, the motor stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/board/address_map.h"
#include "sim/board/board.h"
#include "util.h"

namespace sim {
namespace {

// Tests the pulse models alone first and then the firmware functions that use them. A generator
// stamps each change of period or pulse with the clock, keeps it in its history and hands it to
// onChange; a recorder just returns the pulse a test has set. The PwmLayer tests call the
// firmware, then read the outputs' pulses, histories, console text and bus counts to see what it
// did. The switch decoding at the end is plain arithmetic and needs no board, while msleep needs
// one for its clock.
TEST(PwmModel, GeneratorKeepsPeriodAndPulseAndTheirChangesWithTimes) {
    Clock clock;
    PwmGenerator out(clock);
    std::vector<PulseChange> seen;
    out.onChange = [&](const PulseChange& c) { seen.push_back(c); };
    clock.advance(kMs);
    out.write(PwmGenerator::kPeriod, 222222);
    clock.advance(kMs);
    out.write(PwmGenerator::kPulse, 100000);
    out.write(PwmGenerator::kPulse, 100000);  // the same pulse again: the signal is unchanged
    clock.advance(kMs);
    out.write(PwmGenerator::kPulse, 150000);
    out.write(0x8, 5);  // no register there
    EXPECT_EQ(out.read(PwmGenerator::kPeriod), 222222u);
    EXPECT_EQ(out.read(PwmGenerator::kPulse), 150000u);
    // The counter takes in every write, including the repeated pulse and the one to offset 0x8,
    // while the history gains only the three real changes.
    EXPECT_EQ(out.writes(), 5u);
    ASSERT_EQ(out.history().size(), 3u);
    const PulseChange expected[] = {{kMs, 222222, 0}, {2 * kMs, 222222, 100000},
                                    {3 * kMs, 222222, 150000}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(out.history()[i].at, expected[i].at) << i;
        EXPECT_EQ(out.history()[i].period, expected[i].period) << i;
        EXPECT_EQ(out.history()[i].pulse, expected[i].pulse) << i;
        EXPECT_EQ(seen.at(i).pulse, expected[i].pulse) << i;
    }
}

// A long flight outgrows the room the history starts with: every change is still there, in
// order, and what onChange was handed is what the history holds.
TEST(PwmModel, TheHistoryKeepsEveryChangeInOrderAsItGrows) {
    Clock clock;
    PwmGenerator out(clock);
    std::vector<PulseChange> seen;
    out.onChange = [&](const PulseChange& c) { seen.push_back(c); };
    constexpr std::uint32_t kChanges = 200000;  // past the first room and its first doubling
    for (std::uint32_t i = 0; i < kChanges; ++i) {
        clock.advance(3);
        // Every 1000th step changes the period before the pulse, which makes two entries with the
        // same time. No write repeats the value in place, so 200000 pulses and 200 periods give
        // 200200 entries.
        if (i % 1000 == 0) out.write(PwmGenerator::kPeriod, 200000 + i);
        out.write(PwmGenerator::kPulse, 100000 + i % 50000);
    }
    const auto& h = out.history();
    ASSERT_EQ(h.size(), kChanges + kChanges / 1000);
    ASSERT_EQ(seen.size(), h.size());
    // Index into the history, which runs ahead of i by one for each period entry passed so far.
    std::size_t k = 0;
    for (std::uint32_t i = 0; i < kChanges; ++i) {
        const Nanos at = 3 * static_cast<Nanos>(i + 1);
        if (i % 1000 == 0) {
            ASSERT_EQ(h[k].at, at);
            ASSERT_EQ(h[k].period, 200000 + i);
            // A period entry still carries the pulse of the step before: at i = 1000 that is
            // 100999. At i = 0 no pulse has been written yet, hence 0.
            ASSERT_EQ(h[k].pulse, i == 0 ? 0u : 100000 + (i - 1) % 50000) << i;
            ++k;
        }
        ASSERT_EQ(h[k].at, at) << i;
        // Integer division finds the last step that set the period: i = 1234 gives 201000.
        ASSERT_EQ(h[k].period, 200000 + i / 1000 * 1000) << i;
        ASSERT_EQ(h[k].pulse, 100000 + i % 50000) << i;
        ASSERT_EQ(seen[k].at, h[k].at) << k;
        ASSERT_EQ(seen[k].pulse, h[k].pulse) << k;
        ++k;
    }
}

TEST(PwmModel, RecorderReadsTheLatestPulseAndIgnoresWrites) {
    PwmRecorder in;
    EXPECT_EQ(in.read(0), 0u);
    in.setPulse(149800);
    in.write(0, 1);
    EXPECT_EQ(in.read(0), 149800u);
    EXPECT_EQ(in.read(4), 0u);
}

// The firmware's layer needs the board; each output's pulse starts from a marker value so that a
// write shows, and a write to the wrong output shows too.
class PwmLayer : public ::testing::Test {
protected:
    // Lies inside the valid pulse range but equals no value that these tests expect to be written.
    static constexpr std::uint32_t kMarker = 123456;
    void SetUp() override {
        board_.bootEnvironment();
        // Goes straight to the models and not over the bus, so it does not add to the bus write
        // count.
        for (int i = 0; i < 4; ++i) board_.pwmOut(i).write(PwmGenerator::kPulse, kMarker);
    }
    std::vector<std::uint32_t> pulses() {
        std::vector<std::uint32_t> p;
        for (int i = 0; i < 4; ++i) p.push_back(board_.pwmOut(i).pulse());
        return p;
    }
    Board board_;
};

struct ChannelCase {
    int pulseWidth;
    int channel;
    std::uint32_t written;  // to that channel; ignored for a channel that does not exist
};

TEST_F(PwmLayer, WriteChannelClampsAndWritesOnlyExistingChannels) {
    // Pulses are limited to 100000..200000, with values on and just beside both limits. The
    // negative widths, down to the smallest int, must come out as 100000; a comparison made in
    // unsigned arithmetic would take them for huge and give 200000.
    const ChannelCase cases[] = {
        {250000, 0, 200000}, {99999, 1, 100000},  {-5, 1, 100000},   {100000, 2, 100000},
        {200000, 3, 200000}, {150000, 4, 0},      {150000, -1, 0},   {200001, 2, 200000},
        {100001, 3, 100001}, {-2147483647 - 1, 0, 100000},
    };
    for (const ChannelCase& c : cases) {
        // Restores the marker on all four outputs, since the previous case may have overwritten
        // one.
        SetUp();
        const std::uint64_t writesBefore = board_.bus().writes();
        pwm_write_channel(c.pulseWidth, c.channel);
        std::vector<std::uint32_t> expected(4, kMarker);
        const bool exists = c.channel >= 0 && c.channel < 4;
        if (exists) expected[c.channel] = c.written;
        EXPECT_EQ(pulses(), expected) << c.pulseWidth << " on channel " << c.channel;
        // Counting bus writes also catches a write for a missing channel that lands outside the
        // four outputs, where the pulses would not show it.
        EXPECT_EQ(board_.bus().writes() - writesBefore, exists ? 1u : 0u);
    }
}

TEST_F(PwmLayer, WriteAllClampsOnceAndWritesOutputsInOrder) {
    // The in-range value comes last and differs from the pulse before it, so each output gets a
    // fresh history entry for the order check below.
    for (const auto& [in, out] : {std::pair{250000, 200000u}, std::pair{50, 100000u},
                                 std::pair{150000, 150000u}}) {
        pwm_write_all(in);
        EXPECT_EQ(pulses(), std::vector<std::uint32_t>(4, out)) << in;
    }
    // Outputs 0, 1, 2, 3 in that order: each one's latest change is later than the one before.
    for (int i = 1; i < 4; ++i)
        EXPECT_GT(board_.pwmOut(i).history().back().at, board_.pwmOut(i - 1).history().back().at);
}

TEST_F(PwmLayer, InitSetsEveryOutputAnnouncesItAndHoldsTheMinimumForOneSecond) {
    const std::size_t consoleBefore = board_.console().text().size();
    const Nanos start = board_.clock().now();
    pwm_init();
    Nanos lastChange = 0;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(board_.pwmOut(i).period(), 222222u) << i;
        EXPECT_EQ(board_.pwmOut(i).pulse(), 100000u) << i;
        // The newest entry over all outputs marks the moment from which the one-second hold is
        // measured.
        lastChange = std::max(lastChange, board_.pwmOut(i).history().back().at);
    }
    EXPECT_GE(board_.clock().now() - lastChange, kSec) << "one second at the minimum pulse";
    EXPECT_LT(board_.clock().now() - start, kSec + 100 * kMs);
    // Every period is in place before the first pulse.
    Nanos lastPeriod = 0, firstPulse = kNever;
    for (int i = 0; i < 4; ++i) {
        for (const PulseChange& c : board_.pwmOut(i).history()) {
            // Leaves out what happened before pwm_init. A marker entry stamped exactly at start
            // does no harm, as the later period changes replace it in the maximum.
            if (c.at < start) continue;
            if (c.pulse == 100000) firstPulse = std::min(firstPulse, c.at);
            // A pulse still at the marker means that only the period has changed on this output,
            // so the entry dates a period write.
            if (c.pulse == kMarker) lastPeriod = std::max(lastPeriod, c.at);
        }
    }
    EXPECT_LT(lastPeriod, firstPulse);
    EXPECT_EQ(board_.console().text().substr(consoleBefore),
              "Period initialization starting\r\n"
              "Period initialization successful 222222\n"
              "Pulse initialization successful 100000\n"
              "In x config mode\n");
}

TEST_F(PwmLayer, KillSetsEveryOutputToTheMinimumAndSaysSo) {
    // Moves the outputs off the minimum first, so that the kill has something to change.
    pwm_write_all(180000);
    pwm_kill();
    board_.clock().advance(100 * kMs);  // the console line leaves the UART
    EXPECT_EQ(pulses(), std::vector<std::uint32_t>(4, 100000));
    const std::string notice =
        "Kill switch was touched, shutting off the motors and ending the program\n";
    const std::string& text = board_.console().text();
    ASSERT_GE(text.size(), notice.size());
    // Only the tail is compared, because the console may already hold earlier text.
    EXPECT_EQ(text.substr(text.size() - notice.size()), notice);
}

TEST_F(PwmLayer, ReceiverReadsEachChannelAndNothingOutsideThem) {
    // All six widths differ, so a swapped channel cannot go unnoticed.
    const std::uint32_t widths[6] = {110200, 149800, 149700, 149600, 170800, 192000};
    for (int i = 0; i < 6; ++i) board_.pwmIn(i).setPulse(widths[i]);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(read_rec(i), static_cast<int>(widths[i])) << i;
    int mixer[6] = {};
    read_rec_all(mixer);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(mixer[i], static_cast<int>(widths[i])) << i;

    // Channel 6 is the first past the end. The unchanged counts show that the range check comes
    // before the register access, not after it.
    for (int channel : {6, -1, 100}) {
        const std::uint64_t readsBefore = board_.bus().reads();
        const std::uint64_t writesBefore = board_.bus().writes();
        EXPECT_EQ(read_rec(channel), 0) << channel;
        EXPECT_EQ(board_.bus().reads(), readsBefore) << "no register read for " << channel;
        EXPECT_EQ(board_.bus().writes(), writesBefore);
    }
}

TEST(SwitchDecoding, KillWindowAndFlapThreshold) {
    struct Case {
        int value, kill, flap;
    };
    // Both kill limits are exclusive: 115001 to 124999 is a kill, 115000 and 125000 are not. Flap
    // begins above 150000, so no value sets both.
    const Case cases[] = {
        {0, 0, 0},          {115000, 0, 0}, {115001, 1, 0}, {118300, 1, 0},
        {124999, 1, 0},     {125000, 0, 0}, {150000, 0, 0}, {150001, 0, 1},
        {170800, 0, 1},     {192000, 0, 1}, {-118300, 0, 0},
    };
    for (const Case c : cases) {
        EXPECT_EQ(read_kill(c.value), c.kill) << c.value;
        EXPECT_EQ(read_flap(c.value), c.flap) << c.value;
    }
}

TEST(Msleep, WaitsTheMillisecondsAndNothingForNone) {
    Board board;
    struct Case {
        int msecs;
        Nanos waited;
    };
    // 4500 ms is 4.5e9 ns, more than 32 bits hold, so a wait cut to 32 bits would come out short.
    // A negative count must not turn into a huge unsigned one.
    for (const Case c : {Case{250, 250 * kMs}, Case{0, 0}, Case{-5, 0}, Case{4500, 4500 * kMs}}) {
        const Nanos before = board.clock().now();
        msleep(c.msecs);
        EXPECT_EQ(board.clock().now() - before, c.waited) << c.msecs;
    }
}

}  // namespace
}  // namespace sim
