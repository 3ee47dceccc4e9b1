// Assembly and stepping of the world.
#include "sim/world/world.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "sim/world/body_step.h"
#include "sim/world/cpu.h"

namespace sim::world {

namespace {

// The benchmark's account of where time goes: one event in kSampleEvery reads the wall clock
// around its work and counts for all of them, so that the clock is not read on every physics step
// (and the other steps pay a count and a branch, outside the step itself).
constexpr std::uint32_t kSampleEvery = 64;

template <class Work>
[[gnu::always_inline]] inline void timed(std::int64_t& sink, std::uint32_t& countdown, Work work) {
    if (--countdown != 0) [[likely]] {
        work();
        return;
    }
    countdown = kSampleEvery;
    const auto start = std::chrono::steady_clock::now();
    work();
    sink += kSampleEvery * std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count();
}

}  // namespace

World::World(Board& board, const WorldConfig& config, std::uint64_t seed)
    : board_(board),
      pwmOut_{&board.pwmOut(0), &board.pwmOut(1), &board.pwmOut(2), &board.pwmOut(3)},
      config_(config),
      body_(config.airframe, config.gravity, config.airDensity),
      motors_(config.airframe, body_.derived()),
      wind_(config.wind, seed),
      imu_(config.imu, config.gravity, seed),
      radio_(board, config.radio, seed),
      pilot_(board.clock(), radio_, config.skill, config.pilot, body_),
      mocap_(board.clock(), config.mocap, seed),
      stepNs_(static_cast<Nanos>(std::llround(config.step * 1e9))),
      truthPeriod_(static_cast<Nanos>(std::llround(1e9 / config.truthRate))) {
    if (config.step <= 0 || config.step > 0.001)
        throw std::invalid_argument("physics step must be in (0, 1 ms]");
    body_.setRestShortcut(config.restShortcut);
    motors_.setRestShortcut(config.restShortcut);
}

void World::start() {
    // Room for about 11 minutes of rows at 100 Hz up front: the rows are never copied as the
    // table grows, and pages are only touched as rows are written, 2 MiB at a time where the
    // kernel gives huge pages (sim/board/huge_pages.h).
    truth_.reserve(1 << 16);
    body_.rest(Vec3(config_.startNorth, config_.startEast, 0.0), config_.startHeading);
    ImuTruth rest;
    rest.specificForce = body_.specificForce();
    rest.attitude = body_.state().attitude;
    imuHistory_.fill(rest);

    board_.mpu().setSource([this](Nanos t) { return imu_.sense(imuTruthAt(t), t); });
    // imuTruthAt(t) is step t / stepNs_'s own entry while fewer than kImuHistory steps have run
    // since, and every step due by an access has run before it: exact that far behind the clock.
    board_.mpu().setInertialSource(
        [this](Nanos t) { return imu_.senseInertial(imuTruthAt(t), t); },
        static_cast<Nanos>(kImuHistory - 2) * stepNs_);
    Clock& clock = board_.clock();
    // The physics changes no register (the sensors sample the body when they are read): a wait
    // polling a counter or a status jumps over its steps, which run at their instants on the way.
    if (cpu::wide)
        clock.every(
            stepNs_, stepNs_,
            [this] { timed(wallNs_, stepCountdown_, [this] { physicsStepWide(); }); },
            Clock::Reach::Quiet);
    else
        clock.every(
            stepNs_, stepNs_, [this] { timed(wallNs_, stepCountdown_, [this] { physicsStep(); }); },
            Clock::Reach::Quiet);
    clock.every(
        mocap_.period(), mocap_.period(),
        [this] {
            timed(wallNs_, mocapCountdown_,
                  [this] { mocap_.capture(board_.clock().now(), body_.state()); });
        },
        Clock::Reach::Quiet);  // the capture changes no register, nor does its delivery
    radio_.start();
    pilot_.start();
    record();
}

const ImuTruth& World::imuTruthAt(Nanos t) const {
    const auto k = static_cast<std::uint64_t>(t / stepNs_);
    if (k >= steps_) return imuHistory_[steps_ % kImuHistory];
    if (steps_ - k >= kImuHistory) return imuHistory_[(steps_ + 1) % kImuHistory];
    return imuHistory_[k % kImuHistory];
}

template <bool kWide>
[[gnu::always_inline]] inline void World::physicsStepOf() {
    const Nanos now = board_.clock().now();
    const double dt = config_.step;
    std::uint32_t period[4], pulse[4];
    for (int i = 0; i < 4; ++i) {
        period[i] = pwmOut_[i]->period();
        pulse[i] = pwmOut_[i]->pulse();
    }
    motors_.inputs(period, pulse, now);
    motors_.step(dt);
    wind_.step(dt);
    const bool wasOnGround = body_.onGround();
    body_.stepIn<kWide>(dt, motors_.rotors(), wind_.at(now * 1e-9));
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

void World::physicsStep() {
    physicsStepOf<false>();
}

QUAD_WIDE void World::physicsStepWide() {
    physicsStepOf<true>();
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
        r.pulseUs[i] = motors_.latchedPulse(i) / 100.0;
        r.rpm[i] = motors_.speed(i) * 60.0 / (2.0 * M_PI);
    }
    r.thrust = body_.totalThrust();
    r.onGround = body_.onGround();
    r.wind = wind_.at(r.t);
    r.receiver = radio_.lastFrame();
    r.led = board_.gpio().ledOn();
    truth_.push_back(r);
    // About 2.5 s of rows a batch: few hand-overs, and little left for the end.
    constexpr std::size_t kTruthBatch = 256;
    if (truthWriter_ && truth_.size() - truthHanded_ >= kTruthBatch) handTruthRows();
}

void World::writeTruthCsv(const std::string& path) const {
    writeTruthCsvFile(path, truth_);
}

void World::streamTruthCsv(const std::string& path) {
    truthWriter_ = std::make_unique<TruthCsvWriter>(path);
    truthHanded_ = 0;
    truthClosed_ = false;
    handTruthRows();
}

void World::handTruthRows() {
    std::vector<TruthRow> batch = truthWriter_->emptyBatch();
    batch.assign(truth_.begin() + static_cast<std::ptrdiff_t>(truthHanded_), truth_.end());
    truthWriter_->add(std::move(batch));
    truthHanded_ = truth_.size();
}

void World::closeTruthCsv() {
    if (!truthWriter_ || truthClosed_) return;
    handTruthRows();
    truthWriter_->close();
    truthClosed_ = true;
}

void World::waitTruthCsv() {
    if (!truthWriter_) return;
    closeTruthCsv();
    truthWriter_->wait();
}

}  // namespace sim::world
