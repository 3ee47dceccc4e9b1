// Assembly and stepping of the world.
#include "sim/world/world.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace sim::world {

namespace {

// Measures the wall time of the world's own work, for the benchmark's account of where time goes.
class WallTimer {
  public:
    explicit WallTimer(std::int64_t& sink)
        : sink_(sink), start_(std::chrono::steady_clock::now()) {}
    ~WallTimer() {
        sink_ += std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now() - start_)
                     .count();
    }

  private:
    std::int64_t& sink_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace

World::World(Board& board, const WorldConfig& config, std::uint64_t seed)
    : board_(board),
      config_(config),
      body_(config.airframe, config.gravity, config.airDensity),
      motors_{Motor(config.airframe, body_.derived()), Motor(config.airframe, body_.derived()),
              Motor(config.airframe, body_.derived()), Motor(config.airframe, body_.derived())},
      wind_(config.wind, seed),
      imu_(config.imu, config.gravity, seed),
      radio_(board, config.radio, seed),
      pilot_(board.clock(), radio_, config.skill, config.pilot, body_),
      mocap_(board.clock(), config.mocap, seed),
      stepNs_(static_cast<Nanos>(std::llround(config.step * 1e9))),
      truthPeriod_(static_cast<Nanos>(std::llround(1e9 / config.truthRate))) {
    if (config.step <= 0 || config.step > 0.001)
        throw std::invalid_argument("physics step must be in (0, 1 ms]");
}

void World::start() {
    body_.rest(Vec3(config_.startNorth, config_.startEast, 0.0), config_.startHeading);
    ImuTruth rest;
    rest.specificForce = body_.specificForce();
    rest.attitude = body_.state().attitude;
    imuHistory_.fill(rest);

    board_.mpu().setSource([this](Nanos t) { return imu_.sense(imuTruthAt(t), t); });
    Clock& clock = board_.clock();
    clock.every(stepNs_, stepNs_, [this] { physicsStep(); });
    clock.every(mocap_.period(), mocap_.period(), [this] {
        WallTimer w(wallNs_);
        mocap_.capture(board_.clock().now(), body_.state());
    });
    radio_.start();
    pilot_.start();
    record();
}

ImuTruth World::imuTruthAt(Nanos t) const {
    const auto k = static_cast<std::uint64_t>(t / stepNs_);
    if (k >= steps_) return imuHistory_[steps_ % kImuHistory];
    if (steps_ - k >= kImuHistory) return imuHistory_[(steps_ + 1) % kImuHistory];
    return imuHistory_[k % kImuHistory];
}

void World::physicsStep() {
    WallTimer w(wallNs_);
    const Nanos now = board_.clock().now();
    const double dt = config_.step;
    std::array<RotorState, 4> rotors;
    for (int i = 0; i < 4; ++i) {
        PwmGenerator& out = board_.pwmOut(i);
        motors_[i].input(out.period(), out.pulse(), now);
        motors_[i].step(dt);
        rotors[i] = {motors_[i].speed(), motors_[i].acceleration()};
    }
    wind_.step(dt);
    const bool wasOnGround = body_.onGround();
    body_.step(dt, rotors, wind_.at(now * 1e-9));
    ++steps_;
    if (body_.onGround() != wasOnGround)
        contacts_.push_back(
            {now * 1e-9, wasOnGround, wasOnGround ? 0.0 : body_.lastTouchdownSpeed()});
    ImuTruth& h = imuHistory_[steps_ % kImuHistory];
    h.specificForce = body_.specificForce();
    h.rate = body_.state().rate;
    h.attitude = body_.state().attitude;
    if (now >= nextTruth_) record();
}

void World::record() {
    const Nanos now = board_.clock().now();
    nextTruth_ = now + truthPeriod_;
    const BodyState& s = body_.state();
    TruthRow r;
    r.t = now * 1e-9;
    r.position = s.position;
    r.velocity = s.velocity;
    r.attitude = eulerFromQuat(s.attitude);
    r.rate = s.rate;
    for (int i = 0; i < 4; ++i) {
        r.pulseUs[i] = motors_[i].latchedPulse() / 100.0;
        r.rpm[i] = motors_[i].speed() * 60.0 / (2.0 * M_PI);
    }
    r.thrust = body_.totalThrust();
    r.onGround = body_.onGround();
    r.wind = wind_.at(r.t);
    r.receiver = radio_.lastFrame();
    r.led = board_.gpio().ledOn();
    truth_.push_back(r);
}

void World::writeTruthCsv(const std::string& path) const {
    std::ofstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot write " + path);
    f << "t,north,east,alt,v_north,v_east,v_up,roll,pitch,yaw,p,q,r,"
         "pulse0_us,pulse1_us,pulse2_us,pulse3_us,rpm0,rpm1,rpm2,rpm3,thrust,on_ground,"
         "wind_north,wind_east,wind_down,rx_throttle,rx_roll,rx_pitch,rx_yaw,rx_gear,rx_flap,led\n";
    char line[640];
    for (const TruthRow& r : truth_) {
        std::snprintf(
            line, sizeof line,
            "%.3f,%.5f,%.5f,%.5f,%.5f,%.5f,%.5f,%.6f,%.6f,%.6f,%.5f,%.5f,%.5f,"
            "%.2f,%.2f,%.2f,%.2f,%.1f,%.1f,%.1f,%.1f,%.4f,%d,%.4f,%.4f,%.4f,%u,%u,%u,%u,%u,%u,%d\n",
            r.t, r.position.x(), r.position.y(), -r.position.z(), r.velocity.x(), r.velocity.y(),
            -r.velocity.z(), r.attitude.roll, r.attitude.pitch, r.attitude.yaw, r.rate.x(),
            r.rate.y(), r.rate.z(), r.pulseUs[0], r.pulseUs[1], r.pulseUs[2], r.pulseUs[3],
            r.rpm[0], r.rpm[1], r.rpm[2], r.rpm[3], r.thrust, r.onGround ? 1 : 0, r.wind.x(),
            r.wind.y(), r.wind.z(), r.receiver[0], r.receiver[1], r.receiver[2], r.receiver[3],
            r.receiver[4], r.receiver[5], r.led ? 1 : 0);
        f << line;
    }
}

}  // namespace sim::world
