// Run alone: ctest -R 'Rest' (or build/host/tests/test_world --gtest_filter='Rest*')
// The rest rule: a step that left the body or a rotor as it was is not computed again while its
// inputs stay the same. It must give the very bits of the step-by-step run, also when the rest
// ends: a gust reaching the aircraft on the ground, a gust strong enough to lift it, a throttle
// command, a touchdown, a rotor that winds down to its last subnormal speed.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "sim/board/board.h"
#include "sim/board/pwm.h"
#include "sim/world/body.h"
#include "sim/world/cpu.h"
#include "sim/world/motor.h"
#include "sim/world/world.h"

namespace sim::world {
namespace {

constexpr double kG = 9.80665;
constexpr double kRho = 1.225;

template <typename T>
bool sameBytes(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

bool sameVec(const Vec3& a, const Vec3& b) {
    return std::memcmp(a.data(), b.data(), 3 * sizeof(double)) == 0;
}

// Everything a body shows after a step, compared bit for bit.
void expectSameBody(const QuadBody& a, const QuadBody& b, int step) {
    const BodyState &s = a.state(), &t = b.state();
    ASSERT_TRUE(sameVec(s.position, t.position)) << "position, step " << step;
    ASSERT_TRUE(sameVec(s.velocity, t.velocity)) << "velocity, step " << step;
    ASSERT_TRUE(std::memcmp(s.attitude.coeffs().data(), t.attitude.coeffs().data(),
                            4 * sizeof(double)) == 0)
        << "attitude, step " << step;
    ASSERT_TRUE(sameVec(s.rate, t.rate)) << "rate, step " << step;
    ASSERT_TRUE(sameVec(a.specificForce(), b.specificForce())) << "specific force, step " << step;
    ASSERT_TRUE(sameVec(a.acceleration(), b.acceleration())) << "acceleration, step " << step;
    ASSERT_TRUE(sameBytes(a.totalThrust(), b.totalThrust())) << "thrust, step " << step;
    ASSERT_EQ(a.onGround(), b.onGround()) << "step " << step;
    ASSERT_EQ(a.takeoffs(), b.takeoffs()) << "step " << step;
    ASSERT_EQ(a.touchdowns(), b.touchdowns()) << "step " << step;
    ASSERT_TRUE(sameBytes(a.lastTouchdownSpeed(), b.lastTouchdownSpeed())) << "step " << step;
}

// The inputs of one stretch of steps: the rotors and the wind they all see.
struct Stretch {
    int steps;
    double rotorSpeed;  // of the hover speed
    Vec3 wind;
    double lastRotorSpeed = -1;  // of the hover speed, the last rotor's alone; < 0: as the others
};

struct BodyCase {
    const char* name;
    std::vector<Stretch> stretches;
    bool takesOff;
};

class RestBodyTest : public ::testing::TestWithParam<BodyCase> {};

TEST_P(RestBodyTest, EndsOfRestGiveTheStepByStepBits) {
    const BodyCase& c = GetParam();
    QuadBody fast(Airframe{}, kG, kRho), plain(Airframe{}, kG, kRho);
    plain.setRestShortcut(false);
    fast.rest(Vec3(1.0, -2.0, 0.0), 0.7);
    plain.rest(Vec3(1.0, -2.0, 0.0), 0.7);
    int step = 0, restingSteps = 0;
    for (const Stretch& s : c.stretches) {
        const double w = s.rotorSpeed * fast.derived().hoverSpeed;
        const double last = s.lastRotorSpeed < 0 ? w : s.lastRotorSpeed * fast.derived().hoverSpeed;
        const std::array<RotorState, 4> rotors{{{w, 0}, {w, 0}, {w, 0}, {last, 0}}};
        for (int i = 0; i < s.steps; ++i, ++step) {
            fast.step(0.001, rotors, s.wind);
            plain.step(0.001, rotors, s.wind);
            restingSteps += fast.resting();
            ASSERT_NO_FATAL_FAILURE(expectSameBody(fast, plain, step));
        }
    }
    // The shortcut was taken, so the comparison above tested it.
    EXPECT_GT(restingSteps, 100) << c.name;
    EXPECT_GT(fast.restSteps(), 100u) << c.name;
    EXPECT_EQ(plain.restSteps(), 0u) << c.name;
    EXPECT_EQ(fast.takeoffs() > 0, c.takesOff) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Rest, RestBodyTest,
    ::testing::Values(
        // A gust from the west reaches the aircraft standing with its rotors stopped: the ground
        // holds it, and it rests again once the gust holds steady and after it is gone.
        BodyCase{"gust_on_the_ground",
                 {{300, 0.0, Vec3::Zero()},
                  {300, 0.0, Vec3(0, 3.0, 0)},
                  {300, 0.0, Vec3(0, 3.5, 0)},
                  {300, 0.0, Vec3::Zero()}},
                 false},
        // An updraft strong enough to lift it: it takes off, falls back, touches down and rests.
        BodyCase{"updraft_lifts_it",
                 {{300, 0.0, Vec3::Zero()}, {150, 0.0, Vec3(0, 0, -25.0)}, {3000, 0.0, Vec3::Zero()}},
                 true},
        // The throttle: idling rotors below the weight, then a climb, then rotors stopped until
        // the touchdown, and the rest after it.
        BodyCase{"throttle_then_landing",
                 {{300, 0.3, Vec3::Zero()},
                  {300, 0.9, Vec3::Zero()},
                  {400, 1.2, Vec3::Zero()},
                  {3000, 0.0, Vec3::Zero()}},
                 true},
        // One rotor alone speeds up and slows down again while the others idle: the ground holds
        // the aircraft, and every change of that rotor's speed ends the rest (the thrust shows).
        BodyCase{"one_rotor_alone",
                 {{300, 0.3, Vec3::Zero()},
                  {300, 0.3, Vec3::Zero(), 0.6},
                  {300, 0.3, Vec3::Zero(), 0.45},
                  {300, 0.3, Vec3::Zero()}},
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RestMotorTest, ARotorWindsDownToItsLastSpeedRestsThereAndSpinsUpAgainAsStepByStep) {
    Airframe a;
    AirframeDerived d(a, kG, kRho);
    Motor fast(a, d), plain(a, d);
    plain.setRestShortcut(false);
    // Full throttle, then the minimum pulse for 40 s: the speed decays into the subnormal numbers
    // and stays on the last one that exp(-dt/tau) does not shrink; then a new command.
    struct Phase {
        std::uint32_t pulse;
        int steps;
    };
    Nanos now = 0;
    int restingSteps = 0;
    for (const Phase p : {Phase{200000, 500}, Phase{100000, 40000}, Phase{150000, 300},
                          Phase{0, 200}, Phase{120000, 300}}) {
        for (int i = 0; i < p.steps; ++i, now += kMs) {
            fast.input(222222, p.pulse, now);
            plain.input(222222, p.pulse, now);
            fast.step(0.001);
            plain.step(0.001);
            restingSteps += fast.resting();
            ASSERT_TRUE(sameBytes(fast.speed(), plain.speed())) << now;
            ASSERT_TRUE(sameBytes(fast.acceleration(), plain.acceleration())) << now;
        }
    }
    EXPECT_GT(restingSteps, 1000);
    EXPECT_TRUE(fast.speed() > 0);
}

// The world as quad-sim steps it, on a board with no firmware: the PWM outputs are set by hand.
struct WorldRun {
    TruthTable truth;
    std::vector<ContactEvent> contacts;
    std::vector<ImuTruth> imu;  // imuTruthAt each millisecond
    std::uint64_t restSteps = 0;
};

WorldRun flyWorld(bool shortcut, bool wide = cpu::wide) {
    const cpu::WideFor steps(wide);
    WorldConfig config;
    config.restShortcut = shortcut;
    // A gust while it stands, an updraft that lifts it, then a gust in the air after a climb.
    config.wind.gusts.push_back(Gust{1.0, 0.5, 0.2, Vec3(2.0, 0, 0)});
    config.wind.gusts.push_back(Gust{3.0, 0.1, 0.05, Vec3(0, 0, -30.0)});
    config.wind.gusts.push_back(Gust{9.0, 0.5, 0.2, Vec3(0, 1.5, 0)});
    Board board;
    board.bootEnvironment();
    board.setSafeReceiver();
    World world(board, config, 3);
    world.start();
    auto pulses = [&board](std::uint32_t pulse) {
        for (int m = 0; m < 4; ++m) {
            board.pwmOut(m).write(PwmGenerator::kPeriod, 222222);
            board.pwmOut(m).write(PwmGenerator::kPulse, pulse);
        }
    };
    WorldRun run;
    auto fly = [&](double untilS) {
        while (board.clock().now() < static_cast<Nanos>(untilS * 1e9)) {
            board.clock().advance(kMs);
            run.imu.push_back(world.imuTruthAt(board.clock().now() - 1));
        }
    };
    pulses(100000);  // the ESCs armed at zero throttle: the rotors stand
    fly(6.0);
    pulses(175000);  // a climb
    fly(8.0);
    pulses(100000);  // motors off in the air: it falls, lands, and the rotors wind down
    fly(30.0);
    run.truth = world.truth();
    run.contacts = world.contacts();
    run.restSteps = world.body().restSteps();
    return run;
}

// The truth rows, the IMU's truth and the contacts of two runs, bit for bit.
void expectSameRun(const WorldRun& fast, const WorldRun& plain) {
    ASSERT_EQ(fast.truth.size(), plain.truth.size());
    for (std::size_t i = 0; i < fast.truth.size(); ++i) {
        const TruthRow &a = fast.truth[i], &b = plain.truth[i];
        ASSERT_TRUE(sameBytes(a.t, b.t) && sameVec(a.position, b.position) &&
                    sameVec(a.velocity, b.velocity) && sameBytes(a.attitude, b.attitude) &&
                    sameVec(a.rate, b.rate) && sameBytes(a.pulseUs, b.pulseUs) &&
                    sameBytes(a.rpm, b.rpm) && sameBytes(a.thrust, b.thrust) &&
                    a.onGround == b.onGround && sameVec(a.wind, b.wind))
            << "truth row " << i << " at " << a.t << " s";
    }
    ASSERT_EQ(fast.imu.size(), plain.imu.size());
    for (std::size_t i = 0; i < fast.imu.size(); ++i) {
        ASSERT_TRUE(sameVec(fast.imu[i].specificForce, plain.imu[i].specificForce) &&
                    sameVec(fast.imu[i].rate, plain.imu[i].rate) &&
                    std::memcmp(fast.imu[i].attitude.coeffs().data(),
                                plain.imu[i].attitude.coeffs().data(), 4 * sizeof(double)) == 0)
            << "IMU truth at " << i << " ms";
    }
    // It stood, was lifted by the updraft and came down, climbed and came down again: a contact
    // is recorded where the contact changes, and only there.
    ASSERT_EQ(fast.contacts.size(), plain.contacts.size());
    ASSERT_EQ(fast.contacts.size(), 4u);
    for (std::size_t i = 0; i < fast.contacts.size(); ++i) {
        EXPECT_EQ(fast.contacts[i].takeoff, i % 2 == 0) << i;
        EXPECT_TRUE(sameBytes(fast.contacts[i].t, plain.contacts[i].t)) << i;
        EXPECT_EQ(fast.contacts[i].takeoff, plain.contacts[i].takeoff) << i;
        EXPECT_TRUE(sameBytes(fast.contacts[i].speed, plain.contacts[i].speed)) << i;
    }
}

TEST(RestWorldTest, TruthIsTheStepByStepRunsWhenGustsAndCommandsEndTheRest) {
    const WorldRun fast = flyWorld(true), plain = flyWorld(false);
    EXPECT_GT(fast.restSteps, 2000u);
    EXPECT_EQ(plain.restSteps, 0u);
    expectSameRun(fast, plain);
}

// The comparisons below run one encoding against the other only if the scope's choice holds,
// and every test after them starts from the start-up choice only if it is put back.
TEST(WideStepTest, TheChoiceHoldsForItsScopeAndIsPutBack) {
    const bool startUp = cpu::wide;
    for (const bool before : {false, true}) {
        cpu::wide = before;
        for (const bool on : {false, true}) {
            {
                const cpu::WideFor scope(on);
                EXPECT_EQ(cpu::wide, on);
                {
                    const cpu::WideFor inner(!on);
                    EXPECT_EQ(cpu::wide, !on);
                }
                EXPECT_EQ(cpu::wide, on);
            }
            EXPECT_EQ(cpu::wide, before);
        }
    }
    cpu::wide = startUp;
}

TEST(WideStepTest, TheWideBodyStepGivesTheBitsOfTheBaselineStep) {
    if (!cpu::wideAvailable()) GTEST_SKIP() << "this processor has no AVX2 and BMI2";
    // One step from each of 20,000 states, both ways: in the air (hover to tumbling, climbing
    // and sinking fast, a rotor stopped, reversed or at -0), standing with rotors below, near
    // and above what lifts it, and falling onto the ground within the step.
    Airframe a;
    a.thrustScale = {1.0, 0.95, 1.03, 0.9};
    const QuadBody model(a, kG, kRho);
    std::mt19937_64 rng(8);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const auto vec = [&](double scale) { return Vec3(Vec3(unit(rng), unit(rng), unit(rng)) * scale); };
    const double wh = model.derived().hoverSpeed;
    const double specialSpeeds[] = {0.0, -0.0, -wh, 1e-300};
    int takeoffs = 0, stood = 0, touchdowns = 0;
    for (int n = 0; n < 20000; ++n) {
        QuadBody wide = model;
        const int kind = n % 4;
        if (kind == 0) {
            wide.rest(vec(5.0), 3.0 * unit(rng));
        } else {
            BodyState s;
            s.attitude = Quat(unit(rng), unit(rng), unit(rng), unit(rng)).normalized();
            s.velocity = vec(n % 3 == 0 ? 40.0 : 3.0);
            s.rate = vec(n % 5 == 0 ? 30.0 : 2.0);
            s.position = vec(10.0);
            if (kind == 1) {  // just above the ground, falling
                s.position.z() = -0.001 * (1.0 + unit(rng));
                s.velocity.z() = 5.0;
            } else {
                s.position.z() = -1.0 - std::abs(s.position.z());
            }
            wide.place(s);
        }
        std::array<RotorState, 4> rotors;
        for (int i = 0; i < 4; ++i) {
            const double w = n % 7 == i && kind != 0 ? specialSpeeds[(n / 7) % 4]
                                                     : wh * (1.0 + (kind == 0 ? 0.2 : 0.6) * unit(rng));
            rotors[i] = {w, 500.0 * unit(rng)};
        }
        const Vec3 wind = vec(2.0);
        QuadBody baseline = wide;
        {
            const cpu::WideFor on(true);
            wide.step(0.001, rotors, wind);
        }
        {
            const cpu::WideFor off(false);
            baseline.step(0.001, rotors, wind);
        }
        expectSameBody(wide, baseline, n);
        takeoffs += wide.takeoffs();
        stood += kind == 0 && wide.onGround();
        touchdowns += wide.touchdowns();
    }
    EXPECT_GT(takeoffs, 1000);
    EXPECT_GT(stood, 1000);
    EXPECT_GT(touchdowns, 1000);
}

TEST(WideStepTest, AWorldFlownWithTheWideStepsIsTheBaselineWorld) {
    if (!cpu::wideAvailable()) GTEST_SKIP() << "this processor has no AVX2 and BMI2";
    expectSameRun(flyWorld(true, true), flyWorld(true, false));
}

}  // namespace
}  // namespace sim::world
