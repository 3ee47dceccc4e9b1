// Run alone: ctest --preset host -R 'ControlLaw'   (each case needs its own process: the control
// law keeps the previous flap reading and the trims in module state)
// The control law driven directly with records filled in by the test: the hand-over to automatic
// flight, the tilt limit, the throttle gate, the command limits and the log entries.
#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ground/codec.h"
#include "sim/board/board.h"
#include "src/PID.h"
#include "src/control_algorithm.h"
#include "src/controllers.h"
#include "src/stringBuilder.h"
#include "src/uart.h"

namespace {

constexpr int FLAP_MANUAL = 192000;
constexpr int FLAP_AUTO = 107600;
// Also the value the control law leaves in hasPacket at the end of an iteration, so a packet
// counts for one step only.
constexpr int NO_PACKET = -1;
// The packet type that announces a position update. The control law goes by this number and not by
// the bytes received.
constexpr int UPDATE = 4;

// The ground station's end of UART0: every packet the aircraft sends.
struct GroundLine : sim::UartLinePeer {
    ground::Decoder decoder;
    void onByteFromDevice(std::uint8_t byte, sim::Nanos at) override { decoder.feed(byte, at); }
    // Empties the decoder: a packet is handed out once, so a second call gives only what arrived
    // since. Results other than whole packets are dropped.
    std::vector<ground::Packet> packets() {
        std::vector<ground::Packet> out;
        while (auto d = decoder.next())
            if (d->kind == ground::Decoded::Kind::Packet) out.push_back(d->packet);
        return out;
    }
};

// One flight's records around the control law. The board is there for the receive buffer's heap.
struct Flight {
    // Declared first, so it exists before the constructor body creates the receive buffer and
    // still exists when the destructor body frees it.
    sim::Board board;
    modular_structs_t s{};

    // Starts in manual flight with no packet, the flap at manual and the throttle at 110200, below
    // the 118000 above which the gate opens. A test that expects corrections in the commands has
    // to raise the throttle or engage automatic flight.
    Flight() {
        s.user_input_struct.sb = stringBuilder_create();
        control_algorithm_init(&s.parameter_struct);
        s.user_defined_struct.flight_mode = MANUAL_FLIGHT_MODE;
        s.user_input_struct.hasPacket = NO_PACKET;
        const int rc[6] = {110200, 149800, 149700, 149800, 170800, FLAP_MANUAL};
        std::memcpy(s.user_input_struct.rc_commands, rc, sizeof rc);
    }
    ~Flight() { stringBuilder_free(s.user_input_struct.sb); }

    // UART0 up, for the acknowledgement and response of a command packet.
    void openLink() {
        // The peer is attached before the UART starts, so that no byte goes unseen. The ASSERT
        // returns from openLink() only; a calling test carries on after a failure.
        board.bootEnvironment();
        board.uart0().attachPeer(&line);
        ASSERT_NE(uart0_init(0, 921600), nullptr);
    }
    // What has reached the ground station once the transmitter has drained.
    std::vector<ground::Packet> sent() {
        // Bytes leave the transmitter as simulated time passes, so without this advance the list
        // could be empty or cut short.
        board.clock().advance(20 * sim::kMs);
        return line.packets();
    }
    GroundLine line;

    // A packet in the receive buffer, as the packet receiver leaves it.
    void receive(const ground::Packet& packet, int hasPacket) {
        // Bytes are appended to whatever the buffer holds, and the type is given apart from the
        // packet, so a test can announce a type that the bytes do not match.
        stringBuilder_t* sb = s.user_input_struct.sb;
        for (std::uint8_t b : ground::encode(packet)) sb->addChar(sb, static_cast<char>(b));
        s.user_input_struct.hasPacket = hasPacket;
    }

    int* rc() { return s.user_input_struct.rc_commands; }
    int* cmd() { return s.raw_actuator_struct.controller_corrected_motor_commands; }
    parameter_t& pid() { return s.parameter_struct; }

    // Inputs stay as they are from one step to the next, apart from what the control law itself
    // changes, such as the packet it releases; a test sets only what differs.
    void step() {
        control_algorithm(&s.log_struct, &s.user_input_struct, &s.sensor_struct, &s.setpoint_struct,
                          &s.parameter_struct, &s.user_defined_struct, &s.raw_actuator_struct, &s);
    }

    // Engage automatic flight at once: switch to automatic together with a position update.
    void engage(int throttle, float roll_stick_angle, float pitch_stick_angle) {
        // The hand-over needs a movement of the switch, so the reading before must have been
        // manual. In a fresh process the first automatic reading counts as such a movement, which
        // is why no manual step comes first.
        rc()[FLAP] = FLAP_AUTO;
        rc()[THROTTLE] = throttle;
        s.user_input_struct.roll_angle_manual_setpoint = roll_stick_angle;
        s.user_input_struct.pitch_angle_manual_setpoint = pitch_stick_angle;
        // With the update in the same iteration, the trims are captured and the measured x, y and
        // altitude become the setpoint in one step.
        s.user_input_struct.hasPacket = UPDATE;
        step();
        ASSERT_EQ(s.user_defined_struct.flight_mode, AUTO_FLIGHT_MODE);
    }

