// The simulated world around the board: the quad's body and motors driven by the PWM generators,
// the air, the IMU's physics behind the MPU9150 model, the radio and its pilot, and motion
// capture. Everything runs as events on the board's clock at fixed steps, so the same scenario and
// seed give the same flight.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/board/huge_pages.h"
#include "sim/world/airframe.h"
#include "sim/world/body.h"
#include "sim/world/imu.h"
#include "sim/world/mocap.h"
#include "sim/world/motor.h"
#include "sim/world/pilot.h"
#include "sim/world/radio.h"
#include "sim/world/truth_csv.h"
#include "sim/world/wind.h"

namespace sim::world {

// The run's truth rows: long, filled as the run goes, kept whole to its end.
using TruthTable = std::vector<TruthRow, HugePageAllocator<TruthRow>>;

struct WorldConfig {
    Airframe airframe;
    double gravity = 9.80665;   // m/s^2
    double airDensity = 1.225;  // kg/m^3
    double step = 0.001;        // s, physics step (at most 1 ms)
    WindConfig wind;
    ImuConfig imu;
    RadioConfig radio;
    PilotSkill skill;
    std::vector<PilotAction> pilot;
    MocapConfig mocap;
    double startNorth = 0, startEast = 0;  // m, where the aircraft stands at power-up
    double startHeading = 0;               // rad
    double truthRate = 100;                // Hz, rows of truth.csv
    // The rest rule (docs/simulator.md, "The world at rest"); off, every step is computed in full,
    // which gives the same bits (tests compare the two).
    bool restShortcut = true;
};

// A take-off or touchdown, at the physics step where it happened.
struct ContactEvent {
    double t;      // s
    bool takeoff;  // false: touchdown
    double speed;  // m/s downward at a touchdown
};

class World {
  public:
    World(Board& board, const WorldConfig& config, std::uint64_t seed);
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // Puts the aircraft on the ground and starts every model on the board's clock.
    void start();

    const QuadBody& body() const { return body_; }
    const Motors& motors() const { return motors_; }
    Transmitter& radio() { return radio_; }
    const Transmitter& radio() const { return radio_; }
    Pilot& pilot() { return pilot_; }
    const Pilot& pilot() const { return pilot_; }
    MotionCapture& mocap() { return mocap_; }
    const MotionCapture& mocap() const { return mocap_; }
    const Wind& wind() const { return wind_; }
    const WorldConfig& config() const { return config_; }

    // The IMU truth at time t (within the last few dozen steps exactly, else the latest); valid
    // until the next physics step.
    const ImuTruth& imuTruthAt(Nanos t) const;

    const TruthTable& truth() const { return truth_; }
    const std::vector<ContactEvent>& contacts() const { return contacts_; }
    // Writes the recorded truth as CSV (a header line, then one line per row).
    void writeTruthCsv(const std::string& path) const;
    // The same file, formatted while the run goes on: from now on the rows go to a writer thread
    // in batches as they are recorded (the ones so far with the first).
    void streamTruthCsv(const std::string& path);
    // No more rows (the run is over): the last ones go, and the file is written in the background.
    void closeTruthCsv();
    // Waits for the streamed file; throws std::runtime_error naming the path if it could not be
    // written.
    void waitTruthCsv();

    std::uint64_t steps() const { return steps_; }
    // Wall-clock seconds spent inside the world's own events.
    double wallSeconds() const { return wallNs_ * 1e-9; }

  private:
    // One physics step in the encoding named (sim/world/cpu.h), chosen once at start().
    template <bool kWide>
    void physicsStepOf();
    void physicsStep();
    void physicsStepWide();
    void record();

    Board& board_;
    std::array<PwmGenerator*, 4> pwmOut_;  // the board's, read at every step
    WorldConfig config_;
    QuadBody body_;
    Motors motors_;
    Wind wind_;
    ImuPhysics imu_;
    Transmitter radio_;
    Pilot pilot_;
    MotionCapture mocap_;
    Nanos stepNs_;
    std::uint64_t steps_ = 0;
    static constexpr std::size_t kImuHistory = 64;
    std::array<ImuTruth, kImuHistory> imuHistory_;
    TruthTable truth_;
    std::unique_ptr<TruthCsvWriter> truthWriter_;
    std::size_t truthHanded_ = 0;  // rows given to the writer
    bool truthClosed_ = false;
    void handTruthRows();
    std::vector<ContactEvent> contacts_;
    Nanos truthPeriod_;
    Nanos nextTruth_ = 0;
    std::int64_t wallNs_ = 0;  // estimated from one event in 64 (world.cpp, timed())
    // Events until the next timed one, of the physics steps and of the captures: the first is.
    std::uint32_t stepCountdown_ = 1, mocapCountdown_ = 1;
};

}  // namespace sim::world
