// Run alone: ctest -R 'Body|Motor|Wind' (or build/host/tests/test_world
// --gtest_filter='Body*:Motor*:Wind*') The quad's rigid-body physics, its motors and the air: the
// conventions the firmware's signs rely on, rotor drag seen by the accelerometer, ground contact,
// and the ESC and motor lag.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "sim/world/body.h"
#include "sim/world/motor.h"
#include "sim/world/rounding.h"
#include "sim/world/wind.h"

namespace sim::world {
namespace {

constexpr double kG = 9.80665;
constexpr double kRho = 1.225;

std::array<RotorState, 4> allAt(double w) {
    return {{{w, 0}, {w, 0}, {w, 0}, {w, 0}}};
}

BodyState hoverAt(double altitude) {
    BodyState s;
    s.position = Vec3(0, 0, -altitude);
    return s;
}

TEST(BodyTest, HoverSpeedCarriesTheWeightAndAccelerometerReadsOneGUp) {
    QuadBody body(Airframe{}, kG, kRho);
    body.place(hoverAt(1.0));
    const double wh = body.derived().hoverSpeed;
    for (int i = 0; i < 1000; ++i) body.step(0.001, allAt(wh), Vec3::Zero());
    EXPECT_NEAR(-body.state().position.z(), 1.0, 1e-6);
    EXPECT_LT(body.state().velocity.norm(), 1e-6);
    EXPECT_LT(body.state().rate.norm(), 1e-9);
    EXPECT_NEAR(body.specificForce().z(), -kG, 1e-6);
    EXPECT_NEAR(body.totalThrust(), Airframe{}.mass * kG, 1e-6);
}

// The firmware's mixer raises these motors for a positive roll, pitch or yaw command (motor order
// 0..3). The aircraft must then turn the way its estimator counts: right side down, nose up, nose
// right.
struct MixCase {
    const char* name;
    std::array<int, 4> sign;
    int axis;
};

class BodyMixTest : public ::testing::TestWithParam<MixCase> {};

TEST_P(BodyMixTest, MixerDirectionTurnsTheAircraftPositively) {
    const MixCase& c = GetParam();
    QuadBody body(Airframe{}, kG, kRho);
    body.place(hoverAt(5.0));
    const double wh = body.derived().hoverSpeed;
    std::array<RotorState, 4> rotors;
    for (int i = 0; i < 4; ++i) rotors[i] = {wh + 20.0 * c.sign[i], 0.0};
    for (int i = 0; i < 50; ++i) body.step(0.001, rotors, Vec3::Zero());
    const Vec3 rate = body.state().rate;
    for (int axis = 0; axis < 3; ++axis) {
        if (axis == c.axis) {
            EXPECT_GT(rate[axis], 0.01) << c.name;
        } else {
            EXPECT_NEAR(rate[axis], 0.0, 0.05 * std::fabs(rate[c.axis]))
                << c.name << " axis " << axis;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, BodyMixTest,
                         ::testing::Values(MixCase{"roll", {-1, -1, +1, +1}, 0},
                                           MixCase{"pitch", {-1, +1, -1, +1}, 1},
                                           MixCase{"yaw", {-1, +1, +1, -1}, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BodyTest, SpinningUpTheCounterClockwiseRotorsKicksTheNoseRight) {
    // Accelerating rotors push back on the body: the counter-clockwise pair (1, 2) speeding up
    // yaws the aircraft clockwise seen from above even before their drag grows.
    QuadBody body(Airframe{}, kG, kRho);
    body.place(hoverAt(5.0));
    const double wh = body.derived().hoverSpeed;
    std::array<RotorState, 4> rotors = allAt(wh);
    rotors[1].acceleration = rotors[2].acceleration = 1000.0;
    rotors[0].acceleration = rotors[3].acceleration = -1000.0;
    body.step(0.001, rotors, Vec3::Zero());
    EXPECT_GT(body.state().rate.z(), 0.0);
}

TEST(BodyTest, RotorDragOpposesAirRelativeVelocityAndTheAccelerometerSeesIt) {
    // Level hover, moving north at 1 m/s through still air, or still in a 1 m/s wind (the wind
    // is the air's velocity): the rotors drag with about 0.4 per second times the mass against the
    // air-relative velocity, and that force is what the accelerometer reads along x.
    struct Case {
        const char* name;
        Vec3 velocity, wind;
        double expectedAx;  // m/s^2 along body x
    };
    const double a = Airframe{}.rotorDragPerSecond;
    for (const Case& c : {Case{"moving north", Vec3(1, 0, 0), Vec3::Zero(), -a},
                          Case{"wind from the south", Vec3::Zero(), Vec3(1, 0, 0), +a},
                          Case{"wind from the north", Vec3::Zero(), Vec3(-1, 0, 0), -a},
                          Case{"moving with the wind", Vec3(1, 0, 0), Vec3(1, 0, 0), 0.0}}) {
        QuadBody body(Airframe{}, kG, kRho);
        BodyState s = hoverAt(5.0);
        s.velocity = c.velocity;
        body.place(s);
        body.step(0.001, allAt(body.derived().hoverSpeed), c.wind);
        // Quadratic body drag adds a little on top of the rotor drag.
        EXPECT_NEAR(body.specificForce().x(), c.expectedAx, 0.05) << c.name;
        if (c.expectedAx != 0.0) {
            EXPECT_GT(std::fabs(body.specificForce().x()), 0.9 * a) << c.name;
        }
        EXPECT_NEAR(body.specificForce().y(), 0.0, 1e-9) << c.name;
    }
}

TEST(BodyTest, TiltedHoverWithoutDragShowsNoTiltToTheAccelerometer) {
    // Thrust alone is along body z whatever the attitude: the accelerometer reads no x or y.
    Airframe airframe;
    airframe.rotorDragPerSecond = 0;
    airframe.sideDragArea = airframe.topDragArea = 0;
    QuadBody body(airframe, kG, kRho);
    BodyState s = hoverAt(20.0);
    s.attitude = quatFromEuler({0.1, -0.05, 0.3});
    body.place(s);
    for (int i = 0; i < 200; ++i) body.step(0.001, allAt(body.derived().hoverSpeed), Vec3::Zero());
    EXPECT_NEAR(body.specificForce().x(), 0.0, 1e-9);
    EXPECT_NEAR(body.specificForce().y(), 0.0, 1e-9);
    EXPECT_GT(body.state().velocity.y(), 0.1);  // rolled right: drifts east at zero heading-ish
}

TEST(BodyTest, ClimbingUnloadsTheRotors) {
    QuadBody body(Airframe{}, kG, kRho);
    BodyState s = hoverAt(5.0);
    s.velocity = Vec3(0, 0, -1.0);  // climbing at 1 m/s
    body.place(s);
    body.step(0.001, allAt(body.derived().hoverSpeed), Vec3::Zero());
    EXPECT_LT(body.totalThrust(), 0.95 * Airframe{}.mass * kG);
}

TEST(BodyTest, RestsOnTheGroundUntilThrustExceedsWeightThenTakesOffAndLandsLevel) {
    QuadBody body(Airframe{}, kG, kRho);
    body.rest(Vec3(1.0, 2.0, 0.0), 0.5);
    const double wh = body.derived().hoverSpeed;
    for (int i = 0; i < 500; ++i) body.step(0.001, allAt(0.98 * wh), Vec3::Zero());
    EXPECT_TRUE(body.onGround());
    EXPECT_EQ(body.state().position.z(), 0.0);
    EXPECT_NEAR(body.specificForce().z(), -kG, 1e-12);
    EXPECT_EQ(body.takeoffs(), 0);

    for (int i = 0; i < 1000; ++i) body.step(0.001, allAt(1.1 * wh), Vec3::Zero());
    EXPECT_FALSE(body.onGround());
    EXPECT_EQ(body.takeoffs(), 1);
    EXPECT_LT(body.state().position.z(), -0.1);

    // Motors off: free fall (the accelerometer reads almost nothing), then a touchdown.
    body.step(0.001, allAt(0.0), Vec3::Zero());
    EXPECT_LT(body.specificForce().norm(), 0.2);
    for (int i = 0; i < 3000 && !body.onGround(); ++i) body.step(0.001, allAt(0.0), Vec3::Zero());
    EXPECT_TRUE(body.onGround());
    EXPECT_EQ(body.touchdowns(), 1);
    EXPECT_GT(body.lastTouchdownSpeed(), 0.5);
    EXPECT_EQ(body.state().velocity.norm(), 0.0);
    const Euler e = eulerFromQuat(body.state().attitude);
    EXPECT_EQ(e.roll, 0.0);
    EXPECT_EQ(e.pitch, 0.0);
    EXPECT_NEAR(e.yaw, 0.5, 1e-9);
    EXPECT_NEAR(body.state().position.x(), 1.0, 1e-9);
}

// The loads rotor by rotor, as the physics states them: what loads() must give bit for bit, though
// it works out the four rotors side by side.
QuadBody::Loads loadsRotorByRotor(const Airframe& a, const AirframeDerived& d, const BodyState& s,
                                  const std::array<RotorState, 4>& rotors, const Vec3& wind,
                                  int& clipped) {
    const Mat3 R = s.attitude.toRotationMatrix();
    const Vec3 air = R.transpose() * (s.velocity - wind);
    Vec3 force = Vec3::Zero(), moment = Vec3::Zero(), rotorMomentum = Vec3::Zero();
    double totalThrust = 0.0;
    const std::array<Airframe::Rotor, 4> layout = a.rotors();
    for (int i = 0; i < 4; ++i) {
        const Vec3& r = layout[i].position;
        const double spin = layout[i].spin;
        const double w = rotors[i].speed;
        const Vec3 v = air + s.rate.cross(r);
        const double vAxial = -v.z();
        const double scale = a.thrustScale[i];
        const double unclipped = d.kThrust * w * w - d.kThrustAxial * w * vAxial;
        clipped += unclipped < 0;
        const double thrust = scale * std::max(0.0, unclipped);
        const Vec3 f(-d.rotorDrag * w * v.x(), -d.rotorDrag * w * v.y(), -thrust);
        force += f;
        moment += r.cross(f);
        const double wAir = w + spin * s.rate.z();
        const double drag = scale * d.kTorque * wAir * std::fabs(wAir);
        moment.z() -= spin * (drag + a.rotorInertia * rotors[i].acceleration);
        rotorMomentum.z() += spin * a.rotorInertia * w;
        totalThrust += thrust;
    }
    moment -= s.rate.cross(rotorMomentum);
    const double speed = air.norm();
    force.x() -= d.sideDrag * speed * air.x();
    force.y() -= d.sideDrag * speed * air.y();
    force.z() -= d.topDrag * speed * air.z();
    moment -= a.rotationalDamping.cwiseProduct(s.rate);
    return {force, moment, totalThrust};
}

bool sameBits(const Vec3& a, const Vec3& b) {
    return std::memcmp(a.data(), b.data(), 3 * sizeof(double)) == 0;
}

TEST(BodyTest, RotorsWorkedOutSideBySideGiveTheBitsOfTheRotorByRotorLoads) {
    // Rotors of four different strengths, so that a rotor's terms taken from another's lane show;
    // states from hover to tumbling and climbing or sinking at 40 m/s (a rotor's thrust clipped at
    // zero), rotors at rest, reversed (the drag torque's sign) and at -0.
    Airframe a;
    a.thrustScale = {1.0, 0.95, 1.03, 0.9};
    QuadBody body(a, kG, kRho);
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const auto vec = [&](double scale) -> Vec3 {
        return Vec3(unit(rng), unit(rng), unit(rng)) * scale;
    };
    const double wh = body.derived().hoverSpeed;
    const double specialSpeeds[] = {0.0, -0.0, wh, -wh, 1e-300};
    int reversed = 0, clipped = 0;
    for (int n = 0; n < 20000; ++n) {
        BodyState s;
        s.attitude = Quat(unit(rng), unit(rng), unit(rng), unit(rng)).normalized();
        s.velocity = vec(n % 3 == 0 ? 40.0 : 3.0);
        s.rate = vec(n % 5 == 0 ? 30.0 : 2.0);
        std::array<RotorState, 4> rotors;
        for (int i = 0; i < 4; ++i) {
            const double w = n % 7 == i ? specialSpeeds[(n / 7) % 5] : wh * (1.0 + 0.6 * unit(rng));
            rotors[i] = {w, 500.0 * unit(rng)};
            reversed += w < 0;
        }
        const Vec3 wind = vec(2.0);
        const QuadBody::Loads got = body.loads(s, rotors, wind);
        const QuadBody::Loads want = loadsRotorByRotor(a, body.derived(), s, rotors, wind, clipped);
        ASSERT_TRUE(sameBits(got.force, want.force)) << "case " << n;
        ASSERT_TRUE(sameBits(got.moment, want.moment)) << "case " << n;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(got.thrust),
                  std::bit_cast<std::uint64_t>(want.thrust))
            << "case " << n;
        // Without the moments (the ground's question): the same force and thrust.
        const QuadBody::Loads force = body.forceLoads(s, rotors, wind);
        ASSERT_TRUE(sameBits(force.force, want.force)) << "case " << n;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(force.thrust),
                  std::bit_cast<std::uint64_t>(want.thrust))
            << "case " << n;
    }
    EXPECT_GT(reversed, 1000);
    EXPECT_GT(clipped, 1000);
}

TEST(BodyTest, EulerAnglesRoundTripThroughTheQuaternion) {
    for (const Euler e : {Euler{0.1, 0.2, 0.3}, Euler{-0.4, 0.05, -2.9}, Euler{0.0, -0.3, 3.0}}) {
        const Euler back = eulerFromQuat(quatFromEuler(e));
        EXPECT_NEAR(back.roll, e.roll, 1e-12);
        EXPECT_NEAR(back.pitch, e.pitch, 1e-12);
        EXPECT_NEAR(back.yaw, e.yaw, 1e-12);
    }
    // Nose up: the body's x axis points up (negative world z).
    EXPECT_LT((quatFromEuler({0, 0.3, 0}) * Vec3::UnitX()).z(), 0.0);
    // Right side down: the body's y axis points down.
    EXPECT_GT((quatFromEuler({0.3, 0, 0}) * Vec3::UnitY()).z(), 0.0);
    // Nose right at zero pitch: the body's x axis turns from north to east.
    EXPECT_GT((quatFromEuler({0, 0, 0.3}) * Vec3::UnitX()).y(), 0.0);
}

// Angles and roundings answered without the library where it is exact: the library's bits (and a
// zero's sign) for the edges around half a turn, whole turns and beyond, and what is no number.
TEST(FramesTest, WrapAngleAndNearestLongGiveTheLibrarysBits) {
    const auto libraryWrap = [](double a) {
        a = std::remainder(a, 2.0 * M_PI);
        return a <= -M_PI ? a + 2.0 * M_PI : a;
    };
    constexpr double kInf = std::numeric_limits<double>::infinity();
    std::vector<double> angles = {0.0, -0.0, 1.0, -1.0, M_PI, -M_PI, 2.0 * M_PI, -2.0 * M_PI,
                                  3.0 * M_PI, -3.0 * M_PI, 1e-300, -5e-324, 1e300, kInf, -kInf,
                                  std::numeric_limits<double>::quiet_NaN()};
    for (double base : {M_PI, -M_PI, 2.0 * M_PI, -2.0 * M_PI, 3.0 * M_PI}) {
        double up = base, down = base;
        for (int i = 0; i < 3; ++i) {
            up = std::nextafter(up, kInf);
            down = std::nextafter(down, -kInf);
            angles.push_back(up);
            angles.push_back(down);
        }
    }
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> turns(-12.0, 12.0);
    for (int i = 0; i < 2000; ++i) angles.push_back(turns(rng));
    for (double a : angles) {
        const double want = libraryWrap(a), got = wrapAngle(a);
        EXPECT_TRUE(std::memcmp(&want, &got, sizeof want) == 0)
            << "wrapAngle(" << a << ") = " << got << ", the library's " << want;
    }

    std::vector<double> values = {0.0,  -0.0, 0.5,  -0.5, 1.5,  -1.5,  2.5,  -2.5, 0.49999999999999994,
                                  -0.49999999999999994, 4503599627370495.5, -4503599627370495.5,
                                  0x1p52 + 1, 0x1p62 - 512, -(0x1p62 - 512), 0x1p62, -0x1p62, 149800.5, 1e-310};
    for (double v : {0.5, 1.5, 149800.5, 0x1p51 + 0.5}) {
        values.push_back(std::nextafter(v, kInf));
        values.push_back(std::nextafter(v, -kInf));
        values.push_back(-std::nextafter(v, kInf));
    }
    std::uniform_real_distribution<double> counts(-2e5, 2e5);
    for (int i = 0; i < 2000; ++i) values.push_back(counts(rng));
    for (double v : values) EXPECT_EQ(nearestLong(v), std::lround(v)) << v;
}

TEST(MotorTest, ThrottleMapsPulseWidthBetweenTheEndPointsAndNoSignalStops) {
    Airframe a;
    AirframeDerived d(a, kG, kRho);
    struct Case {
        std::uint32_t period, pulse;
        double throttle;
    };
    for (const Case& c : {Case{222222, 100000, 0.0}, Case{222222, 150000, 0.5},
                          Case{222222, 200000, 1.0}, Case{222222, 90000, 0.0},
                          Case{222222, 250000, 1.0}, Case{0, 150000, 0.0}, Case{222222, 0, 0.0}}) {
        Motor m(a, d);
        m.input(c.period, c.pulse, 0);
        EXPECT_DOUBLE_EQ(m.throttle(), c.throttle) << c.period << " " << c.pulse;
    }
}

TEST(MotorTest, RotorSpeedFollowsWithFirstOrderLag) {
    Airframe a;
    AirframeDerived d(a, kG, kRho);
    Motor m(a, d);
    m.input(222222, 200000, 0);
    const int steps = static_cast<int>(a.motorTimeConstant / 0.001 + 0.5);
    for (int i = 0; i < steps; ++i) m.step(0.001);
    EXPECT_NEAR(m.speed() / d.maxSpeed, 1.0 - std::exp(-1.0), 1e-3);
    EXPECT_GT(m.acceleration(), 0.0);
    for (int i = 0; i < 20 * steps; ++i) m.step(0.001);
    EXPECT_NEAR(m.speed(), d.maxSpeed, 1e-3 * d.maxSpeed);
}

TEST(MotorTest, EscTakesOnePulsePerPwmPeriod) {
    Airframe a;
    AirframeDerived d(a, kG, kRho);
    Motor m(a, d);
    m.input(222222, 150000, 0);        // a frame starts: taken
    m.input(222222, 160000, 1 * kMs);  // inside the same 2.22 ms frame: not yet
    EXPECT_EQ(m.latchedPulse(), 150000u);
    m.input(222222, 160000, 2 * kMs);
    EXPECT_EQ(m.latchedPulse(), 150000u);
    m.input(222222, 160000, 2223 * kUs);  // the next frame
    EXPECT_EQ(m.latchedPulse(), 160000u);

    // Frames keep their edges (every 2,222,220 ns) when a step lands exactly on one or after
    // several went by without a step.
    struct Step {
        Nanos at;
        std::uint32_t pulse, latched;
    };
    Motor e(a, d);
    for (const Step& s : {Step{0, 150000, 150000}, Step{4444440, 160000, 160000},
                          Step{5444440, 170000, 160000}, Step{6666659, 170000, 160000},
                          Step{6666660, 170000, 170000}, Step{20000000, 180000, 180000},
                          Step{22222199, 190000, 180000}, Step{22222200, 190000, 190000}}) {
        e.input(222222, s.pulse, s.at);
        EXPECT_EQ(e.latchedPulse(), s.latched) << "at " << s.at << " ns";
    }
}

TEST(MotorTest, FourPulsesTakenTogetherGiveEachMotorsOwnThrottleBits) {
    // The four ESCs taking their pulses at one step (Motors::inputs) against four single motors:
    // counts over the whole 32-bit range with end points far apart (no throttle clamped, so every
    // count's conversion shows, top bit set or not), the default end points (beyond and at the
    // ends), and end points that coincide (0/0 and +-1/0: a NaN and the clamped infinities).
    struct EndPoints {
        double minUs, maxUs;
    };
    std::mt19937_64 rng(11);
    std::vector<std::array<std::uint32_t, 4>> quads = {
        {1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF},
        {0x80000001, 0xFFFFFFFE, 12345, 0x7FFFFFFE},
        {90000, 210000, 100000, 200000},
        {150000, 150001, 149999, 100001},
    };
    for (int n = 0; n < 200; ++n) {
        std::array<std::uint32_t, 4> q;
        for (std::uint32_t& c : q) c = static_cast<std::uint32_t>(rng()) | 1u;
        quads.push_back(q);
    }
    for (const EndPoints e : {EndPoints{-1e7, 5e7}, EndPoints{1000, 2000}, EndPoints{1500, 1500}}) {
        Airframe a;
        a.escPulseMinUs = e.minUs;
        a.escPulseMaxUs = e.maxUs;
        AirframeDerived d(a, kG, kRho);
        for (const auto& q : quads) {
            Motors together(a, d);
            std::uint32_t periods[4] = {222222, 222222, 222222, 222222}, pulses[4];
            for (int i = 0; i < 4; ++i) pulses[i] = q[i];
            together.inputs(periods, pulses, 0);
            for (int i = 0; i < 4; ++i) {
                Motor alone(a, d);
                alone.input(periods[i], pulses[i], 0);
                ASSERT_TRUE(world::sameBits(together.throttle(i), alone.throttle()))
                    << e.minUs << " " << q[i] << ": " << together.throttle(i) << " against "
                    << alone.throttle();
                ASSERT_EQ(together.latchedPulse(i), q[i]);
            }
        }
    }
}

TEST(MotorTest, FourSteppedTogetherGiveTheBitsOfEachSteppedAlone) {
    // Each motor its own pulse program: running at different throttles, one stopped (no pulse,
    // no period) while its pair partner runs, all at the minimum long enough for the rotors to
    // rest on their last subnormal speed, a rotor that comes to rest at a held throttle beside
    // one that runs and at once gets the throttle it had before (frames of 1 ms: every step
    // takes a pulse), a new dt, a restart, frames of different lengths and pulses beyond the end
    // points; with the rest rule and without. The four ESCs take their pulses together
    // (Motors::inputs), each single motor its own.
    Airframe a;
    AirframeDerived d(a, kG, kRho);
    struct Phase {
        int steps;
        double dt;
        std::array<std::uint32_t, 4> period, pulse;
        // Motor i holds pulse[i] until it rests, then takes back[i] (when not 0).
        std::array<std::uint32_t, 4> back{};
    };
    constexpr std::uint32_t kP = 222222, kF = 100000;
    const Phase phases[] = {
        {600, 0.001, {kP, kP, kP, kP}, {150000, 160000, 120000, 190000}},
        {300, 0.001, {kP, kP, 0, kP}, {170000, 0, 130000, 110000}},
        {400, 0.0005, {kP, kP, kP, kP}, {100000, 200000, 100000, 140000}},
        {40000, 0.001, {kP, kP, kP, kP}, {100000, 100000, 100000, 100000}},
        {20, 0.001, {kF, kF, kF, kF}, {150000, 160000, 160000, 150000}},
        {20000, 0.001, {kF, kF, kF, kF}, {150000, 170000, 170000, 150000}, {0, 160000, 160000, 0}},
        {300, 0.001, {kP, kP, kP, kP}, {100000, 100000, 100000, 180000}},
        {300, 0.00025, {kP, 0, kP, kP}, {150000, 150000, 100000, 100000}},
        // Frames of different lengths (the ESCs take their pulses at different steps), then
        // pulses beyond and at the end points taken by all four at once.
        {900, 0.001, {kP, 150000, 333333, kF}, {150000, 160000, 170000, 180000}},
        {900, 0.001, {kP, kP, kP, kP}, {90000, 210000, 100000, 200000}},
    };
    for (const bool shortcut : {true, false}) {
        Motors together(a, d);
        std::array<Motor, 4> alone{Motor(a, d), Motor(a, d), Motor(a, d), Motor(a, d)};
        together.setRestShortcut(shortcut);
        for (Motor& m : alone) m.setRestShortcut(shortcut);
        Nanos now = 0;
        int resting = 0, mixed = 0, tookBack = 0;
        for (const Phase& p : phases) {
            const auto stepNs = static_cast<Nanos>(p.dt * 1e9);
            std::array<bool, 4> back{};
            for (int n = 0; n < p.steps; ++n, now += stepNs) {
                std::uint32_t periods[4], pulses[4];
                for (int i = 0; i < 4; ++i) {
                    // A pulse above the minimum moves a little, as the controller's does, unless
                    // it is held.
                    const bool held = p.back[i] != 0;
                    const bool moves = p.pulse[i] > 100000 && !held;
                    std::uint32_t pulse = moves ? p.pulse[i] + (n / 3) % 7 : p.pulse[i];
                    if (back[i]) pulse = p.back[i];
                    periods[i] = p.period[i];
                    pulses[i] = pulse;
                    alone[i].input(p.period[i], pulse, now);
                }
                together.inputs(periods, pulses, now);
                together.step(p.dt);
                for (Motor& m : alone) m.step(p.dt);
                for (int i = 0; i < 4; ++i) {
                    const Motor& want = alone[i];
                    ASSERT_TRUE(world::sameBits(together.speed(i), want.speed())) << i << " at " << now;
                    ASSERT_TRUE(world::sameBits(together.acceleration(i), want.acceleration()))
                        << i << " at " << now;
                    ASSERT_TRUE(world::sameBits(together.throttle(i), want.throttle()))
                        << i << " at " << now;
                    ASSERT_EQ(together.latchedPulse(i), want.latchedPulse()) << i << " at " << now;
                    ASSERT_EQ(together.resting(i), want.resting()) << i << " at " << now;
                    resting += want.resting();
                    if (p.back[i] != 0 && want.resting() && !back[i]) {
                        back[i] = true;
                        ++tookBack;
                    }
                }
                mixed += alone[0].resting() != alone[1].resting() ||
                         alone[2].resting() != alone[3].resting();
            }
        }
        EXPECT_GT(resting, 4000) << shortcut;
        EXPECT_GT(mixed, 100) << shortcut;
        EXPECT_EQ(tookBack, 2) << shortcut;
    }
}

TEST(WindTest, GustRisesHoldsAndFallsOnTopOfTheSteadyWind) {
    WindConfig c;
    c.steady = Vec3(1.0, 0, 0);
    c.gusts.push_back(Gust{10.0, 2.0, 0.5, Vec3(0, 0.4, 0)});
    Wind w(c, 1);
    struct Case {
        double t, east;
    };
    for (const Case& k : {Case{9.9, 0.0}, Case{10.25, 0.2}, Case{10.5, 0.4}, Case{12.4, 0.4},
                          Case{12.75, 0.2}, Case{13.0, 0.0}, Case{20.0, 0.0}}) {
        EXPECT_NEAR(w.at(k.t).y(), k.east, 1e-9) << k.t;
        EXPECT_DOUBLE_EQ(w.at(k.t).x(), 1.0) << k.t;
    }
}

TEST(WindTest, GustsLeftOutBeforeTheFirstAndAfterTheLastGiveTheSumOverEveryGust) {
    // gustAt() looks at no gust before the first starts or after the last ends; it must give the
    // bits of gustSum(), which looks at every gust, at any time: near the starts and ends to the
    // last few units of rounding, for odd times whose sums round short, overlapping gusts, a gust
    // without a rise, and times and gusts that are not finite.
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    std::mt19937_64 rng(9);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<WindConfig> configs(5);
    configs[1].gusts.push_back(Gust{28.0, 2.0, 0.2, Vec3(0, 0.25, 0)});
    configs[2].gusts.push_back(Gust{0.1, 0.3, 0.0, Vec3(1, -2, 0.5)});
    configs[2].gusts.push_back(Gust{0.2, 0.7, 1e-3, Vec3(-0.5, 0, 1)});
    configs[3].gusts.push_back(Gust{-5.0, kInf, 0.5, Vec3(1, 1, 1)});
    configs[3].gusts.push_back(Gust{kNaN, 1.0, 0.5, Vec3(0, 2, 0)});
    configs[4].gusts.push_back(Gust{3.0, 1.0, kNaN, Vec3(0, 0, 3)});
    for (int n = 0; n < 300; ++n) {
        WindConfig c;
        for (int g = 0; g < 1 + n % 3; ++g)
            c.gusts.push_back(Gust{1e4 * unit(rng) * unit(rng), 3.0 * unit(rng), 0.5 * unit(rng),
                                   Vec3(unit(rng), unit(rng), unit(rng))});
        configs.push_back(c);
    }
    int looked = 0, leftOut = 0;
    for (const WindConfig& c : configs) {
        const Wind wind(c, 1);
        std::vector<double> times = {kNaN, -kInf, kInf, 0.0, -0.0};
        for (const Gust& g : c.gusts) {
            const double rise = std::max(g.rise, 1e-9);
            for (double edge : {g.start, g.start + rise, g.start + g.duration + rise,
                                g.start + (g.duration + 2 * rise)}) {
                double up = edge, down = edge;
                for (int k = 0; k < 4; ++k) {
                    times.push_back(up);
                    times.push_back(down);
                    up = std::nextafter(up, kInf);
                    down = std::nextafter(down, -kInf);
                }
            }
            for (int k = 0; k < 20; ++k)
                times.push_back(g.start - 1.0 + (g.duration + 2.0) * unit(rng));
        }
        for (double t : times) {
            const Vec3 fast = wind.gustAt(t), every = wind.gustSum(t);
            ASSERT_EQ(std::memcmp(fast.data(), every.data(), sizeof(double) * 3), 0)
                << "t " << t << " gusts " << c.gusts.size();
            (every.isZero(0) ? leftOut : looked) += 1;
        }
    }
    EXPECT_GT(looked, 1000);
    EXPECT_GT(leftOut, 1000);
}

TEST(WindTest, TurbulenceHasItsRmsAndIsTheSameForTheSameSeed) {
    WindConfig c;
    c.turbulence = 0.5;
    c.turbulenceTime = 0.5;
    Wind a(c, 7), b(c, 7), other(c, 8);
    double sum2 = 0;
    const int n = 200000;
    bool differs = false;
    for (int i = 0; i < n; ++i) {
        a.step(0.001);
        b.step(0.001);
        other.step(0.001);
        ASSERT_EQ(a.at(0).x(), b.at(0).x());
        differs |= a.at(0).x() != other.at(0).x();
        sum2 += a.at(0).x() * a.at(0).x();
    }
    EXPECT_TRUE(differs);
    EXPECT_NEAR(std::sqrt(sum2 / n), 0.5, 0.1);
}

}  // namespace
}  // namespace sim::world
