// The bench tools on the simulated board: the button motor tool, the sine sweep, the receiver
// frame reader and the one-character gain tuner.
// Run alone: ctest --preset host -R 'Bench(Buttons|Frame|Tune)?\.'
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "controllers.h"
#include "sim/board/board.h"
#include "test_line.h"
#include "uart.h"
#include "util.h"

namespace gatelog_test {
namespace {

using sim::kMs;
using sim::kUs;

// The tools run directly on the test's thread against the virtual clock. Input is therefore
// scheduled or sent before the call that is to see it, and output is read after settle().
class Bench : public ::testing::Test {
protected:
    Bench() {
        board.bootEnvironment();
        EXPECT_NE(uart0_init(0, 921600), nullptr);
    }

    // `at` is an absolute time on the virtual clock, and `mask` has one bit per button. The
    // release clears all buttons at once, so presses must not overlap, or the first release would
    // end the second press.
    void press(std::uint32_t mask, sim::Nanos at, sim::Nanos hold) {
        board.clock().schedule(at, [this, mask] { board.buttons().set(mask); });
        board.clock().schedule(at + hold, [this] { board.buttons().set(0); });
    }

    // Calls the button tool as a bench loop would, until the virtual clock passes `until`.
    void driveUntil(sim::Nanos until) {
        while (board.clock().now() < until) b_drive_pulse();
    }

    // The tools drive the four motors alike, so one expected pulse serves for all of them.
    void expectAllOutputs(std::uint32_t pulse) {
        for (int m = 0; m < 4; m++) EXPECT_EQ(board.pwmOut(m).pulse(), pulse) << "output " << m;
    }

    // Lets everything queued in the UARTs' transmit FIFOs reach the far ends of the lines.
    void settle() { board.clock().advance(50 * kMs); }
    const std::string& console() { return board.console().text(); }

