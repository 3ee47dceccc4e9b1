// Run alone: ctest --preset host -R 'Sensor\.|SensorAcquisition'
// Sensor acquisition on the simulated board: the crossed filter seed at start-up, position updates
// taken from the receive buffer only when one is announced, and the reading's copy in the log row.
#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <cstring>

#include "ground/codec.h"
#include "sim/board/board.h"
#include "src/iic_mpu9150_utils.h"
#include "src/sensor.h"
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

}  // namespace
