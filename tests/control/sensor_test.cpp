// Run alone: ctest --preset host -R 'Sensor\.|SensorAcquisition'
// Sensor acquisition on the simulated board: the crossed filter seed at start-up, position updates
// taken from the receive buffer only when one is announced, and the reading's copy in the log row.
#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <cstring>
#include <string>

#include "ground/codec.h"
#include "sim/board/board.h"
#include "src/iic_mpu9150_utils.h"
#include "src/control_algorithm.h"
#include "src/sensor.h"
#include "src/sensor_processing.h"
#include "src/stringBuilder.h"
#include "src/uart.h"

namespace {

struct Acquisition {
    sim::Board board;
    log_t log{};
    user_input_t input{};
    raw_sensor_t raw{};
    sensor_t sensor{};

    explicit Acquisition(sim::ImuInput imu = {}) {
        board.bootEnvironment();
        board.mpu().setSource([imu](sim::Nanos) { return imu; });
        EXPECT_NE(uart0_init(0, 921600), nullptr);
        EXPECT_EQ(initI2C0(), 0);
        input.sb = stringBuilder_create();
        input.hasPacket = -1;
    }
    ~Acquisition() { stringBuilder_free(input.sb); }

    void receive(const ground::Packet& packet, int hasPacket) {
        for (std::uint8_t b : ground::encode(packet)) input.sb->addChar(input.sb, static_cast<char>(b));
        input.hasPacket = hasPacket;
    }
};

TEST(Sensor, StartUpSeedsEachAngleFromTheOtherAxisAccelerometerAngle) {
    // Tilted so that the two accelerometer angles differ clearly in size and sign.
    sim::ImuInput tilted;
    tilted.specificForce_g = {0.2, -0.1, -0.97};
    Acquisition a(tilted);
    sensor_init(&a.raw, &a.sensor);
    const gam_t& gam = a.raw.gam;
    ASSERT_GT(std::fabs(gam.accel_roll - gam.accel_pitch), 0.1f);
    EXPECT_EQ(a.sensor.pitch_angle_filtered, gam.accel_roll);
    EXPECT_EQ(a.sensor.roll_angle_filtered, gam.accel_pitch);
}

struct UpdateCase {
    const char* name;
    ground::MessageKind kind;
    int hasPacket;
    bool applied;
};

// Test output names the case instead of dumping its bytes.
void PrintTo(const UpdateCase& c, std::ostream* os) { *os << c.name; }

const UpdateCase kUpdateCases[] = {
    {"UpdateIsApplied", ground::kind::kUpdate, 4, true},
    {"SubtypeIsNotExamined", ground::kind::kBeginUpdate, 4, true},
    {"CommandLeavesThePosition", ground::kind::kUpdate, 1, false},
    {"NoPacketLeavesThePosition", ground::kind::kUpdate, -1, false},
};

class SensorAcquisition : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(SensorAcquisition, TakesAPositionUpdateOnlyWhenOneIsAnnounced) {
    const UpdateCase& c = GetParam();
    Acquisition a;
    const quadPosition_t previous{3, 0.5, -0.5, 1.0, 0.25, 0.0, 0.0};
    a.raw.currentQuadPosition = previous;
    ground::Pose pose;
    pose.x = 1.5f;
    pose.y = -2.25f;
    pose.alt = 0.75f;
    pose.yaw = 0.125f;
    pose.roll = -0.0625f;
    pose.pitch = 0.03125f;
    a.receive({c.kind, 9, ground::positionPayload(42, pose)}, c.hasPacket);

    get_sensors(&a.log, &a.input, &a.raw);

