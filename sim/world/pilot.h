// The pilot: flies the transmitter's sticks and switches as a person does, from a timeline of
// actions. Scripted actions set sticks or ramp them; tasks hold an altitude with the throttle, a
// spot with the roll and pitch sticks and a heading with the yaw stick, each a steady human
// control loop that acts on what the pilot saw a reaction time ago. Flipping to automatic steadies
// the sticks at the positions that held the aircraft; flipping back resumes the hold.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "sim/board/clock.h"
#include "sim/world/body.h"
#include "sim/world/radio.h"

namespace sim::world {

struct PilotSkill {
    double reactionTime = 0.15;  // s between seeing and acting
    double updatePeriod = 0.02;  // s between stick movements
    // Altitude with the throttle stick (counts per m, per m s, per m/s).
    double altitudeKp = 6000, altitudeKi = 1500, altitudeKd = 4000;
    // Take-off: the throttle goes up briskly to a little below where the pilot knows the hover to
    // be, then slowly until the aircraft lifts.
    double takeoffThrottle = 145000;  // counts, reached in takeoffBrisk seconds
    double takeoffBrisk = 1.0;        // s
    double spoolRate = 4000;          // counts/s after that, until airborne
    double climbRate = 0.5;           // m/s
    double descentRate = 0.3;         // m/s
    // A spot with the sticks: wanted acceleration (m/s^2 per m, per m/s), as a tilt.
    double positionKp = 0.5, positionKd = 1.5;
    double positionKi = 0.1;  // (m/s^2) per m s: the trim a pilot works into the sticks in a wind
    double maxTilt = 0.12;    // rad
    // A heading with the yaw stick (rad/s per rad).
    double headingKp = 1.5, maxYawRate = 0.5;
    // What full stick does, as the pilot has learnt it.
    double fullStickRoll = 10.0 * M_PI / 180;     // rad
    double fullStickPitch = 12.0 * M_PI / 180;    // rad
    double fullStickYawRate = 60.0 * M_PI / 180;  // rad/s
    double trimWindow = 3.0;  // s of stick positions averaged when steadying them
};

struct PilotAction {
    enum class Kind {
        Sticks,        // set any channel to a position (counts)
        Ramp,          // move one channel to a position over a duration
        TakeOff,       // spool up until airborne, then climb to and hold `altitude`
        HoldAltitude,  // climb or descend to `altitude` and hold it
        HoldPosition,  // hold a spot (north, east; default: where it is)
        HoldHeading,   // hold `heading` (rad; default: the current heading)
        Release,       // let roll, pitch and yaw sticks spring back to centre
        Automatic,     // steady the sticks and flip the flap switch to automatic
        Manual,        // flip the flap switch to manual and resume holding where it is
        Land,          // descend at the descent rate, throttle to minimum on the ground
        Kill,          // throw the kill switch
    };
    double at = 0;  // s
    Kind kind = Kind::Sticks;
    std::optional<double> channels[6];  // Sticks: counts per channel
    int channel = 0;                    // Ramp
    double to = 0, duration = 0;        // Ramp: counts, s
    double altitude = 1.0;              // TakeOff, HoldAltitude: m
    std::optional<double> north, east;  // HoldPosition: m
    std::optional<double> heading;      // HoldHeading: rad
    std::string steady = "average";     // Automatic: "average", "current" or "center"
};

std::string toString(PilotAction::Kind kind);

struct PilotEvent {
    Nanos at;
    std::string what;
};

class Pilot {
  public:
    // `state` and `onGround` are how the pilot sees the aircraft (the world's truth).
    Pilot(Clock& clock, Transmitter& radio, const PilotSkill& skill,
          std::vector<PilotAction> timeline, const QuadBody& body);

    void start();

    const std::vector<PilotEvent>& events() const { return events_; }
    std::optional<Nanos> killAt() const { return killAt_; }

  private:
    struct Seen {
        Nanos at;
        BodyState state;
        bool onGround;
    };
    struct Sticks {
        Nanos at;
        double v[4];
    };
    enum class ThrottleMode { Fixed, Ramp, Altitude };

    void act(const PilotAction& a);
    void update();
    const Seen& seen() const;
    void holdAltitude(double target, bool takeOff);
    void holdPosition(double north, double east);
    void holdHeading(double heading);
    void stopTasks();
    double stickAverage(int channel) const;
    void note(const std::string& what);

    Clock& clock_;
    Transmitter& radio_;
    PilotSkill skill_;
    std::vector<PilotAction> timeline_;
    const QuadBody& body_;
    std::deque<Seen> seen_;
    std::deque<Sticks> stickHistory_;
    std::vector<PilotEvent> events_;
    std::optional<Nanos> killAt_;

    // Ramps of single channels.
    struct ChannelRamp {
        double from, to;
        Nanos start, length;
    };
    std::optional<ChannelRamp> ramps_[6];

    // Throttle task.
    bool altitudeTask_ = false;
    bool takingOff_ = false;
    bool landing_ = false;
    double altitudeTarget_ = 0, altitudeRef_ = 0, altitudeIntegral_ = 0;
    Nanos groundedSince_ = -1;
    // Stick tasks.
    bool positionTask_ = false;
    double northTarget_ = 0, eastTarget_ = 0;
    double northIntegral_ = 0, eastIntegral_ = 0;  // m s
    bool headingTask_ = false;
    double headingTarget_ = 0;
};

}  // namespace sim::world
