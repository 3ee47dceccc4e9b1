// The IMU module on the simulated board: bus start-up, register routing and bounds, sensor
// start-up, the conversion of raw counts, a silent sensor, and the compass reading.
// Run alone: ctest --preset host -R 'ImuModule'
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "iic_mpu9150_utils.h"
#include "sim/board/board.h"
#include "xil_io.h"

namespace {

using sim::CadenceI2c;
using sim::Nanos;

// The SLCR lock and unlock registers. Writing 0xDF0D to the unlock address opens the control block
// for writes, and 0x767B to the lock address closes it again.
constexpr std::uint32_t kSlcrLock = 0xF8000004;
constexpr std::uint32_t kSlcrUnlock = 0xF8000008;

// Each test gets a fresh, booted board. The firmware calls take no board argument, so they act on
// whichever simulated board is live. Tests that need other board options build their own board
// outside this fixture.
class ImuModuleTest : public ::testing::Test {
protected:
    sim::Board board;
    // Length of the console text already handed out. It starts at 0, so the first newConsole()
    // also returns what was printed during boot. Tests therefore call it once and drop the result
    // before they compare text.
    std::size_t consoleSeen = 0;

    void SetUp() override { board.bootEnvironment(); }

    // Console text written since the last call (time is given to let UART1 drain).
    std::string newConsole() {
        board.clock().advance(50 * sim::kMs);
        const std::string& all = board.console().text();
        // This needs a console log that only grows: substr throws if consoleSeen lies past the
        // end. The 50 ms step above also moves simulated time for the firmware, which matters
        // wherever time is measured or reports are limited by time.
        std::string fresh = all.substr(consoleSeen);
        consoleSeen = all.size();
        return fresh;
    }
    // The argument is a transferCount() taken earlier, and the result is a copy of the last n
    // entries of the history, oldest first. The history must still hold all n of them, or the
    // start iterator would lie before its beginning.
    std::vector<CadenceI2c::Transfer> transfersSince(std::uint64_t count) {
        const auto& h = board.i2c0().recentTransfers();
        const std::uint64_t n = board.i2c0().transferCount() - count;
        return {h.end() - static_cast<std::ptrdiff_t>(n), h.end()};
    }
};

// The clock enable is bit 18, mask 0x00040000: 0x01FBCCCD has it clear and 0x01FFCCCD has it set.
// The row that starts from 0 shows that this bit alone is added.
TEST_F(ImuModuleTest, InitI2C0EnablesTheI2c0ClockOnlyWhenItIsOffAndSetsUp400kHz) {
    const struct {
        std::uint32_t before;
        bool unlocked;
        const char* line;
        std::uint64_t ignoredWrites;  // writes the locked control block turned away
        std::uint32_t after;
    } cases[] = {
        {0x01FFCCCD, false, "CPU_1x is set to I2C0\r\n", 0, 0x01FFCCCD},
        // A write that the hardware ignores is not noticed.
        {0x01FBCCCD, false, "CPU_1x is not set to I2C0..Setting now\r\n", 1, 0x01FBCCCD},
        {0x01FBCCCD, true, "CPU_1x is not set to I2C0..Setting now\r\n", 0, 0x01FFCCCD},
        {0x00000000, true, "CPU_1x is not set to I2C0..Setting now\r\n", 0, 0x00040000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The second row sets its value while the first has left the block locked, so this call
        // has to get past the lock, unlike a write by the firmware.
        board.slcr().set(sim::Slcr::kAperClkCtrl, c.before);
        Xil_Out32(c.unlocked ? kSlcrUnlock : kSlcrLock, c.unlocked ? 0xDF0D : 0x767B);
        newConsole();
        // Taken after the lock write and the console drain, so the difference below counts only
        // what initI2C0 itself attempted.
        const std::uint64_t ignored = board.slcr().ignoredWrites();
        EXPECT_EQ(initI2C0(), 0);
        EXPECT_EQ(newConsole(), c.line);
        EXPECT_EQ(board.slcr().ignoredWrites() - ignored, c.ignoredWrites);
        EXPECT_EQ(board.slcr().value(sim::Slcr::kAperClkCtrl), c.after);
        // The clock divider moves in whole steps, so a request for 400 kHz lands about 5 percent
        // below it.
        EXPECT_NEAR(board.i2c0().sclHz(), 378787.9, 0.1);
    }
}

TEST(ImuModuleAbsent, InitI2C0FailsOnABusHeldByADevice) {
    sim::Board::Options options;
    options.i2c0BusHeld = true;
    sim::Board board(options);
    board.bootEnvironment();
    // An empty handler, so accesses to unmapped addresses pass here without any action from the
    // test.
    board.bus().onUnmapped = [](std::uint32_t, bool) {};
    EXPECT_EQ(initI2C0(), -1);
    board.clock().advance(50 * sim::kMs);
    const std::string& text = board.console().text();
    const std::string error = "ERROR (initI2C0): Initializing I2C0\r\n";
    // Only the tail is compared, because boot and clock messages come first. The size check has to
    // be fatal: with a shorter text the unsigned subtraction below would wrap and substr would
    // throw.
    ASSERT_GE(text.size(), error.size());
    EXPECT_EQ(text.substr(text.size() - error.size()), error);
}

TEST(ImuModuleAbsent, AnAbsentControllerStartsAndEveryReadingFails) {
    // An emulator without the controller: set-up passes, every transfer fails, and no reading is
    // ever taken for one.
    sim::Board::Options options;
    options.i2c0Present = false;
    sim::Board board(options);
    board.bootEnvironment();
    board.bus().onUnmapped = [](std::uint32_t, bool) {};
    ASSERT_EQ(initI2C0(), 0);
    gam_t gam{};
    // A marker that a failed reading must leave alone. Converting a buffer of zeros would show up
    // too, as the biases alone would give accel_z 0.087, accel_x 0.023 and gyro_yVel_q -0.014 in
    // place of the values expected below.
    gam.accel_z = -1.0f;
    EXPECT_EQ(get_gam_reading(&gam), -1);
    EXPECT_EQ(gam.accel_z, -1.0f);
    EXPECT_EQ(gam.accel_x, 0.0f);
    EXPECT_EQ(gam.gyro_yVel_q, 0.0f);
}

TEST_F(ImuModuleTest, RegisterAddressChoosesTheDeviceAndAbove0x75NothingMoves) {
    ASSERT_EQ(initI2C0(), 0);
    newConsole();
    // The rows sit on both sides of each boundary: up to 0x12 goes to the compass at 0x0C, 0x13 to
    // 0x75 goes to the sensor at 0x68, and anything higher is refused.
    const struct {
        unsigned char reg;
        int device;  // -1: refused
    } cases[] = {{0x00, 0x0C}, {0x12, 0x0C}, {0x13, 0x68}, {0x75, 0x68}, {0x76, -1}, {0xFF, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE("register " + std::to_string(c.reg));
        // One byte is requested. The second must stay 0xCD in every case, which shows that nothing
        // is written past the requested length, and the first stays 0xAB when the read is refused.
        unsigned char buf[2] = {0xAB, 0xCD};
        const std::uint64_t before = board.i2c0().transferCount();
        iic0Read(buf, c.reg, 1);
        // Marks where the read's transfers end and the write's begin, so that the single list
        // fetched later can be split in two.
        const std::uint64_t between = board.i2c0().transferCount();
        iic0Write(c.reg, 0x00);
        const std::string text = newConsole();
        auto all = transfersSince(before);
        const std::vector<CadenceI2c::Transfer> reads(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(between - before));
        const std::vector<CadenceI2c::Transfer> writes(all.begin() + static_cast<std::ptrdiff_t>(between - before), all.end());
        if (c.device < 0) {
            EXPECT_TRUE(reads.empty());
            EXPECT_TRUE(writes.empty());
            char expected[200];
            std::snprintf(expected, sizeof expected,
                          "ERROR (iic0Read): Cannot read register address, 0x%x: out of bounds\r\n"
                          "ERROR (iic0Write) : Cannot write to register address, 0x%x: out of bounds\r\n",
                          c.reg, c.reg);
            EXPECT_EQ(text, expected);
            EXPECT_EQ(buf[0], 0xAB);
            EXPECT_EQ(buf[1], 0xCD);
            continue;
        }
        EXPECT_EQ(text, "");
        ASSERT_EQ(reads.size(), 2u);  // pointer write, then a separate read, each with STOP
        EXPECT_FALSE(reads[0].read);
        EXPECT_TRUE(reads[1].read);
        // Writing a register takes one transfer, where reading takes two.
        ASSERT_EQ(writes.size(), 1u);
        for (const auto& t : {reads[0], reads[1], writes[0]}) {
            EXPECT_EQ(t.addr, c.device);
            EXPECT_TRUE(t.stopped);
        }
        if (c.reg == 0x75) {
            EXPECT_EQ(buf[0], 0x68);  // WHO_AM_I
        }
        EXPECT_EQ(buf[1], 0xCD);
    }
}

TEST_F(ImuModuleTest, StartMPU9150ConfiguresTheSensorAndWarmsUpWithTwentyReadings) {
    ASSERT_EQ(initI2C0(), 0);
    const std::uint64_t before = board.i2c0().transferCount();
    const Nanos t0 = board.clock().now();
    EXPECT_EQ(startMPU9150(), 0);
    // At least 125 ms of simulated time: waits of 5 ms and 100 ms, then 1 ms for each of the 20
    // readings.
    EXPECT_GE(board.clock().now() - t0, (5000 + 100000 + 20 * 1000) * sim::kUs);
    const auto transfers = transfersSince(before);
    // Six transfers for the set-up, then a pointer write and a data read for each warm-up reading,
    // 46 in all.
    ASSERT_EQ(transfers.size(), 6u + 20u * 2u);
    for (const auto& t : transfers) EXPECT_TRUE(t.acked);
    int bursts = 0;
    // A reading is one burst of 14 bytes: three accelerometer axes, the temperature and three gyro
    // axes, two bytes each.
    for (const auto& t : transfers) bursts += (t.read && t.bytes.size() == 14);
    EXPECT_EQ(bursts, 20);
    // Later tests lean on these values. The range in 0x1C makes 4096 counts equal 1 g, the one in
    // 0x1B gives 16.4 counts per degree per second, and 0x37 opens the bypass through which the
    // compass answers.
    const struct {
        std::uint8_t reg, value;
    } expected[] = {{0x6B, 0x03}, {0x1A, 0x06}, {0x1B, 0x18}, {0x1C, 0x10}, {0x37, 0x02}};
    for (const auto& e : expected) EXPECT_EQ(board.mpu().peek(e.reg), e.value) << int(e.reg);

    // Level and still: about (0, 0, -1) g and no rotation, plus the firmware's biases.
    gam_t gam{};
    EXPECT_EQ(get_gam_reading(&gam), 0);
    // The tolerance is half a count at 4096 counts per g.
    EXPECT_NEAR(gam.accel_x, 0.023, 0.5 / 4096);
    EXPECT_NEAR(gam.accel_y, 0.009, 0.5 / 4096);
    EXPECT_NEAR(gam.accel_z, -1.0 + 0.087, 0.5 / 4096);
    EXPECT_NEAR(gam.gyro_xVel_p, 0.005, 1e-6);
    EXPECT_NEAR(gam.gyro_yVel_q, -0.014, 1e-6);
    EXPECT_NEAR(gam.gyro_zVel_r, 0.045, 1e-6);

    stopMPU9150();
    // Only the sleep bit is left set, so the clock selection written at start-up is gone as well.
    EXPECT_EQ(board.mpu().peek(0x6B), 0x40);
}

TEST_F(ImuModuleTest, RawCountsConvertToGRadiansAndRadiansPerSecond) {
    // Marks a field that a row does not check. NaN cannot clash with a real expected value, but it
    // never equals itself, so check() has to test it with isnan.
    constexpr float kSkip = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        sim::ImuCounts counts;
        float accel_z, pitch, roll, p, q;
        double tolerance;
    };
    // Biases are added after scaling. In the first row z is 1 + 0.087 = 1.087 g, and the x and y
    // biases of 0.023 and 0.009 alone tilt pitch to about 0.023 / 1.087 and roll to about -0.009 /
    // 1.087. In the fourth, 164 counts are 10 degrees per second, or 0.174533 rad/s, plus 0.005.
    // The last row covers both ends of the 16-bit range, where a sign or overflow mistake would
    // show.
    const Case cases[] = {
        {{{0, 0, 4096}, 0, {0, 0, 0}}, 1.087f, 0.02116f, -0.00828f, kSkip, kSkip, 1e-5},
        {{{4096, 0, 0}, 0, {0, 0, 0}}, kSkip, 1.4855f, kSkip, kSkip, kSkip, 5e-5},
        {{{0, 4096, 0}, 0, {0, 0, 0}}, kSkip, kSkip, -1.4818f, kSkip, kSkip, 5e-5},
        {{{0, 0, 0}, 0, {164, 0, 0}}, kSkip, kSkip, kSkip, 0.179533f, -0.014f, 1e-6},
        {{{0, 0, 0}, 0, {-32768, 32767, 0}}, kSkip, kSkip, kSkip, -34.8675f, 34.8575f, 5e-5},
    };
    ASSERT_EQ(initI2C0(), 0);
    for (const Case& c : cases) {
        board.mpu().setRawOverride(c.counts);
        gam_t gam{};
        // Preset because get_gam_reading must not write the compass fields, which belong to
        // ReadMag.
        gam.heading = 7.0f;
        gam.mag_x = 8.0f;
        EXPECT_EQ(get_gam_reading(&gam), 0);
        const auto check = [&](float got, float want, const char* name) {
            if (!std::isnan(want)) {
                EXPECT_NEAR(got, want, c.tolerance) << name;
            }
        };
        check(gam.accel_z, c.accel_z, "accel_z");
        check(gam.accel_pitch, c.pitch, "accel_pitch");
        check(gam.accel_roll, c.roll, "accel_roll");
        check(gam.gyro_xVel_p, c.p, "gyro_xVel_p");
        check(gam.gyro_yVel_q, c.q, "gyro_yVel_q");
        // The raw z rate is 0 in every row, so only its bias remains.
        EXPECT_FLOAT_EQ(gam.gyro_zVel_r, 0.045f);
        EXPECT_EQ(gam.heading, 7.0f);  // untouched
        EXPECT_EQ(gam.mag_x, 8.0f);
    }
}

// Each axis comes from its own pair of bytes, high and low: counts whose low bytes differ on every
// axis give, read together, what each gives read alone.
TEST_F(ImuModuleTest, EachAxisIsReadFromItsOwnHighAndLowByte) {
    ASSERT_EQ(initI2C0(), 0);
    const std::array<std::int16_t, 3> accel = {0x0123, 0x0245, -0x0367};
    const std::array<std::int16_t, 3> gyro = {0x0189, -0x01AB, 0x01CD};
    // Loads the given counts and returns the six converted axes. The status is not checked here: a
    // failed reading leaves zeros, which the comparison with the all-zero counts would then
    // expose.
    auto read = [&](const sim::ImuCounts& counts) {
        board.mpu().setRawOverride(counts);
        gam_t gam{};
        get_gam_reading(&gam);
        return std::array<float, 6>{gam.accel_x,     gam.accel_y,     gam.accel_z,
                                    gam.gyro_xVel_p, gam.gyro_yVel_q, gam.gyro_zVel_r};
    };
    const std::array<float, 6> none = read(sim::ImuCounts{});
    std::array<float, 6> alone{};
    for (int k = 0; k < 6; k++) {
        sim::ImuCounts one;
        if (k < 3) {
            one.accel[static_cast<std::size_t>(k)] = accel[static_cast<std::size_t>(k)];
        } else {
            one.gyro[static_cast<std::size_t>(k - 3)] = gyro[static_cast<std::size_t>(k - 3)];
        }
        // With one axis loaded, the bytes of the others are zero. If the code took a low byte from
        // a neighbour, this value would differ from the one read with all axes loaded.
        alone[static_cast<std::size_t>(k)] = read(one)[static_cast<std::size_t>(k)];
        EXPECT_NE(alone[static_cast<std::size_t>(k)], none[static_cast<std::size_t>(k)]) << "axis " << k;
    }
    sim::ImuCounts all;
    all.accel = accel;
    all.gyro = gyro;
    const std::array<float, 6> together = read(all);
    // Exact equality holds because the same counts go through the same arithmetic both times.
    for (std::size_t k = 0; k < 6; k++) EXPECT_EQ(together[k], alone[k]) << "axis " << k;
}

TEST_F(ImuModuleTest, AFailedReadingKeepsThePreviousOneAndIsReported) {
    ASSERT_EQ(initI2C0(), 0);
    EXPECT_EQ(startMPU9150(), 0);
    const struct {
        const char* what;
        std::function<void()> fault;
    } cases[] = {
        {"no acknowledgement", [&] { board.mpu().setResponding(false); }},
        {"arbitration lost on the pointer", [&] { board.i2c0().injectFault(CadenceI2c::Fault::ArbitrationLost); }},
        {"SCL held low on the pointer", [&] { board.i2c0().injectFault(CadenceI2c::Fault::SclStuckLow); }},
    };
    unsigned long failures = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Undoes the first row's fault, which lasts until it is switched back. Each round needs a
        // good reading first, so that there is something to keep.
        board.mpu().setResponding(true);
        gam_t gam{};
        ASSERT_EQ(get_gam_reading(&gam), 0);
        // Were the good reading zero, keeping it could not be told apart from clearing it.
        ASSERT_NE(gam.accel_z, 0.0f);
        const gam_t good = gam;
        newConsole();
        c.fault();
        EXPECT_EQ(get_gam_reading(&gam), -1);
        EXPECT_EQ(std::memcmp(&gam, &good, sizeof gam), 0) << "the previous reading is kept";
        ++failures;
        // One line at once, the count since the last report included (the reports are a second
        // apart here: newConsole lets time pass).
        EXPECT_EQ(newConsole(), "ERROR (get_gam_reading): Sensor read failed (" + std::to_string(failures) +
                                    " in all, 1 since the last report); previous reading kept\r\n");
        // Moves past the one-second report interval, so the next round's failure gets its own line
        // with 1 since the last report.
        board.clock().advance(1100 * sim::kMs);
    }

    // A sensor that stays silent: a line a second at most, each counting what it covers.
    board.mpu().setResponding(false);
    newConsole();
    gam_t gam{};
    for (int i = 0; i < 300; ++i) {  // 300 readings 5 ms apart: 1.5 s
        EXPECT_EQ(get_gam_reading(&gam), -1);
        board.clock().advance(5 * sim::kMs);
    }
    const std::string text = newConsole();
    const std::string first =
        "ERROR (get_gam_reading): Sensor read failed (4 in all, 1 since the last report); previous reading kept\r\n";
    // Fatal, because the scan below starts at this offset and relies on the text being at least
    // that long.
    ASSERT_EQ(text.substr(0, first.size()), first) << text;
    // The next a second later: about 195 readings of 5 ms and a refused transfer each.
    unsigned long total = 0, since = 0;
    // Receives everything after the second report, up to 63 characters and the terminator. The
    // scan set runs across line ends, so a third report would land here and break the comparison
    // with a bare line end.
    char rest[64] = {};
    ASSERT_EQ(std::sscanf(text.c_str() + first.size(),
                          "ERROR (get_gam_reading): Sensor read failed (%lu in all, %lu since the last "
                          "report); previous reading kept%63[^$]",
                          &total, &since, rest),
              3)
        << text;
    EXPECT_EQ(std::string(rest), "\r\n") << "two lines in 1.5 s";
    // The first report covered failure 4, so the second total is 4 plus its own count. Failures in
    // the remaining half second stay unreported, which is why the total is not 303.
    EXPECT_EQ(total, 4 + since);
    EXPECT_GT(since, 180u);
    // One second holds at most 200 steps of 5 ms, and the time spent on each refused transfer
    // lowers the number.
    EXPECT_LE(since, 200u);
}

TEST_F(ImuModuleTest, ReadMagMeasuresTheFieldThroughTheBypass) {
    ASSERT_EQ(initI2C0(), 0);
    startMPU9150();
    gam_t gam{};
    ReadMag(&gam);
    // Default field (20, 0, 45) uT at 0.3 uT per count, sensitivity bytes 128: factors 1.
    EXPECT_EQ(gam.mag_x, 67.0f);
    EXPECT_EQ(gam.mag_y, 0.0f);
    EXPECT_EQ(gam.mag_z, 150.0f);
    EXPECT_EQ(gam.heading, 0.0f);
}

TEST_F(ImuModuleTest, ReadMagReadsTheSensitivityFactorsOnlyOnce) {
    ASSERT_EQ(initI2C0(), 0);
    startMPU9150();
    // Set before the first ReadMag, which is what fetches the factors. The test needs that call to
    // find none held yet. A byte s gives 1 + (s - 128) / 256, so 64 gives 0.75, 0 gives 0.5 and
    // 255 gives 1.49609375.
    board.mpu().compass().setSensitivity({64, 0, 255});
    board.mpu().compass().setRawOverride(std::array<std::int16_t, 3>{1000, 1000, 1000});
    const std::uint64_t before = board.i2c0().transferCount();
    gam_t gam{};
    ReadMag(&gam);
    EXPECT_FLOAT_EQ(gam.mag_x, 750.0f);    // factor 0.75
    EXPECT_FLOAT_EQ(gam.mag_y, 500.0f);    // factor 0.5
    EXPECT_FLOAT_EQ(gam.mag_z, 1496.09375f);  // factor about 1.496

    // These bytes would make every factor 0.5 if they were read again: x would become -1000
    // instead of -1500, and z 2 instead of 5.984375. The y axis had 0.5 already and cannot show
    // the difference.
    board.mpu().compass().setSensitivity({0, 0, 0});
    board.mpu().compass().setRawOverride(std::array<std::int16_t, 3>{-2000, 2, 4});
    ReadMag(&gam);
    EXPECT_FLOAT_EQ(gam.mag_x, -1500.0f);
    EXPECT_FLOAT_EQ(gam.mag_y, 1.0f);
    EXPECT_FLOAT_EQ(gam.mag_z, 5.984375f);
    int fuseRomEntries = 0;
    // Reading the factors requires the compass to enter its fuse ROM mode, a write of 0x0F to
    // register 0x0A, so counting those writes counts the attempts.
    for (const auto& t : transfersSince(before))
        fuseRomEntries += (t.addr == 0x0C && !t.read && t.bytes == std::vector<std::uint8_t>{0x0A, 0x0F});
    EXPECT_EQ(fuseRomEntries, 1);
}

TEST_F(ImuModuleTest, ReadMagGivesUpOnACompassThatNeverGetsReadyAndKeepsThePreviousValues) {
    ASSERT_EQ(initI2C0(), 0);
    startMPU9150();
    gam_t gam{};
    // Without this call ReadMag would stop at the missing sensitivity and never reach the wait for
    // data that is tested here.
    ReadMag(&gam);  // the sensitivity factors are read here
    board.mpu().setResponding(false);  // then the compass stops answering
    // Has to come before t0, since it advances the clock by 50 ms and would swamp the measured
    // time.
    newConsole();
    gam.mag_x = 1.5f;
    gam.mag_y = -2.5f;
    gam.mag_z = 3.5f;
    const Nanos t0 = board.clock().now();
    ReadMag(&gam);
    const Nanos took = board.clock().now() - t0;
    EXPECT_GE(took, 30 * sim::kMs);  // 10 ms for the measurement, then at least 20 ms of polls
    // The upper bound shows that the polling gives up instead of waiting for ever.
    EXPECT_LT(took, 60 * sim::kMs);
    EXPECT_EQ(gam.mag_x, 1.5f);
    EXPECT_EQ(gam.mag_y, -2.5f);
    EXPECT_EQ(gam.mag_z, 3.5f);
    EXPECT_EQ(newConsole(), "ERROR (ReadMag): Compass data not ready\r\n");
}

TEST_F(ImuModuleTest, ReadMagWithoutItsSensitivityKeepsThePreviousValuesAndReadsItAgainLater) {
    ASSERT_EQ(initI2C0(), 0);  // the sensor never started: bypass off, the compass does not answer
    newConsole();
    gam_t gam{};
    gam.mag_x = 1.5f;
    gam.mag_y = -2.5f;
    gam.mag_z = 3.5f;
    ReadMag(&gam);
    EXPECT_EQ(gam.mag_x, 1.5f);
    EXPECT_EQ(gam.mag_y, -2.5f);
    EXPECT_EQ(gam.mag_z, 3.5f);
    EXPECT_EQ(newConsole(), "ERROR (ReadMag): Compass sensitivity not read\r\n");

    // Once the compass answers, its factors are read (bytes 128: 1, not the 0.5 that the failed
    // read's zeros would give) and the field is measured.
    startMPU9150();
    // A failed attempt must not count as having read the factors, or this call would go on with
    // wrong ones: a factor of 0.5 would halve x and z.
    ReadMag(&gam);
    EXPECT_EQ(gam.mag_x, 67.0f);
    EXPECT_EQ(gam.mag_y, 0.0f);
    EXPECT_EQ(gam.mag_z, 150.0f);
    EXPECT_EQ(newConsole(), "");
}

}  // namespace