    const quadPosition_t& got = a.raw.currentQuadPosition;
    if (c.applied) {
        EXPECT_EQ(got.packetId, 42);
        EXPECT_EQ(got.x_pos, 1.5);
        EXPECT_EQ(got.y_pos, -2.25);
        EXPECT_EQ(got.alt_pos, 0.75);
        EXPECT_EQ(got.yaw, 0.125);
        EXPECT_EQ(got.roll, -0.0625);
        EXPECT_EQ(got.pitch, 0.03125);
    } else {
        EXPECT_EQ(0, std::memcmp(&got, &previous, sizeof got));
    }
    // Every iteration takes a reading and logs it whole.
    EXPECT_EQ(0, std::memcmp(&a.log.gam, &a.raw.gam, sizeof a.log.gam));
    EXPECT_NE(a.raw.gam.accel_z, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Sensor, SensorAcquisition, ::testing::ValuesIn(kUpdateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The loop's stages from acquisition to the control law, on the simulated board.
struct LoopStages {
    sim::Board board;
    modular_structs_t s{};
    std::size_t consoleSeen = 0;

    LoopStages() {
        board.bootEnvironment();
        EXPECT_NE(uart0_init(0, 921600), nullptr);
        EXPECT_EQ(initI2C0(), 0);
        s.user_input_struct.sb = stringBuilder_create();
        s.user_input_struct.hasPacket = -1;
        s.user_defined_struct.flight_mode = MANUAL_FLIGHT_MODE;
        control_algorithm_init(&s.parameter_struct);
        const int rc[6] = {150000, 149800, 149700, 149800, 170800, 192000};
        std::memcpy(s.user_input_struct.rc_commands, rc, sizeof rc);
    }
    ~LoopStages() { stringBuilder_free(s.user_input_struct.sb); }

    // One iteration with the flap switch at `flap`, holding `payload` as a position update
    // (none when null).
    void iterate(int flap, const ground::Bytes* payload) {
        s.user_input_struct.rc_commands[FLAP] = flap;
        if (payload) {
            for (std::uint8_t b : ground::encode({ground::kind::kUpdate, 7, *payload}))
                s.user_input_struct.sb->addChar(s.user_input_struct.sb, static_cast<char>(b));
            s.user_input_struct.hasPacket = 4;
        }
        get_sensors(&s.log_struct, &s.user_input_struct, &s.raw_sensor_struct);
        sensor_processing(&s.log_struct, &s.user_input_struct, &s.raw_sensor_struct,
                          &s.sensor_struct);
        control_algorithm(&s.log_struct, &s.user_input_struct, &s.sensor_struct,
                          &s.setpoint_struct, &s.parameter_struct, &s.user_defined_struct,
                          &s.raw_actuator_struct, &s);
    }
    std::string newConsole() {
        board.clock().advance(20 * sim::kMs);
        const std::string fresh = board.console().text().substr(consoleSeen);
        consoleSeen = board.console().text().size();
        return fresh;
    }
};

// What a position update may change: the raw and turned positions, the four outer controllers
// with their log entries, the setpoints and the modes.
struct OuterState {
    quadPosition_t raw, turned, desired;
    PID_t x, y, alt, yaw;
    PID_values xLog, yLog, altLog, yawLog;
    int flightMode, engaging;

    explicit OuterState(const modular_structs_t& s)
        : raw(s.raw_sensor_struct.currentQuadPosition),
          turned(s.sensor_struct.currentQuadPosition),
          desired(s.setpoint_struct.desiredQuadPosition),
          x(s.parameter_struct.local_x_pid), y(s.parameter_struct.local_y_pid),
          alt(s.parameter_struct.alt_pid), yaw(s.parameter_struct.yaw_angle_pid),
          xLog(s.log_struct.local_x_PID_values), yLog(s.log_struct.local_y_PID_values),
          altLog(s.log_struct.altitude_PID_values), yawLog(s.log_struct.angle_yaw_PID_values),
          flightMode(s.user_defined_struct.flight_mode),
          engaging(s.user_defined_struct.engaging_auto) {}
};

void expectSame(const OuterState& a, const OuterState& b) {
    auto same = [](const auto& u, const auto& v) { return std::memcmp(&u, &v, sizeof u) == 0; };
    EXPECT_TRUE(same(a.raw, b.raw));
    EXPECT_TRUE(same(a.turned, b.turned));
    EXPECT_TRUE(same(a.desired, b.desired));
    EXPECT_TRUE(same(a.x, b.x) && same(a.y, b.y) && same(a.alt, b.alt) && same(a.yaw, b.yaw));
    EXPECT_TRUE(same(a.xLog, b.xLog) && same(a.yLog, b.yLog) && same(a.altLog, b.altLog) &&
                same(a.yawLog, b.yawLog));
    EXPECT_EQ(a.flightMode, b.flightMode);
    EXPECT_EQ(a.engaging, b.engaging);
}

TEST(Sensor, ARefusedPositionUpdateIsInertWhileEngagingAndInAutomaticFlight) {
    constexpr int kManual = 192000, kAuto = 107600;
    LoopStages loop;
    const ground::Bytes first = ground::positionPayload(1, {0.5f, -0.25f, 1.0f, 0, 0, 0.1f});
    const ground::Bytes second = ground::positionPayload(2, {0.75f, 0.5f, 1.25f, 0, 0, -0.1f});
    const ground::Bytes shortUpdate(second.begin(), second.end() - 1);
    const std::string refused =
        "ERROR (processUpdate): Update of 27 bytes is shorter than 28; position kept\r\n";

    loop.iterate(kManual, &first);  // a position in hand, the outer loops stepped once
    loop.iterate(kAuto, nullptr);   // the switch moves: engagement awaits an update
    ASSERT_EQ(loop.s.user_defined_struct.engaging_auto, 1);
    loop.newConsole();

    const struct {
        const char* what;
        int flightMode;  // before and after the refused update
    } phases[] = {{"awaiting engagement", MANUAL_FLIGHT_MODE}, {"in automatic flight", AUTO_FLIGHT_MODE}};
    for (const auto& phase : phases) {
        SCOPED_TRACE(phase.what);
        ASSERT_EQ(loop.s.user_defined_struct.flight_mode, phase.flightMode);
        const OuterState before(loop.s);
        loop.iterate(kAuto, &shortUpdate);
        expectSame(OuterState(loop.s), before);
        EXPECT_EQ(loop.s.user_input_struct.hasPacket, -1);
        EXPECT_EQ(loop.s.user_input_struct.sb->length, 0);
        EXPECT_EQ(loop.newConsole(), refused);

        // The next good update is the one that counts.
        loop.iterate(kAuto, &first);
        EXPECT_EQ(loop.s.user_defined_struct.flight_mode, AUTO_FLIGHT_MODE);
        EXPECT_EQ(loop.s.raw_sensor_struct.currentQuadPosition.packetId, 1);
        EXPECT_EQ(loop.s.setpoint_struct.desiredQuadPosition.alt_pos, 1.0);
    }
    // Stepped by the good update just taken, not by the refused one before it: its error is the
    // distance from the engaged altitude 1.0 to this one.
    loop.iterate(kAuto, &second);
    EXPECT_EQ(loop.s.log_struct.altitude_PID_values.error, -0.25f);
}

}  // namespace
