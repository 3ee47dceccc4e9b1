// Run alone: ctest --preset host -R 'MainLoop|StartUp'
// The firmware's main on the simulated board, watched from the devices themselves: the start-up
// steps in their order, and the loop's tail (the log row, the LED, the kill test) iteration by
// iteration across manual -> automatic -> manual -> automatic flight and a kill in the air.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/scenario/sim_peer.h"
#include "src/log_data.h"

extern "C" int firmware_main(void);

namespace {

constexpr int FLAP_MANUAL = 192000;
constexpr int FLAP_AUTO = 107600;
constexpr int GEAR_KILL = 118300;

struct Board {
    sim::Board board;
    Board() {
        board.bootEnvironment();
        board.setSafeReceiver();
        board.bus().onUnmapped = [](std::uint32_t, bool) {};
        // Still and level, no noise: the loop's course depends only on the switches below.
        board.mpu().setSource([](sim::Nanos) { return sim::ImuInput{}; });
    }
    // Runs main to its end (or to the time limit, which fails the test).
    int run(double limitSeconds) {
        board.clock().schedule(static_cast<sim::Nanos>(limitSeconds * 1e9),
                               [] { throw sim::StopRun{"time limit"}; });
        try {
            return firmware_main();
        } catch (const sim::StopRun& stop) {
            ADD_FAILURE() << "main did not return: " << stop.reason;
            return 1000;
        }
    }
};

// ---- start-up ----

// What each start-up step leaves on the devices, taken at the moment the next step begins.
TEST(StartUp, StepsRunInTheirOrder) {
    Board b;
    sim::Board& board = b.board;
    sim::scenario::SimPeer station(board);
    struct Seen {
        bool ledDriven, ledOn;
        std::uint64_t allocations;
        double uart0Baud;
        std::uint64_t i2cWrites, i2cTransfers;
        std::uint32_t pwmPeriod;
        sim::Nanos at;
    };
    auto seen = [&board] {
        return Seen{board.gpio().pinDriven(sim::Gpio::kLedPin), board.gpio().ledOn(),
                    board.heap().allocations(), board.uart0().baudRate(),
                    board.i2c0().registerWrites(), board.i2c0().transferCount(),
                    board.pwmOut(0).period(), board.clock().now()};
    };
    std::optional<Seen> atFirstAllocation, atUart0, atPwm, atTransfer, atLoop;
    board.heap().failWhen = [&](std::uint64_t, std::size_t) {
        if (!atFirstAllocation) atFirstAllocation = seen();
        return false;
    };
    board.uart0().setWriteObserver([&](std::uint32_t, std::uint32_t) {
        if (!atUart0) atUart0 = seen();
    });
    std::string console;
    board.uart1().setWriteObserver([&](std::uint32_t offset, std::uint32_t value) {
        if (offset != 0x30) return;  // the TX FIFO
        console += static_cast<char>(value);
        if (!atLoop && console.find("The quad loop is now beginning.") != std::string::npos) {
            atLoop = seen();
            board.clock().schedule(board.clock().now() + 100 * sim::kMs,
                                   [&board] { board.pwmIn(4).setPulse(GEAR_KILL); });
        }
    });
    const sim::Clock::EventId poll = board.clock().every(0, 10 * sim::kUs, [&] {
        if (!atPwm && board.pwmOut(0).period() != 0) atPwm = seen();
        if (!atTransfer && board.i2c0().transferCount() != 0) atTransfer = seen();
    });
    EXPECT_EQ(b.run(60), 0);
    board.clock().cancel(poll);

    // The LED is switched off before the receive buffer is created ...
    ASSERT_TRUE(atFirstAllocation);
    EXPECT_TRUE(atFirstAllocation->ledDriven);
    EXPECT_FALSE(atFirstAllocation->ledOn);
    EXPECT_GT(std::fabs(atFirstAllocation->uart0Baud - 921600), 9216.0);
    // ... which comes before the ground-link port is opened ...
    ASSERT_TRUE(atUart0);
    EXPECT_GE(atUart0->allocations, 1u);
    EXPECT_EQ(atUart0->i2cWrites, 0u);
    EXPECT_EQ(atUart0->pwmPeriod, 0u);
    // ... then the I2C bus, then the motor outputs ...
    ASSERT_TRUE(atPwm);
    EXPECT_NEAR(atPwm->uart0Baud, 921600, 921600 * 0.01);
    EXPECT_GT(atPwm->i2cWrites, 0u);
    EXPECT_EQ(atPwm->i2cTransfers, 0u) << "the sensor is started after the motors";
    // ... whose one-second pause at minimum pulse comes before the sensor is started.
    ASSERT_TRUE(atTransfer);
    EXPECT_GE(atTransfer->at - atPwm->at, 999 * sim::kMs);
    EXPECT_EQ(atTransfer->pwmPeriod, 222222u);
    EXPECT_FALSE(atPwm->ledOn);
    EXPECT_FALSE(atTransfer->ledOn);
    // The loop begins after all of it.
    ASSERT_TRUE(atLoop);
    EXPECT_GT(atLoop->at, atTransfer->at);
}

// ---- the loop's tail ----

// One loop iteration as the devices show it: it starts with its motor write; its tail's effects
// (log row, LED) are read just before the next iteration's motor write.
struct Iteration {
    sim::Nanos at = 0;
    int rowsAfter = 0;
    bool ledAfter = false;
};

TEST(MainLoop, LogsLightsAndEndsIterationByIterationAcrossModeChanges) {
    Board b;
    sim::Board& board = b.board;
    sim::scenario::SimPeer station(board);
    station.station().setPoseSource(
        [](ground::Time) { return std::optional<ground::Pose>(ground::Pose{0.2f, -0.3f, 1.0f}); });
    station.poke();

    std::vector<Iteration> its;
    std::uint64_t writes = board.pwmOut(0).writes();
    Iteration state;  // as of the latest poll
    // The pilot's script, in iterations: the switch to automatic after 30 manual iterations, back
    // to manual after 33 logged rows (a count not a multiple of the blink's 20), to automatic again
    // after 25 more manual iterations, the kill switch 27 rows later.
    enum Phase { Manual1, Auto1, Manual2, Auto2, Killed } phase = Manual1;
    int phaseStart = 0, rowsAtPhase = 0;
    bool looping = false;
    const sim::Clock::EventId poll = board.clock().every(0, 20 * sim::kUs, [&] {
        const std::uint64_t w = board.pwmOut(0).writes();
        if (w != writes) {
            if (!its.empty()) {
                its.back().rowsAfter = state.rowsAfter;
                its.back().ledAfter = state.ledAfter;
            }
            its.push_back(Iteration{board.clock().now()});
            writes = w;
        }
        state.rowsAfter = arrayIndex;
        state.ledAfter = board.gpio().ledOn();
        if (!looping) {
            looping = state.ledAfter;  // the first iteration's tail lights the LED
            if (looping) {
                phaseStart = static_cast<int>(its.size());
                // Throttle up once the gate is open: the trim of automatic flight.
                board.pwmIn(0).setPulse(150000);
            }
            return;
        }
        const int n = static_cast<int>(its.size()) - phaseStart;
        switch (phase) {
            case Manual1:
                if (n >= 30) { board.pwmIn(5).setPulse(FLAP_AUTO); phase = Auto1; }
                break;
            case Auto1:
                if (arrayIndex >= 33) {
                    board.pwmIn(5).setPulse(FLAP_MANUAL);
                    phase = Manual2;
                    phaseStart = static_cast<int>(its.size());
                }
                break;
            case Manual2:
                if (n >= 25) {
                    board.pwmIn(5).setPulse(FLAP_AUTO);
                    phase = Auto2;
                    rowsAtPhase = arrayIndex;
                }
                break;
            case Auto2:
                if (arrayIndex > rowsAtPhase && arrayIndex - rowsAtPhase >= 27) {
                    board.pwmIn(4).setPulse(GEAR_KILL);
                    phase = Killed;
                }
                break;
            case Killed: break;
        }
    });
    EXPECT_EQ(b.run(60), 0);
    board.clock().cancel(poll);
    ASSERT_EQ(phase, Killed);

    // The iterations of the loop: from the first lit tail to the kill iteration. The last two
    // motor writes are the kill iteration's and the end of flight's minimum pulse.
    std::size_t first = 0;
    while (first < its.size() && !its[first].ledAfter) first++;
    ASSERT_GT(first, 0u) << "the motors' start-up write comes first";
    ASSERT_GT(its.size(), first + 2);
    const std::size_t kill = its.size() - 2;
    ASSERT_GT(kill, first);

    // The LED after every tail: steady on in manual flight; in automatic flight the counter of
    // logged iterations, kept across manual flight, switches it off at 10 and on again at 20.
    int counter = 0;
    bool led = false;
    int previousRows = its[first - 1].rowsAfter;
    int manualRun = 0, autoStretches = 0;
    bool inAuto = false;
    for (std::size_t i = first; i < kill; i++) {
        const int logged = its[i].rowsAfter - previousRows;
        ASSERT_TRUE(logged == 0 || logged == 1) << "iteration " << i - first;
        previousRows = its[i].rowsAfter;
        if (logged) {
            if (!inAuto) autoStretches++;
            inAuto = true;
            counter++;
            if (counter == 10) {
                led = false;
            } else if (counter >= 20) {
                led = true;
                counter = 0;
            }
        } else {
            inAuto = false;
            manualRun++;
            led = true;
        }
        ASSERT_EQ(its[i].ledAfter, led) << "iteration " << i - first << ", blink count " << counter;
    }
    EXPECT_EQ(autoStretches, 2);
    EXPECT_GE(manualRun, 30 + 25);

    // The kill iteration is still logged, and its row holds what the motors got before the
    // end of flight set them to the minimum pulse.
    const int rowsBeforeKill = its[kill - 1].rowsAfter;
    EXPECT_EQ(arrayIndex, rowsBeforeKill + 1);
    const log_t& last = logArray[arrayIndex - 1];
    for (int m = 0; m < 4; m++) {
        const auto& h = board.pwmOut(m).history();
        ASSERT_GE(h.size(), 2u);
        EXPECT_EQ(h.back().pulse, 100000u) << "motor " << m;
        EXPECT_GT(h.back().at, its[kill].at) << "motor " << m;
        // The value in force just before the end-of-flight write.
        const std::uint32_t before = h[h.size() - 2].pulse;
        EXPECT_EQ(static_cast<std::uint32_t>(last.motors[m]), before) << "motor " << m;
        EXPECT_NE(before, 100000u) << "motor " << m << ": the case must tell the two apart";
    }

    // Each row's time stamp is the sum of every iteration's slice so far: within an automatic
    // stretch the next row adds exactly its own slice; across manual flight the slices of the
    // unlogged iterations are in it too.
    ASSERT_GE(arrayIndex, 33 + 27);
    int jumps = 0;
    for (int r = 1; r < arrayIndex; r++) {
        const log_t& row = logArray[r];
        const float sum = logArray[r - 1].time_stamp + row.time_slice;
        EXPECT_GE(row.time_slice, 0.005f) << "row " << r;
        EXPECT_LT(row.time_slice, 0.0055f) << "row " << r;
        if (row.time_stamp != sum) {
            jumps++;
            EXPECT_GT(row.time_stamp, sum + 20 * 0.005f) << "row " << r;
        }
    }
    EXPECT_EQ(jumps, 1) << "one stretch of manual flight between the two automatic ones";
}

}  // namespace