    // Angle controllers off and unit-gain rate controllers, so each rate controller's output is
    // exactly `out` (as a float) and reaches the commands untouched by the rest of the cascade.
    void setRateOutputs(float out) {
        // Zero gains make the roll and pitch rate setpoints 0. With a P gain of 1 and a measured
        // rate of -out, the error is 0 - (-out) = out; for 1234.9 the correction is 1234.9.
        for (PID_t* p : {&pid().roll_angle_pid, &pid().pitch_angle_pid}) setPIDCoeff(p, 0, 0, 0);
        for (PID_t* p : {&pid().roll_ang_vel_pid, &pid().pitch_ang_vel_pid, &pid().yaw_ang_vel_pid})
            setPIDCoeff(p, 1, 0, 0);
        // Yaw has two sources for its rate setpoint, the heading controller in automatic flight
        // and the stick in manual flight, so both are set to zero.
        setPIDCoeff(&pid().yaw_angle_pid, 0, 0, 0);
        s.user_input_struct.yaw_manual_setpoint = 0;
        s.sensor_struct.phi_dot = -out;
        s.sensor_struct.theta_dot = -out;
        s.sensor_struct.psi_dot = -out;
    }
};

// Compares by value, so the -0.0 that comes of a negative gain and a zero error passes as zero;
// the gains of local_x are negative.
bool allZero(const PID_values& v) {
    return v.P == 0 && v.I == 0 && v.D == 0 && v.error == 0 && v.change_in_error == 0 &&
           v.pid_correction == 0;
}

// Stricter than comparing the fields by value: 0.0 and -0.0 differ here. Used where one record
// must be an untouched or identically computed copy of the other.
bool sameBytes(const PID_t& a, const PID_t& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool sameBytes(const PID_values& a, const PID_values& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(ControlLaw, InitialisationLoadsTheStartUpGainsAndIntervals) {
    parameter_t p{};
    control_algorithm_init(&p);
    struct Row {
        const PID_t& pid;
        float Kp, Ki, Kd, dt;
    };
    // The angle and rate controllers work with a dt of 0.005, except for the yaw angle; it and the
    // three position controllers, which run on position updates, have 0.1. The gains of local_x
    // have the opposite sign to those of local_y.
    const Row rows[] = {
        {p.roll_angle_pid, 15.0f, 0, 0.2f, 0.005f},
        {p.pitch_angle_pid, 15.0f, 0, 0.2f, 0.005f},
        {p.roll_ang_vel_pid, 4600, 0, 550, 0.005f},
        {p.pitch_ang_vel_pid, 4600, 0, 550, 0.005f},
        {p.yaw_ang_vel_pid, 435480, 0, 0, 0.005f},
        {p.yaw_angle_pid, 2.6f, 0, 0, 0.1f},
        {p.local_x_pid, -0.015f, -0.005f, -0.03f, 0.1f},
        {p.local_y_pid, 0.015f, 0.005f, 0.03f, 0.1f},
        {p.alt_pid, 9804, 817, 7353, 0.1f},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.pid.Kp, r.Kp);
        EXPECT_EQ(r.pid.Ki, r.Ki);
        EXPECT_EQ(r.pid.Kd, r.Kd);
        EXPECT_EQ(r.pid.dt, r.dt);
        EXPECT_EQ(r.pid.current_point, 0.0);
        EXPECT_EQ(r.pid.acc_error, 0.0);
        EXPECT_EQ(r.pid.pid_correction, 0.0);
    }
}

// ---- the hand-over, iteration by iteration ----

struct Position {
    double x, y, alt, yaw;
};

// One iteration of a single continuous flight. A row starts from the state the row before it left,
// so moving or inserting one changes what later rows must expect.
struct HandOverRow {
    const char* what;
    int flap;
    int throttle;
    float roll_stick, pitch_stick;  // rad, the manual angle setpoints of this iteration
    int packet;
    Position measured;
    // expected after the iteration
    int flight_mode;
    // 0 with no hand-over pending, 1 after the switch has moved to automatic, 2 once an update has
    // come in with the switch back at manual.
    int engaging_auto;
    // Stays at the last captured value after a return to manual flight; the next move to automatic
    // replaces it.
    float throttle_trim;
    float roll_trim, pitch_trim;  // used as angle offsets in automatic flight
    Position desired;
    bool engaged_now;  // the position controllers report all zeros
};

constexpr Position P0{0, 0, 0, 0};
// A to D differ from each other in x, y and altitude, so a setpoint held from the wrong iteration
// shows in each of these numbers.
constexpr Position A{1.0, 2.0, 0.5, 0.1};
constexpr Position B{-0.5, 0.75, 1.25, -0.2};
constexpr Position C{-0.25, 1.0, 1.5, 0.05};
constexpr Position D{0.3, -0.4, 0.9, 0.25};
constexpr int M = MANUAL_FLIGHT_MODE;
constexpr int AU = AUTO_FLIGHT_MODE;

// The trims belong to the switch and the position to the update. The switch moves at throttle
// 145000 and the update comes at 146000 with B measured: the trim stays 145000 and the setpoint
// becomes B's x, y and altitude with heading 0. C, measured afterwards, changes neither.
const HandOverRow kHandOver[] = {
    {"first iteration sees no switch movement", FLAP_MANUAL, 110200, 0, 0, NO_PACKET, P0,
     M, 0, 0, 0, 0, P0, false},
    {"update in manual flight drives only the position controllers", FLAP_MANUAL, 130000, 0.01f,
     0.02f, UPDATE, A, M, 0, 0, 0, 0, P0, false},
    {"switch moves to automatic: trims captured", FLAP_AUTO, 140000, 0.05f, -0.03f, NO_PACKET, A,
     M, 1, 140000, 0.05f, -0.03f, P0, false},
    {"no update yet: still manual, no recapture", FLAP_AUTO, 141000, 0.06f, -0.04f, NO_PACKET, A,
     M, 1, 140000, 0.05f, -0.03f, P0, false},
    {"switch back to manual: still awaiting", FLAP_MANUAL, 141000, 0, 0, NO_PACKET, A,
     M, 1, 140000, 0.05f, -0.03f, P0, false},
    {"update with the switch at manual: no engagement", FLAP_MANUAL, 141000, 0, 0, UPDATE, B,
     M, 2, 140000, 0.05f, -0.03f, P0, false},
    {"switch to automatic again: trims recaptured", FLAP_AUTO, 145000, -0.02f, 0.04f, NO_PACKET, B,
     M, 1, 145000, -0.02f, 0.04f, P0, false},
    {"next update engages and holds the measured position", FLAP_AUTO, 146000, 0.1f, 0.1f, UPDATE,
     B, AU, 0, 145000, -0.02f, 0.04f, {B.x, B.y, B.alt, 0.0}, true},
    {"later updates do not move the setpoint", FLAP_AUTO, 146000, 0.1f, 0.1f, UPDATE, C,
     AU, 0, 145000, -0.02f, 0.04f, {B.x, B.y, B.alt, 0.0}, false},
    {"between updates automatic flight goes on", FLAP_AUTO, 146000, 0.1f, 0.1f, NO_PACKET, C,
     AU, 0, 145000, -0.02f, 0.04f, {B.x, B.y, B.alt, 0.0}, false},
    {"switch to manual takes control back at once", FLAP_MANUAL, 146000, 0, 0, NO_PACKET, C,
     M, 0, 145000, -0.02f, 0.04f, {B.x, B.y, B.alt, 0.0}, false},
    {"switch and update in one iteration engage at once", FLAP_AUTO, 150000, 0.03f, -0.01f, UPDATE,
     D, AU, 0, 150000, 0.03f, -0.01f, {D.x, D.y, D.alt, 0.0}, true},
};

TEST(ControlLaw, HandOverWalksTheStateTable) {
    Flight f;
    const int gear = 170800;
    f.rc()[GEAR] = gear;
    for (const HandOverRow& row : kHandOver) {
        SCOPED_TRACE(row.what);
        f.rc()[FLAP] = row.flap;
        f.rc()[THROTTLE] = row.throttle;
        f.s.user_input_struct.roll_angle_manual_setpoint = row.roll_stick;
        f.s.user_input_struct.pitch_angle_manual_setpoint = row.pitch_stick;
        f.s.user_input_struct.yaw_manual_setpoint = 0.5f;
        f.s.user_input_struct.hasPacket = row.packet;
        quadPosition_t& cur = f.s.sensor_struct.currentQuadPosition;
        cur.x_pos = row.measured.x;
        cur.y_pos = row.measured.y;
        cur.alt_pos = row.measured.alt;
        cur.yaw = row.measured.yaw;
        // Copied before the step, as the log keeps the position controllers' last values between
        // updates and those are compared below.
        const log_t before = f.s.log_struct;

        f.step();

        const log_t& log = f.s.log_struct;
        const parameter_t& pid = f.pid();
        const quadPosition_t& want = f.s.setpoint_struct.desiredQuadPosition;
        EXPECT_EQ(f.s.user_defined_struct.flight_mode, row.flight_mode);
        EXPECT_EQ(f.s.user_defined_struct.engaging_auto, row.engaging_auto);
        EXPECT_EQ(f.s.sensor_struct.trims.throttle, row.throttle_trim);
        EXPECT_EQ(log.trims.throttle, row.throttle_trim);
        // The log's roll and pitch trims stay zero even when angles were captured; the captured
        // angles show in the setpoints checked further down.
        EXPECT_EQ(log.trims.roll, 0.0f);
        EXPECT_EQ(log.trims.pitch, 0.0f);
        EXPECT_EQ(want.x_pos, row.desired.x);
        EXPECT_EQ(want.y_pos, row.desired.y);
        EXPECT_EQ(want.alt_pos, row.desired.alt);
        EXPECT_EQ(want.yaw, row.desired.yaw);

        if (row.packet == UPDATE) {
            // The difference is taken in double and then narrowed, as the logged error is a float.
            // In the second row the setpoint is 0 and x is 1.0, so the error is -1.0.
            EXPECT_EQ(log.local_x_PID_values.error, static_cast<float>(want.x_pos - cur.x_pos));
            EXPECT_EQ(log.local_y_PID_values.error, static_cast<float>(want.y_pos - cur.y_pos));
            EXPECT_EQ(log.altitude_PID_values.error, static_cast<float>(want.alt_pos - cur.alt_pos));
            EXPECT_EQ(log.angle_yaw_PID_values.error, static_cast<float>(want.yaw - cur.yaw));
        } else {
            // Without an update the position controllers do not run: not a byte of their logged
            // values may change.
            EXPECT_TRUE(sameBytes(log.local_x_PID_values, before.local_x_PID_values));
            EXPECT_TRUE(sameBytes(log.local_y_PID_values, before.local_y_PID_values));
            EXPECT_TRUE(sameBytes(log.altitude_PID_values, before.altitude_PID_values));
            EXPECT_TRUE(sameBytes(log.angle_yaw_PID_values, before.angle_yaw_PID_values));
        }
        // Engagement clears the position controllers' memory, so they report zero error, zero
        // change and zero integral although earlier updates left them non-zero.
        if (row.engaged_now) {
            EXPECT_TRUE(allZero(log.local_x_PID_values));
            EXPECT_TRUE(allZero(log.local_y_PID_values));
            EXPECT_TRUE(allZero(log.altitude_PID_values));
            EXPECT_NE(log.angle_yaw_PID_values.error, 0.0f);  // heading setpoint 0, heading not
        }

        // Angle and yaw-rate setpoints of the mode now in force.
        if (row.flight_mode == AU) {
            // x drives pitch and y drives roll. The trim is added to the stored correction, which
            // lasts between updates, so the row with no packet in automatic flight still has its
            // setpoints.
            EXPECT_EQ(pid.pitch_angle_pid.setpoint,
                      pid.local_x_pid.pid_correction + static_cast<double>(row.pitch_trim));
            EXPECT_EQ(pid.roll_angle_pid.setpoint,
                      pid.local_y_pid.pid_correction + static_cast<double>(row.roll_trim));
            EXPECT_EQ(pid.yaw_ang_vel_pid.setpoint, pid.yaw_angle_pid.pid_correction);
        } else {
            EXPECT_EQ(pid.pitch_angle_pid.setpoint, static_cast<double>(row.pitch_stick));
            EXPECT_EQ(pid.roll_angle_pid.setpoint, static_cast<double>(row.roll_stick));
            EXPECT_EQ(pid.yaw_ang_vel_pid.setpoint, 0.5);
        }
        // In both modes the angle controllers' outputs are the setpoints of the rate controllers.
        // Yaw has no such step in manual flight, where the stick gives the rate.
        EXPECT_EQ(pid.pitch_ang_vel_pid.setpoint, pid.pitch_angle_pid.pid_correction);
        EXPECT_EQ(pid.roll_ang_vel_pid.setpoint, pid.roll_angle_pid.pid_correction);

        // Every iteration: switch channels pass through, snapshots taken, packet released.
        EXPECT_EQ(f.cmd()[GEAR], gear);
        EXPECT_EQ(f.cmd()[FLAP], row.flap);
        // The log holds copies of whole controllers as they stand at the end of the iteration, so
        // gains, memory and corrections all have to match.
        EXPECT_TRUE(sameBytes(log.local_x_PID, pid.local_x_pid));
        EXPECT_TRUE(sameBytes(log.local_y_PID, pid.local_y_pid));
        EXPECT_TRUE(sameBytes(log.altitude_PID, pid.alt_pid));
        EXPECT_TRUE(sameBytes(log.angle_yaw_PID, pid.yaw_angle_pid));
        EXPECT_TRUE(sameBytes(log.angle_roll_PID, pid.roll_angle_pid));
        EXPECT_TRUE(sameBytes(log.angle_pitch_PID, pid.pitch_angle_pid));
        EXPECT_TRUE(sameBytes(log.ang_vel_yaw_PID, pid.yaw_ang_vel_pid));
        EXPECT_TRUE(sameBytes(log.ang_vel_roll_PID, pid.roll_ang_vel_pid));
        EXPECT_TRUE(sameBytes(log.ang_vel_pitch_PID, pid.pitch_ang_vel_pid));
        EXPECT_EQ(f.s.user_input_struct.hasPacket, NO_PACKET);
    }
}

TEST(ControlLaw, WithoutPositionUpdatesTheSwitchAloneNeverEngages) {
    Flight f;
    f.rc()[FLAP] = FLAP_AUTO;
    // The first step sees the switch move and sets engaging_auto to 1; the other 49 must neither
    // engage nor drop the request.
    for (int i = 0; i < 50; i++) f.step();
    EXPECT_EQ(f.s.user_defined_struct.flight_mode, MANUAL_FLIGHT_MODE);
    EXPECT_EQ(f.s.user_defined_struct.engaging_auto, 1);
}

// ---- the tilt limit ----

struct TiltCase {
    const char* name;
    double x_out, y_out;          // position controllers' outputs before the limit
    float pitch_trim, roll_trim;  // captured stick angles
    // What pid_correction holds after the step: the limited value is written back, and the log
    // shows it as well.
    double x_stored, y_stored;
    double pitch_setpoint, roll_setpoint;
};

// Test output names the case instead of dumping its bytes.
void PrintTo(const TiltCase& c, std::ostream* os) { *os << c.name; }

class ControlLawTilt : public ::testing::TestWithParam<TiltCase> {};

TEST_P(ControlLawTilt, LimitsThePositionOutputsBeforeAddingTheTrims) {
    const TiltCase& c = GetParam();
    Flight f;
    f.engage(150000, c.roll_trim, c.pitch_trim);
    // Written after engage(), whose update would have computed them anew. The next step has no
    // packet, so the position controllers stay idle and these values reach the limit as given.
    f.pid().local_x_pid.pid_correction = c.x_out;
    f.pid().local_y_pid.pid_correction = c.y_out;
    f.s.user_input_struct.hasPacket = NO_PACKET;
    f.step();
    EXPECT_EQ(f.pid().local_x_pid.pid_correction, c.x_stored);
    EXPECT_EQ(f.pid().local_y_pid.pid_correction, c.y_stored);
    EXPECT_EQ(f.s.log_struct.local_x_PID.pid_correction, c.x_stored);
    EXPECT_EQ(f.s.log_struct.local_y_PID.pid_correction, c.y_stored);
    // The trims are floats, and 0.05f as a double is not quite 0.05, hence a tolerance here where
    // the stored corrections match exactly.
    EXPECT_NEAR(f.pid().pitch_angle_pid.setpoint, c.pitch_setpoint, 1e-7);
    EXPECT_NEAR(f.pid().roll_angle_pid.setpoint, c.roll_setpoint, 1e-7);
}

// AboveLimit: 0.5 is cut to 0.349 and the pitch trim 0.05 is added after, giving 0.399.
// TrimMayExceedLimit: 0.349 + 0.1 = 0.449 for roll, since the limit applies to the position output
// and not to the sum.
INSTANTIATE_TEST_SUITE_P(
    ControlLaw, ControlLawTilt,
    ::testing::Values(TiltCase{"AboveLimit", 0.5, -0.5, 0.05f, -0.05f, 0.349, -0.349, 0.399, -0.399},
                      TiltCase{"TrimMayExceedLimit", 0.4, 0.4, 0.05f, 0.1f, 0.349, 0.349, 0.399, 0.449},
                      TiltCase{"WithinLimit", 0.2, -0.1, 0.05f, 0.0f, 0.2, -0.1, 0.25, -0.1},
                      TiltCase{"AtLimit", 0.349, -0.349, 0.0f, 0.0f, 0.349, -0.349, 0.349, -0.349}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- commands to the mixer ----

struct ManualCommandCase {
    const char* name;
    int throttle;
    float rate_output;
    int throttle_cmd, rate_cmd;
};

// Test output names the case instead of dumping its bytes.
void PrintTo(const ManualCommandCase& c, std::ostream* os) { *os << c.name; }

class ControlLawManualCommands : public ::testing::TestWithParam<ManualCommandCase> {};

TEST_P(ControlLawManualCommands, GateTruncationAndLimits) {
    const ManualCommandCase& c = GetParam();
    Flight f;
    f.rc()[THROTTLE] = c.throttle;
    f.setRateOutputs(c.rate_output);
    f.step();
    EXPECT_EQ(f.cmd()[THROTTLE], c.throttle_cmd);
    EXPECT_EQ(f.cmd()[ROLL], c.rate_cmd);
    EXPECT_EQ(f.cmd()[PITCH], c.rate_cmd);
    EXPECT_EQ(f.cmd()[YAW], c.rate_cmd);
    // The controllers ran and were logged even where the gate held their output back.
    EXPECT_EQ(f.s.log_struct.ang_vel_roll_PID_values.pid_correction, c.rate_output);
}

// The gate is closed at 118000 and open at 118001. Fractions are cut toward zero, 1234.9 to 1234
// and -1234.9 to -1234, and the result is held within -20000 to 20000, so 25000.9 gives 20000.
INSTANTIATE_TEST_SUITE_P(
    ControlLaw, ControlLawManualCommands,
    ::testing::Values(ManualCommandCase{"IdleThrottleGatesCorrections", 118000, 1234.9f, 118000, 0},
                      ManualCommandCase{"AboveIdlePassesCorrections", 118001, 1234.9f, 118001, 1234},
                      ManualCommandCase{"NegativeTruncatesTowardZero", 150000, -1234.9f, 150000, -1234},
                      ManualCommandCase{"ClampedAbove", 150000, 25000.9f, 150000, 20000},
                      ManualCommandCase{"ClampedBelow", 150000, -25000.9f, 150000, -20000},
                      ManualCommandCase{"LimitItselfPasses", 150000, 20000.0f, 150000, 20000},
                      ManualCommandCase{"OneAboveLimitIsClamped", 150000, 20001.0f, 150000, 20000},
                      ManualCommandCase{"OneBelowLimitIsClamped", 150000, -20001.0f, 150000, -20000}),
    [](const auto& info) { return std::string(info.param.name); });

struct AutoThrottleCase {
    const char* name;
    double alt_correction;
    int trim_throttle;  // stick throttle when automatic flight was selected
    int throttle_cmd;
};

// Test output names the case instead of dumping its bytes.
void PrintTo(const AutoThrottleCase& c, std::ostream* os) { *os << c.name; }

class ControlLawAutoThrottle : public ::testing::TestWithParam<AutoThrottleCase> {};

TEST_P(ControlLawAutoThrottle, CorrectionPlusTrimUngatedNeverNegative) {
    const AutoThrottleCase& c = GetParam();
    Flight f;
    f.engage(c.trim_throttle, 0, 0);
    f.rc()[THROTTLE] = 110200;  // stick at idle: ignored in automatic flight
    f.s.user_input_struct.hasPacket = NO_PACKET;
    // Set after engage(), where the altitude controller ran on the update and would have
    // overwritten it; without a packet the value stays.
    f.pid().alt_pid.pid_correction = c.alt_correction;
    f.setRateOutputs(1234.9f);
    f.step();
    EXPECT_EQ(f.cmd()[THROTTLE], c.throttle_cmd);
    EXPECT_EQ(f.cmd()[ROLL], 1234);
    EXPECT_EQ(f.cmd()[PITCH], 1234);
    EXPECT_EQ(f.cmd()[YAW], 1234);
}

// The correction is truncated before the trim is added: -2.7 becomes -2 and 150000 - 2 = 149998,
// where truncating the sum 149997.3 would give 149997. For -160000.9 the sum is -10000 and the
// command stops at 0.
INSTANTIATE_TEST_SUITE_P(
    ControlLaw, ControlLawAutoThrottle,
    ::testing::Values(AutoThrottleCase{"NegativeCorrectionTruncatesFirst", -2.7, 150000, 149998},
                      AutoThrottleCase{"PositiveCorrection", 2.7, 150000, 150002},
                      AutoThrottleCase{"FractionOnlyAddsNothing", 0.9, 120000, 120000},
                      AutoThrottleCase{"NeverBelowZero", -160000.9, 150000, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- every controller on its own axis ----

// Distinct gains on every controller and distinct measurements, setpoints and rates on every
// axis, so that a controller fed another axis's value, or a command taken from another axis's
// controller, gives other numbers. The expected controllers are evaluated here from copies of
// the controllers as they stood before the iteration, with the inputs the cascade prescribes.
struct AxisCase {
    const char* name;
    bool automatic;
};

void PrintTo(const AxisCase& c, std::ostream* os) { *os << c.name; }

class ControlLawAxes : public ::testing::TestWithParam<AxisCase> {};

TEST_P(ControlLawAxes, EveryControllerSeesItsOwnAxisAndFeedsItsOwnCommand) {
    const AxisCase& c = GetParam();
    Flight f;
    parameter_t& pid = f.pid();
    setPIDCoeff(&pid.local_x_pid, -0.11f, 0, -0.013f);
    setPIDCoeff(&pid.local_y_pid, 0.13f, 0, 0.017f);
    setPIDCoeff(&pid.alt_pid, 900, 0, 70);
    setPIDCoeff(&pid.yaw_angle_pid, 0.7f, 0, 0.05f);
    setPIDCoeff(&pid.pitch_angle_pid, 3.0f, 0, 0.011f);
    setPIDCoeff(&pid.roll_angle_pid, 2.0f, 0, 0.007f);
    setPIDCoeff(&pid.pitch_ang_vel_pid, 1300, 0, 0.7f);
    setPIDCoeff(&pid.roll_ang_vel_pid, 1000, 0, 0.5f);
    setPIDCoeff(&pid.yaw_ang_vel_pid, 1700, 0, 0);

    quadPosition_t& cur = f.s.sensor_struct.currentQuadPosition;
    // The position at engagement. In the automatic case it becomes the setpoint, 0.40, -0.90 and
    // 1.30 with heading 0, and the second set of measurements below gives the errors: for x, 0.40
    // - 0.52 = -0.12.
    cur.x_pos = 0.40;
    cur.y_pos = -0.90;
    cur.alt_pos = 1.30;
    cur.yaw = 0.21;
    const float roll_trim = 0.021f, pitch_trim = -0.017f;
    const int trim_throttle = 140000;
    if (c.automatic) f.engage(trim_throttle, roll_trim, pitch_trim);
    f.rc()[THROTTLE] = 150000;  // above idle: the commands pass in manual flight too

    // This iteration's inputs, different on every axis.
    user_input_t& in = f.s.user_input_struct;
    in.roll_angle_manual_setpoint = 0.061f;
    in.pitch_angle_manual_setpoint = -0.083f;
    in.yaw_manual_setpoint = 0.37f;
    sensor_t& sensor = f.s.sensor_struct;
    sensor.roll_angle_filtered = 0.031f;
    sensor.pitch_angle_filtered = -0.047f;
    sensor.phi_dot = 0.53f;
    sensor.theta_dot = -0.71f;
    sensor.psi_dot = 0.29f;
    cur.x_pos = 0.52;
    cur.y_pos = -0.71;
    cur.alt_pos = 1.18;
    cur.yaw = 0.33;
    quadPosition_t& desired = f.s.setpoint_struct.desiredQuadPosition;
    // Manual flight captures no setpoint, so the test supplies one; in the automatic case writing
    // here would replace the held position.
    if (!c.automatic) {
        desired.x_pos = 0.1;
        desired.y_pos = 0.2;
        desired.alt_pos = 0.9;
        desired.yaw = -0.15;
    }
    // The update makes the position and heading controllers run in both cases, although in manual
    // flight their outputs reach no command.
    in.hasPacket = UPDATE;

    // A full copy, taken before the step so that it starts from the same memory as the controllers
    // under test.
    parameter_t want = pid;  // the controllers before the iteration
    // Works on the model in place: pid_computation stores the correction in it, and the next
    // controllers in the cascade read it from there. The outer controllers therefore have to be
    // evaluated before the inner ones.
    auto eval = [](PID_t& model, double measured, double setpoint) {
        model.current_point = measured;
        model.setpoint = setpoint;
        return pid_computation(&model);
    };
    const PID_values y = eval(want.local_y_pid, cur.y_pos, desired.y_pos);
    const PID_values x = eval(want.local_x_pid, cur.x_pos, desired.x_pos);
    const PID_values alt = eval(want.alt_pid, cur.alt_pos, desired.alt_pos);
    const PID_values yaw = eval(want.yaw_angle_pid, cur.yaw, desired.yaw);
    // The expected values leave out the tilt limit, so they are right only while both outputs stay
    // below it.
    ASSERT_LT(std::fabs(want.local_x_pid.pid_correction), 0.349) << "the case stays in the tilt limit";
    ASSERT_LT(std::fabs(want.local_y_pid.pid_correction), 0.349);
    const double pitch_sp = c.automatic ? want.local_x_pid.pid_correction + double{pitch_trim}
                                        : double{in.pitch_angle_manual_setpoint};
    const double roll_sp = c.automatic ? want.local_y_pid.pid_correction + double{roll_trim}
                                       : double{in.roll_angle_manual_setpoint};
    const PID_values pitch = eval(want.pitch_angle_pid, sensor.pitch_angle_filtered, pitch_sp);
    const PID_values roll = eval(want.roll_angle_pid, sensor.roll_angle_filtered, roll_sp);
    const PID_values pitch_rate =
        eval(want.pitch_ang_vel_pid, sensor.theta_dot, want.pitch_angle_pid.pid_correction);
    const PID_values roll_rate =
        eval(want.roll_ang_vel_pid, sensor.phi_dot, want.roll_angle_pid.pid_correction);
    const PID_values yaw_rate =
        eval(want.yaw_ang_vel_pid, sensor.psi_dot,
             c.automatic ? want.yaw_angle_pid.pid_correction : double{in.yaw_manual_setpoint});

    f.step();

    const log_t& log = f.s.log_struct;
    struct Check {
        const char* name;
        const PID_t& got;
        const PID_t& expected;
        const PID_values& logged;
        const PID_values& values;
        const PID_t& snapshot;
    };
    const Check checks[] = {
        {"local_x", pid.local_x_pid, want.local_x_pid, log.local_x_PID_values, x, log.local_x_PID},
        {"local_y", pid.local_y_pid, want.local_y_pid, log.local_y_PID_values, y, log.local_y_PID},
        {"alt", pid.alt_pid, want.alt_pid, log.altitude_PID_values, alt, log.altitude_PID},
        {"yaw_angle", pid.yaw_angle_pid, want.yaw_angle_pid, log.angle_yaw_PID_values, yaw,
         log.angle_yaw_PID},
        {"pitch_angle", pid.pitch_angle_pid, want.pitch_angle_pid, log.angle_pitch_PID_values,
         pitch, log.angle_pitch_PID},
        {"roll_angle", pid.roll_angle_pid, want.roll_angle_pid, log.angle_roll_PID_values, roll,
         log.angle_roll_PID},
        {"pitch_rate", pid.pitch_ang_vel_pid, want.pitch_ang_vel_pid, log.ang_vel_pitch_PID_values,
         pitch_rate, log.ang_vel_pitch_PID},
        {"roll_rate", pid.roll_ang_vel_pid, want.roll_ang_vel_pid, log.ang_vel_roll_PID_values,
         roll_rate, log.ang_vel_roll_PID},
        {"yaw_rate", pid.yaw_ang_vel_pid, want.yaw_ang_vel_pid, log.ang_vel_yaw_PID_values, yaw_rate,
         log.ang_vel_yaw_PID},
    };
    for (const Check& k : checks) {
        SCOPED_TRACE(k.name);
        // These three give readable numbers on a mismatch; the byte comparison after them covers
        // the remaining fields, the memory among them.
        EXPECT_EQ(k.got.current_point, k.expected.current_point);
        EXPECT_EQ(k.got.setpoint, k.expected.setpoint);
        EXPECT_EQ(k.got.pid_correction, k.expected.pid_correction);
        EXPECT_TRUE(sameBytes(k.got, k.expected));
        EXPECT_TRUE(sameBytes(k.logged, k.values));
        EXPECT_TRUE(sameBytes(k.snapshot, k.expected));
    }
    // The three commands differ, so each must come from its own rate controller.
    const int roll_cmd = static_cast<int>(want.roll_ang_vel_pid.pid_correction);
    const int pitch_cmd = static_cast<int>(want.pitch_ang_vel_pid.pid_correction);
    const int yaw_cmd = static_cast<int>(want.yaw_ang_vel_pid.pid_correction);
    ASSERT_NE(roll_cmd, pitch_cmd);
    ASSERT_NE(roll_cmd, yaw_cmd);
    ASSERT_NE(pitch_cmd, yaw_cmd);
    for (int v : {roll_cmd, pitch_cmd, yaw_cmd}) ASSERT_LT(std::abs(v), 20000);
    EXPECT_EQ(f.cmd()[ROLL], roll_cmd);
    EXPECT_EQ(f.cmd()[PITCH], pitch_cmd);
    EXPECT_EQ(f.cmd()[YAW], yaw_cmd);
    // 150000 is the stick in manual flight. In automatic flight the stick is ignored and the
    // altitude correction, truncated, adds to the 140000 captured at engagement.
    EXPECT_EQ(f.cmd()[THROTTLE],
              c.automatic ? static_cast<int>(want.alt_pid.pid_correction) + trim_throttle : 150000);
}

INSTANTIATE_TEST_SUITE_P(ControlLaw, ControlLawAxes,
                         ::testing::Values(AxisCase{"ManualWithAnUpdate", false},
                                           AxisCase{"Automatic", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Engagement clears the memory of the three position controllers only: the yaw-angle controller
// and the attitude controllers carry theirs on.
TEST(ControlLaw, EngagementLeavesTheHeadingAndAttitudeControllersMemoryAlone) {
    Flight f;
    parameter_t& pid = f.pid();
    // Integral gains are non-zero so that the accumulated error shows in the corrections; clearing
    // it would change them.
    setPIDCoeff(&pid.yaw_angle_pid, 0.7f, 0.3f, 0.05f);
    setPIDCoeff(&pid.roll_angle_pid, 2.0f, 0.4f, 0.007f);
    setPIDCoeff(&pid.pitch_angle_pid, 3.0f, 0.6f, 0.011f);
    setPIDCoeff(&pid.yaw_ang_vel_pid, 1700, 0.2f, 0);
    PID_t* kept[] = {&pid.yaw_angle_pid, &pid.roll_angle_pid, &pid.pitch_angle_pid,
                     &pid.yaw_ang_vel_pid};
    PID_t* cleared[] = {&pid.alt_pid, &pid.local_x_pid, &pid.local_y_pid};
    double memory = 0.25;
    // Gives each controller its own memory, 0.25, 0.375, 0.5 and 0.625 in the order of kept, so an
    // exchange between them would show too.
    for (PID_t* p : kept) {
        p->acc_error = memory;
        p->prev_error = -memory;
        memory += 0.125;
    }
    for (PID_t* p : cleared) {
        p->acc_error = 3.5;
        p->prev_error = -2.5;
    }
    f.s.sensor_struct.currentQuadPosition.yaw = 0.33;
    parameter_t want = pid;
    f.engage(150000, 0, 0);
    // What each kept controller reports follows from its memory as it was before engagement.
    auto eval = [](PID_t& model, double measured, double setpoint) {
        model.current_point = measured;
        model.setpoint = setpoint;
        return pid_computation(&model);
    };
    const PID_values yaw = eval(want.yaw_angle_pid, 0.33, 0.0);
    EXPECT_TRUE(sameBytes(pid.yaw_angle_pid, want.yaw_angle_pid));
    EXPECT_TRUE(sameBytes(f.s.log_struct.angle_yaw_PID_values, yaw));
    // The accumulated error grows by the error of the one step, so the old value must still be in
    // it: 0.375 for roll, 0.5 for pitch, 0.625 for the yaw rate.
    EXPECT_EQ(pid.roll_angle_pid.acc_error, 0.375 + static_cast<double>(f.s.log_struct.angle_roll_PID_values.error));
    EXPECT_EQ(pid.pitch_angle_pid.acc_error, 0.5 + static_cast<double>(f.s.log_struct.angle_pitch_PID_values.error));
    EXPECT_EQ(pid.yaw_ang_vel_pid.acc_error, 0.625 + static_cast<double>(f.s.log_struct.ang_vel_yaw_PID_values.error));
    for (PID_t* p : cleared) {
        EXPECT_EQ(p->acc_error, 0.0);  // gains 0 here or cleared: the error is zero at engagement
        EXPECT_EQ(p->prev_error, 0.0);
    }
}

// ---- packets ----

TEST(ControlLaw, CommandIsCarriedOutBeforeTheControllersRunAndItsPacketReleased) {
    Flight f;
    f.openLink();
    f.s.sensor_struct.pitch_angle_filtered = 0.125f;  // manual pitch setpoint 0: error -0.125
    f.receive(ground::settingCommand("setpitchp", 3.5f, 7), 1);
    f.step();
    // Handled once: one acknowledgement, one response.
    const std::vector<ground::Packet> sent = f.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].kind, ground::kind::kAck);
    EXPECT_EQ(sent[0].payload, ground::intPayload(7));
    EXPECT_EQ(sent[1].kind, ground::kind::kResponse);
    EXPECT_EQ(f.pid().pitch_angle_pid.Kp, 3.5f);
    // The new gain is at work in the iteration that received it: 3.5 * -0.125 = -0.4375, where the
    // start-up gain 15 would give -1.875.
    EXPECT_EQ(f.s.log_struct.angle_pitch_PID_values.P, 3.5f * -0.125f);
    EXPECT_EQ(f.s.user_input_struct.sb->length, 0);
    EXPECT_EQ(f.s.user_input_struct.hasPacket, NO_PACKET);
}

TEST(ControlLaw, PositionUpdateIsNotHandedToTheCommandProcessor) {
    Flight f;
    // The link is open so that an acknowledgement, if one were sent, would be seen; only then does
    // an empty list prove anything.
    f.openLink();
    // Command bytes announced as a position update: only the announced type decides.
    f.receive(ground::settingCommand("setpitchp", 3.5f, 7), UPDATE);
    f.step();
    EXPECT_TRUE(f.sent().empty());
    EXPECT_EQ(f.pid().pitch_angle_pid.Kp, 15.0f);
    EXPECT_EQ(f.s.user_input_struct.sb->length, 0);
    EXPECT_EQ(f.s.user_input_struct.hasPacket, NO_PACKET);
}

}  // namespace