    // The line is built on the board, so the board has to come first.
    sim::Board board;
    TestLine line{board};
};

struct Press {
    std::uint32_t mask;
    int times;
};

// The expected pulse is the one left after the whole sequence, not after each press.
struct ButtonCase {
    const char* name;
    std::vector<Press> presses;  // in order, each held 3 ms with 2 ms between presses
    std::uint32_t pulse;
};
void PrintTo(const ButtonCase& c, std::ostream* os) { *os << c.name; }

class BenchButtons : public Bench, public ::testing::WithParamInterface<ButtonCase> {};

TEST_P(BenchButtons, StepsThePulseOncePerPressWithinItsLimits) {
    const ButtonCase& c = GetParam();
    // Presses start every 5 ms. For three of button 0 and one of button 1 they begin at 1, 6, 11
    // and 16 ms, and the tool is driven until 26 ms, which leaves time after the last release.
    sim::Nanos at = 1 * kMs;
    for (const Press& p : c.presses) {
        for (int i = 0; i < p.times; i++) {
            press(p.mask, at, 3 * kMs);
            at += 5 * kMs;
        }
    }
    driveUntil(at + 5 * kMs);
    expectAllOutputs(c.pulse);
}

// A step is 1000 counts from a start of 100000, so three up and one down give 102000. The limits
// show in the long runs: 102 steps up end at 200000 instead of 202000, and one up with three down
// ends at 100000. With two buttons held, the lower-numbered one acts.
INSTANTIATE_TEST_SUITE_P(
    Presses, BenchButtons,
    ::testing::Values(
        ButtonCase{"Button0HeldStepsOncePerPress", {{0x1, 2}}, 102000},
        ButtonCase{"Button0StopsAt200000", {{0x1, 102}}, 200000},
        ButtonCase{"Button1StepsDown", {{0x1, 3}, {0x2, 1}}, 102000},
        ButtonCase{"Button1StopsAt100000", {{0x1, 1}, {0x2, 3}}, 100000},
        ButtonCase{"Buttons0And1TogetherOnlyButton0Acts", {{0x3, 1}}, 101000},
        ButtonCase{"Button2SetsMotor0Percent", {{0x1, 2}, {0x4, 1}}, 115000},
        ButtonCase{"Button2AboveButton3", {{0xC, 1}}, 115000},
        ButtonCase{"StepsFromMotor0Percent", {{0x4, 1}, {0x1, 1}}, 116000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Bench, Button0WaitsForItsReleaseButton2DoesNot) {
    // The button is down from 1 to 21 ms and the call starts at 2 ms. Returning no earlier than 21
    // ms shows that the call itself waits for the release.
    press(0x1, 1 * kMs, 20 * kMs);
    board.clock().advanceTo(2 * kMs);
    b_drive_pulse();
    EXPECT_GE(board.clock().now(), 21 * kMs);

    // Here the button stays down until 50 ms, but the call made at 31 ms has to return before
    // that, with the outputs already set.
    press(0x4, 30 * kMs, 20 * kMs);
    board.clock().advanceTo(31 * kMs);
    b_drive_pulse();
    EXPECT_LT(board.clock().now(), 50 * kMs);
    expectAllOutputs(MOTOR_0_PERCENT);
}

TEST_F(Bench, Button3PrintsFourReceiverChannelsOncePerPress) {
    // All six channels get a width, so the missing line for channel 4 is the tool's choice and not
    // a lack of input.
    const std::uint32_t widths[6] = {110200, 149800, 149700, 149800, 170800, 192000};
    for (int ch = 0; ch < 6; ch++) board.pwmIn(ch).setPulse(widths[ch]);
    // The tool is called over and over during the 20 ms hold, so a report per call instead of per
    // press would raise the count above 1.
    press(0x8, 1 * kMs, 20 * kMs);
    driveUntil(30 * kMs);
    settle();

    const std::string report =
        "Channel 0:  110200\nChannel 1:  149800\nChannel 2:  149700\nChannel 3:  149800\n";
    EXPECT_EQ(countOf(console(), report), 1);
    EXPECT_EQ(countOf(console(), "Channel 4:"), 0);
    EXPECT_EQ(board.pwmOut(0).history().size(), 0u);  // the motors are left alone
}

TEST_F(Bench, SineSweepRisesFromTheMinimumPulse) {
    // The sweep may not drop below 100000, and each pulse is compared with the one before it, so a
    // single step back fails at its call number.
    std::uint32_t previous = 100000;
    for (int i = 1; i <= 2000; i++) {
        const sim::Nanos start = board.clock().now();
        sine_example();
        // The time is virtual: the tool itself has to let at least 300 microseconds pass in each
        // call.
        EXPECT_GE(board.clock().now() - start, 300 * kUs);
        const std::uint32_t pulse = board.pwmOut(3).pulse();
        ASSERT_GE(pulse, previous) << "call " << i;  // sin rises over the first 0.2 rad
        previous = pulse;
    }
    // 2000 calls bring the angle to 0.2 rad, or 0.0001 rad a call. The sine of 0.2 is about
    // 0.1987, so the pulse ends near 119866; the tolerance of 1 covers rounding.
    const auto expected = static_cast<std::uint32_t>(100000 + std::fabs(std::sin(0.2)) * 100000);
    EXPECT_NEAR(previous, expected, 1);
    expectAllOutputs(previous);
}

TEST_F(Bench, SineSweepShowsNewAndDrivenPulseWhileButton0IsHeld) {
    // Ten calls move the sweep off its start, so there is a driven pulse to compare the next one
    // with.
    for (int i = 0; i < 10; i++) sine_example();
    const std::uint32_t driven = board.pwmOut(0).pulse();
    // The press begins 1 microsecond from now and the clock is moved on by 2, so the button is
    // already down when the call starts. It is up again after 201, within the 300 or more that the
    // call takes.
    press(0x1, board.clock().now() + 1 * kUs, 200 * kUs);
    board.clock().advance(2 * kUs);
    sine_example();
    settle();
    const std::uint32_t now = board.pwmOut(0).pulse();
    // If both pulses were equal, the text below could not show which of them is printed first.
    ASSERT_NE(now, driven);
    const std::string shown = std::to_string(now) + "   " + std::to_string(driven) + "\n";
    EXPECT_GE(countOf(console(), shown), 1);
}

TEST_F(Bench, PrintMixerShowsFourValuesOnOneLine) {
    // The fifth entry is there to be left out: the whole console text is compared, so printing 99
    // would fail the test.
    int mixer[5] = {100000, -2, 3, 200000, 99};
    print_mixer(mixer);
    settle();
    EXPECT_EQ(console(), "0 : 100000\t\t\t1 : -2\t\t\t2 : 3\t\t\t3 : 200000\t\t\t\n");
}

// `line` holds the raw bytes sent, and `mixer` the full five-entry array expected after the call.
struct FrameCase {
    const char* name;
    std::vector<std::uint8_t> line;
    std::vector<int> mixer;
};
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class BenchFrame : public Bench, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(BenchFrame, DecodesTwelveDataBytesIntoFourChannels) {
    const FrameCase& c = GetParam();
    // The bytes are sent before the call because the reader does not return until it has a
    // complete frame.
    line.send(c.line);
    // The -1 values make an entry that the reader leaves alone visible, including the fifth, which
    // has to become 0.
    int mixer[5] = {-1, -1, -1, -1, -1};
    read_bluetooth_all(mixer);
    EXPECT_EQ(std::vector<int>(mixer, mixer + 5), c.mixer);
}

// Each channel is two bytes, high byte first: 'A' is 65 and 'B' is 66, so 65 * 256 + 66 = 16706.
// The fifth entry is 0.
const std::vector<int> kABCDEFGH = {16706, 17220, 17734, 18248, 0};

// A frame is 12 bytes between two 'S' marks, where every third byte is a separator whose value
// does not matter: the last case uses zeros. In the short frame the 'S' that ends "12," also
// starts the good frame. Bytes 0xFF and 0x01 give 255 * 256 + 1 = 65281; read as signed they would
// give a negative value.
INSTANTIATE_TEST_SUITE_P(
    Frames, BenchFrame,
    ::testing::Values(
        FrameCase{"PlainFrame", bytesOf("SAB,CD,EF,GH,S"), kABCDEFGH},
        FrameCase{"NoiseBeforeTheFrame", bytesOf("xy,zSAB,CD,EF,GH,S"), kABCDEFGH},
        FrameCase{"ShortFrameIsDropped", bytesOf("S12,SAB,CD,EF,GH,S"), kABCDEFGH},
        FrameCase{"BytesPastTheTwelfthAreDiscarded", bytesOf("SAB,CD,EF,GH,XYZS"), kABCDEFGH},
        FrameCase{"BytesAreUnsigned",
                  {'S', 0xFF, 0x01, 0, 0x80, 0x00, 0, 0x00, 0x7F, 0, 0xFE, 0xFF, 0, 'S'},
                  {65281, 32768, 127, 65279, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Bench, FrameReaderEchoesEachDataByteAndTheResult) {
    line.send(bytesOf("SAB,CD,EF,GH,S"));
    int mixer[5] = {};
    read_bluetooth_all(mixer);
    settle();
    std::string expected;
    // The separators are echoed like the data, so there are 12 echo lines, while the 'S' marks are
    // not echoed.
    for (char ch : std::string("AB,CD,EF,GH,")) expected += std::string("C=") + ch + ",\r\n";
    expected += "mixer: \"AB,CD,EF,GH,\" -> 16706 17220 17734 18248 0\r\n";
    EXPECT_EQ(console(), expected);
}

// Everything a command can change, so a case also proves that the values it does not name stay as
// they were.
struct Tuning {
    float cfKp, cfKd;
    double cfSetpoint;
    float gKp;
    int bias[4];
};

// `sent` is how often the report goes out in a row, and `wait` is the least virtual time the call
// has to take.
struct TuneCase {
    char command;
    Tuning after;
    const char* report;  // nullptr: nothing is sent
    int sent;
    sim::Nanos wait;
};
void PrintTo(const TuneCase& c, std::ostream* os) { *os << "key '" << c.command << "'"; }

// Starting point of every case: CF Kp 1, Kd 0.5, setpoint 0, G Kp 10, the biases as built.
constexpr Tuning kStart = {1.0f, 0.5f, 0.0, 10.0f, {-9900, -200, -10200, 250}};
// The struct is passed by value, so kStart stays untouched and the biases carry over from it.
constexpr Tuning with(Tuning t, float cfKp, float cfKd, double set, float gKp) {
    t.cfKp = cfKp;
    t.cfKd = cfKd;
    t.cfSetpoint = set;
    t.gKp = gKp;
    return t;
}
// Takes the new bias itself, not the change: withBias(0, -9800) is the result of adding 100 to
// -9900.
constexpr Tuning withBias(int motor, int bias) {
    Tuning t = kStart;
    t.bias[motor] = bias;
    return t;
}

const char* const kBiasesAsBuilt = "Motor bias's \t\t0: -9900 1: -200 2: -10200 3: 250 \r\n";

class BenchTune : public Bench, public ::testing::WithParamInterface<TuneCase> {};

TEST_P(BenchTune, AppliesOneCommandAndReportsItOnTheGroundLink) {
    const TuneCase& c = GetParam();
    gam_t gam{};
    // The other gyro and filter values stay zero; this one gives the space key's report its "GX:
    // 0.25".
    gam.gyro_xVel_p = 0.25f;
    PID_t cf{};
    cf.Kp = kStart.cfKp;
    cf.Kd = kStart.cfKd;
    cf.setpoint = kStart.cfSetpoint;
    PID_t g{};
    g.Kp = kStart.gKp;

    // The time is taken around the call alone, since settle() adds 50 ms that would hide a missing
    // wait.
    const sim::Nanos start = board.clock().now();
    bluetoothTunePID(c.command, &gam, &cf, &g);
    const sim::Nanos took = board.clock().now() - start;
    settle();

    EXPECT_FLOAT_EQ(cf.Kp, c.after.cfKp);
    EXPECT_FLOAT_EQ(cf.Kd, c.after.cfKd);
    EXPECT_DOUBLE_EQ(cf.setpoint, c.after.cfSetpoint);
    EXPECT_FLOAT_EQ(g.Kp, c.after.gKp);
    // The biases are globals, not arguments. The expected values count from kStart, so the globals
    // must hold their built values when a case begins.
    EXPECT_EQ(std::vector<int>({motor0_bias, motor1_bias, motor2_bias, motor3_bias}),
              std::vector<int>(c.after.bias, c.after.bias + 4));

    std::string expected;
    for (int i = 0; i < c.sent; i++) expected += c.report;
    // The whole content of the link is compared, so an extra report or a stray byte fails the case
    // too.
    EXPECT_EQ(std::string(line.bytes().begin(), line.bytes().end()), expected);
    EXPECT_GE(took, c.wait);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, BenchTune,
    ::testing::Values(
        TuneCase{'P', with(kStart, 1.5f, 0.5f, 0, 10), "CFP Coeff:  1.5 D  0.5 GP Coeff: 10.0\n\r", 1, 5 * kMs},
        TuneCase{'p', with(kStart, 0.5f, 0.5f, 0, 10), "CFP Coeff:  0.5 D  0.5 GP Coeff: 10.0\n\r", 1, 5 * kMs},
        TuneCase{'O', with(kStart, 1.2f, 0.5f, 0, 10), "CFP Coeff:  1.2 D  0.5 GP Coeff: 10.0\n\r", 1, 5 * kMs},
        TuneCase{'o', with(kStart, 0.8f, 0.5f, 0, 10), "CFP Coeff:  0.8 D  0.5 GP Coeff: 10.0\n\r", 1, 5 * kMs},
        TuneCase{'I', with(kStart, 1.1f, 0.5f, 0, 10), "CFP Coeff:  1.1 D  0.5 GP Coeff: 10.0\n\r", 1, 5 * kMs},
        TuneCase{'i', with(kStart, 0.9f, 0.5f, 0, 10), "CFP Coeff:  0.9 D  0.5 GP Coeff: 10.0\n\r", 1, 5 * kMs},
        TuneCase{'D', with(kStart, 1.0f, 0.6f, 0, 10), "CFP Coeff:  1.0 D  0.6 GP Coeff: 10.0\n\r", 1, 5 * kMs},
        TuneCase{'d', with(kStart, 1.0f, 0.4f, 0, 10), "CFP Coeff:  1.0 D  0.4 GP Coeff: 10.0\n\r", 1, 5 * kMs},
        TuneCase{'W', with(kStart, 1.0f, 0.5f, 0, 11), "CFP Coeff:  1.0 D  0.5 GP Coeff: 11.0\n\r", 1, 5 * kMs},
        TuneCase{'w', with(kStart, 1.0f, 0.5f, 0, 9), "CFP Coeff:  1.0 D  0.5 GP Coeff:  9.0\n\r", 1, 5 * kMs},
        TuneCase{'E', with(kStart, 1.0f, 0.5f, 0, 12), "CFP Coeff:  1.0 D  0.5 GP Coeff: 12.0\n\r", 1, 5 * kMs},
        TuneCase{'e', with(kStart, 1.0f, 0.5f, 0, 8), "CFP Coeff:  1.0 D  0.5 GP Coeff:  8.0\n\r", 1, 5 * kMs},
        TuneCase{'R', with(kStart, 1.0f, 0.5f, 0, 15), "CFP Coeff:  1.0 D  0.5 GP Coeff: 15.0\n\r", 1, 5 * kMs},
        TuneCase{'r', with(kStart, 1.0f, 0.5f, 0, 5), "CFP Coeff:  1.0 D  0.5 GP Coeff:  5.0\n\r", 1, 5 * kMs},
        TuneCase{'S', with(kStart, 1.0f, 0.5f, 1.0, 10), "Setpoint:  1.0\n\r", 1, 5 * kMs},
        TuneCase{'s', with(kStart, 1.0f, 0.5f, -1.0, 10), "Setpoint: -1.0\n\r", 1, 5 * kMs},
        TuneCase{' ', kStart, "CX  0.00 GP GX:  0.25\n\r", 1, 5 * kMs},
        TuneCase{'0', withBias(0, -9800), "Motor bias's \t\t0: -9800 1: -200 2: -10200 3: 250 \r\n", 2, 10 * kMs},
        TuneCase{'1', withBias(1, -100), "Motor bias's \t\t0: -9900 1: -100 2: -10200 3: 250 \r\n", 2, 10 * kMs},
        TuneCase{'2', withBias(2, -10100), "Motor bias's \t\t0: -9900 1: -200 2: -10100 3: 250 \r\n", 2, 10 * kMs},
        TuneCase{'3', withBias(3, 350), "Motor bias's \t\t0: -9900 1: -200 2: -10200 3: 350 \r\n", 2, 10 * kMs},
        TuneCase{')', withBias(0, -10000), "Motor bias's \t\t0: -10000 1: -200 2: -10200 3: 250 \r\n", 2, 10 * kMs},
        TuneCase{'!', withBias(1, -300), "Motor bias's \t\t0: -9900 1: -300 2: -10200 3: 250 \r\n", 2, 10 * kMs},
        TuneCase{'@', withBias(2, -10300), "Motor bias's \t\t0: -9900 1: -200 2: -10300 3: 250 \r\n", 2, 10 * kMs},
        TuneCase{'#', withBias(3, 150), "Motor bias's \t\t0: -9900 1: -200 2: -10200 3: 150 \r\n", 2, 10 * kMs},
        TuneCase{'Q', kStart, kBiasesAsBuilt, 2, 10 * kMs},
        TuneCase{'x', kStart, "", 0, 0}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so other keys are named by
        // character code: '!' becomes Code33. The cast is needed because isalnum is undefined for
        // negative values.
        const char ch = info.param.command;
        if (std::isalnum(static_cast<unsigned char>(ch))) return std::string("Key_") + ch;
        return "Code" + std::to_string(static_cast<int>(ch));
    });

}  // namespace
}  // namespace gatelog_test
