// Pilot model.
#include "sim/world/pilot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sim::world {

// Flies the aircraft by moving the transmitter's sticks, from a timeline of actions and a periodic
// look at the body. Once start() has put both on the clock, act() sets sticks, starts ramps or
// switches the altitude, position and heading tasks, while update() advances the ramps and runs
// the active tasks. The tasks steer by a look about a reaction time old, but act() starts them
// from the body's present state. A new ramp ends the task on its channel, and a new task ends the
// ramps on its channels.
std::string toString(PilotAction::Kind kind) {
    using K = PilotAction::Kind;
    switch (kind) {
        case K::Sticks:
            return "sticks";
        case K::Ramp:
            return "ramp";
        case K::TakeOff:
            return "take_off";
        case K::HoldAltitude:
            return "hold_altitude";
        case K::HoldPosition:
            return "hold_position";
        case K::HoldHeading:
            return "hold_heading";
        case K::Release:
            return "release";
        case K::Automatic:
            return "automatic";
        case K::Manual:
            return "manual";
        case K::Land:
            return "land";
        case K::Kill:
            return "kill";
    }
    return "?";
}

Pilot::Pilot(Clock& clock, Transmitter& radio, const PilotSkill& skill,
             std::vector<PilotAction> timeline, const QuadBody& body)
    : clock_(clock), radio_(radio), skill_(skill), timeline_(std::move(timeline)), body_(body) {
    // Stable, so actions with equal times keep the order they were given in, and start() schedules
    // them in that order.
    std::stable_sort(timeline_.begin(), timeline_.end(),
                     [](const PilotAction& a, const PilotAction& b) { return a.at < b.at; });
}

void Pilot::start() {
    // Rounded, not truncated, because a product such as seconds times 1e9 can land just below the
    // whole nanosecond.
    const auto period = static_cast<Nanos>(std::llround(skill_.updatePeriod * 1e9));
    // Looking happens every period from the start; the actions run at their own instants.
    clock_.every(period, period, [this] { update(); });
    // Each event refers to the element inside timeline_, not to a copy, so the vector and this
    // object must stay in place and unchanged once started.
    for (const PilotAction& a : timeline_) {
        clock_.schedule(static_cast<Nanos>(std::llround(a.at * 1e9)), [this, &a] { act(a); });
    }
}

void Pilot::note(const std::string& what) {
    events_.push_back({clock_.now(), what});
}

// Needs at least one look, which update() ensures by adding one first. With a 0.2 s reaction time,
// the call at 1.00 s returns the newest look taken at or before 0.80 s.
const Pilot::Seen& Pilot::seen() const {
    // The newest look that is at least a reaction time old (or the oldest one there is).
    const Nanos wanted = clock_.now() - static_cast<Nanos>(skill_.reactionTime * 1e9);
    for (auto it = seen_.rbegin(); it != seen_.rend(); ++it)
        if (it->at <= wanted) return *it;
    return seen_.front();
}

namespace {

// Each side of the center has its own scale, since the center need not lie midway. With 1000,
// 1400, 2000 and full 0.5, 1700 counts give 0.25 and 1200 give -0.25. The center must differ from
// both ends, which would otherwise divide by zero.
double fromStick(double counts, double full, double min, double center, double max) {
    return counts >= center ? (counts - center) / (max - center) * full
                            : (counts - center) / (center - min) * full;
}

// Inverse of fromStick(), but a value beyond full deflection stops at the end of travel: 0.75 of
// full 0.5 would be 2300 counts on the stick above and becomes 2000.
double toStick(double value, double full, double min, double center, double max) {
    const double k = value / full;
    const double counts = k >= 0 ? center + k * (max - center) : center + k * (center - min);
    return std::clamp(counts, min, max);
}

}  // namespace

// Plain mean over the looks kept in the trim window, for channels 0 to 3 only, as no others are
// recorded. With no history yet, the present position stands in.
double Pilot::stickAverage(int channel) const {
    if (stickHistory_.empty()) return radio_.position(channel);
    double sum = 0;
    for (const Sticks& s : stickHistory_) sum += s.v[channel];
    return sum / static_cast<double>(stickHistory_.size());
}

// On first engagement the integral starts at the present throttle and the reference at the present
// altitude, so the stick does not jump. A new target for a running task keeps both. Position z
// points down, hence the minus signs.
void Pilot::holdAltitude(double target, bool takeOff) {
    const BodyState& s = body_.state();
    if (!altitudeTask_) {
        altitudeIntegral_ = radio_.position(kThrottle);
        altitudeRef_ = -s.position.z();
    }
    altitudeTask_ = true;
    // A take-off ordered in the air is an ordinary altitude hold.
    takingOff_ = takeOff && body_.onGround();
    altitudeTarget_ = target;
    ramps_[kThrottle].reset();
}

void Pilot::holdPosition(double north, double east) {
    if (!positionTask_) {
        // Taking over the sticks where they are: what they hold now is the trim so far.
        const StickCalibration& cal = radio_.config().sticks;
        const double roll = fromStick(radio_.position(kRoll), skill_.fullStickRoll, cal.rollMin,
                                      cal.rollCenter, cal.rollMax);
        const double pitch = fromStick(radio_.position(kPitch), skill_.fullStickPitch, cal.pitchMin,
                                       cal.pitchCenter, cal.pitchMax);
        const double yaw = yawFromQuat(body_.state().attitude);
        const double g = 9.80665;
        // Runs update()'s position law backwards: tilt to acceleration, rotated from the
        // aircraft's axes to north and east, then divided by the gain. At yaw 0, a roll of 0.1 rad
        // is 0.98 m/s^2 to the right, so with a gain of 0.5 the east integral starts at 1.96.
        const double forward = -pitch * g, right = roll * g;
        // The floor avoids dividing by a zero gain. The huge integral that results does no harm,
        // as update() multiplies it by that same zero.
        const double ki = std::max(skill_.positionKi, 1e-9);
        northIntegral_ = (forward * std::cos(yaw) - right * std::sin(yaw)) / ki;
        eastIntegral_ = (forward * std::sin(yaw) + right * std::cos(yaw)) / ki;
    }
    positionTask_ = true;
    northTarget_ = north;
    eastTarget_ = east;
    ramps_[kRoll].reset();
    ramps_[kPitch].reset();
}

void Pilot::holdHeading(double heading) {
    headingTask_ = true;
    headingTarget_ = heading;
    ramps_[kYaw].reset();
}

// Clearing the flags is enough to restart cleanly later: holdAltitude() and holdPosition() seed
// their integrals again when they find their flag clear.
void Pilot::stopTasks() {
    altitudeTask_ = takingOff_ = landing_ = false;
    positionTask_ = headingTask_ = false;
}

void Pilot::act(const PilotAction& a) {
    using K = PilotAction::Kind;
    const StickCalibration& cal = radio_.config().sticks;
    const BodyState& now = body_.state();
    char text[160];
    switch (a.kind) {
        case K::Sticks:
            for (int ch = 0; ch < 6; ++ch) {
                // A channel without a value keeps its stick, ramp and task. One that is set must
                // end its ramp and task, or the next update() would overwrite it; roll or pitch
                // alone ends the position task, which drives both.
                if (!a.channels[ch]) continue;
                radio_.set(ch, *a.channels[ch]);
                ramps_[ch].reset();
                if (ch == kThrottle) altitudeTask_ = takingOff_ = landing_ = false;
                if (ch == kRoll || ch == kPitch) positionTask_ = false;
                if (ch == kYaw) headingTask_ = false;
            }
            note("sticks");
            break;
        case K::Ramp:
            // The ramp starts from wherever the stick is now, and the stick first moves at the
            // next update().
            ramps_[a.channel] = ChannelRamp{radio_.position(a.channel), a.to, clock_.now(),
                                            static_cast<Nanos>(a.duration * 1e9)};
            if (a.channel == kThrottle) altitudeTask_ = takingOff_ = landing_ = false;
            if (a.channel == kRoll || a.channel == kPitch) positionTask_ = false;
            if (a.channel == kYaw) headingTask_ = false;
            std::snprintf(text, sizeof text, "ramp channel %d to %.0f over %.2f s", a.channel, a.to,
                          a.duration);
            note(text);
            break;
        case K::TakeOff:
        case K::HoldAltitude:
            // holdAltitude() leaves this flag alone, so a new altitude has to cancel a landing
            // here; otherwise ground contact could still close the throttle.
            landing_ = false;
            holdAltitude(a.altitude, a.kind == K::TakeOff);
            std::snprintf(text, sizeof text, "%s %.2f m", toString(a.kind).c_str(), a.altitude);
            note(text);
            break;
        case K::HoldPosition:
            holdPosition(a.north.value_or(now.position.x()), a.east.value_or(now.position.y()));
            std::snprintf(text, sizeof text, "hold_position %.3f %.3f", northTarget_, eastTarget_);
            note(text);
            break;
        case K::HoldHeading:
            holdHeading(a.heading.value_or(yawFromQuat(now.attitude)));
            std::snprintf(text, sizeof text, "hold_heading %.4f rad", headingTarget_);
            note(text);
            break;
        case K::Release:
            positionTask_ = headingTask_ = false;
            radio_.set(kRoll, cal.rollCenter);
            radio_.set(kPitch, cal.pitchCenter);
            radio_.set(kYaw, cal.yawCenter);
            note("release");
            break;
        case K::Automatic: {
            // Hands steady where the sticks held the aircraft, then the switch.
            double v[4];
            // "current" takes the sticks as they are and other values take the average; "center"
            // then replaces roll and pitch but keeps the averaged throttle.
            for (int ch = 0; ch < 4; ++ch)
                v[ch] = a.steady == "current" ? radio_.position(ch) : stickAverage(ch);
            if (a.steady == "center") {
                v[kRoll] = cal.rollCenter;
                v[kPitch] = cal.pitchCenter;
            }
            v[kYaw] = cal.yawCenter;
            // With tasks and ramps ended, update() leaves the sticks where they are put here.
            stopTasks();
            for (int ch = 0; ch < 4; ++ch) {
                radio_.set(ch, v[ch]);
                ramps_[ch].reset();
            }
            radio_.set(kFlap, cal.flapAuto);
            std::snprintf(text, sizeof text, "automatic (sticks %.0f %.0f %.0f %.0f)", v[0], v[1],
                          v[2], v[3]);
            note(text);
            break;
        }
        case K::Manual:
            radio_.set(kFlap, cal.flapManual);
            // On the ground only the switch moves, and the tasks stay as they were.
            if (!body_.onGround()) {
                altitudeTask_ = false;  // restart from the stick as it is
                holdAltitude(-now.position.z(), false);
                holdPosition(now.position.x(), now.position.y());
                holdHeading(yawFromQuat(now.attitude));
            }
            note("manual");
            break;
        case K::Land:
            landing_ = true;
            holdAltitude(-1.0, false);  // below the ground: keep descending until it is there
            // -1 means no ground contact yet, so the touchdown wait starts afresh.
            groundedSince_ = -1;
            note("land");
            break;
        case K::Kill:
            radio_.set(kGear, cal.gearKill);
            killAt_ = clock_.now();
            note("kill");
            break;
    }
}

void Pilot::update() {
    const Nanos now = clock_.now();
    const double dt = skill_.updatePeriod;
    const double g = 9.80665;
    seen_.push_back({now, body_.state(), body_.onGround()});
    // The oldest look goes only once the one after it has also passed this age, so one old enough
    // for seen() remains.
    const Nanos keep = static_cast<Nanos>((skill_.reactionTime + 2 * skill_.updatePeriod) * 1e9);
    while (seen_.size() > 1 && seen_[1].at <= now - keep) seen_.pop_front();
    const Seen& s = seen();
    const StickCalibration& cal = radio_.config().sticks;

    for (int ch = 0; ch < 6; ++ch) {
        auto& r = ramps_[ch];
        if (!r) continue;
        // Progress comes from elapsed time, not from summed steps: 1000 to 2000 over 2 s stands at
        // 1250 after 0.5 s. A zero length finishes at once.
        const double k =
            r->length > 0 ? std::min(1.0, double(now - r->start) / double(r->length)) : 1.0;
        radio_.set(ch, r->from + k * (r->to - r->from));
        if (k >= 1.0) r.reset();
    }

    const double alt = -s.state.position.z();
    const double climb = -s.state.velocity.z();
    if (altitudeTask_) {
        double throttle;
        // Until lift-off is seen, the integral is itself the throttle, so the value that lifted
        // the aircraft carries over as the hold's first trim.
        if (takingOff_ && s.onGround) {
            // Up briskly to below the hover, then easing it up until it lifts.
            const double brisk =
                (skill_.takeoffThrottle - cal.throttleMin) / std::max(skill_.takeoffBrisk, dt);
            altitudeIntegral_ +=
                (altitudeIntegral_ < skill_.takeoffThrottle ? brisk : skill_.spoolRate) * dt;
            throttle = altitudeIntegral_;
        } else {
            if (takingOff_) {
                takingOff_ = false;
                // The climb starts from the altitude seen at lift-off.
                altitudeRef_ = alt;
                note("airborne");
            }
            const double rate =
                altitudeTarget_ > altitudeRef_ ? skill_.climbRate : skill_.descentRate;
            // The reference moves at a limited rate, 0.01 m per look at 0.5 m/s and 0.02 s, and
            // snaps to the target within one step instead of hunting around it. Its rate enters
            // the damping term, so the intended climb is not damped.
            const double step = rate * dt;
            double refRate = 0;
            if (std::fabs(altitudeTarget_ - altitudeRef_) <= step) {
                altitudeRef_ = altitudeTarget_;
            } else {
                refRate = altitudeTarget_ > altitudeRef_ ? rate : -rate;
                altitudeRef_ += refRate * dt;
            }
            const double e = altitudeRef_ - alt;
            // Held still on the ground, where an altitude error cannot be flown out and would only
            // pile up.
            if (!s.onGround) altitudeIntegral_ += skill_.altitudeKi * e * dt;
            altitudeIntegral_ = std::clamp(altitudeIntegral_, cal.throttleMin, cal.throttleMax);
            throttle =
                altitudeIntegral_ + skill_.altitudeKp * e + skill_.altitudeKd * (refRate - climb);
        }
        if (landing_ && s.onGround) {
            // Contact must last 500 ms without a break; a single look in the air resets the wait,
            // so a bounce does not close the throttle.
            if (groundedSince_ < 0) groundedSince_ = now;
            if (now - groundedSince_ >= 500 * kMs) {
                altitudeTask_ = landing_ = false;
                throttle = cal.throttleMin;
                note("landed, throttle closed");
            }
        } else {
            groundedSince_ = -1;
        }
        radio_.set(kThrottle, std::clamp(throttle, cal.throttleMin, cal.throttleMax));
    }

    const double yaw = yawFromQuat(s.state.attitude);
    if (positionTask_) {
        double roll = 0, pitch = 0;
        // On the ground the sticks stay centered and the integrals freeze.
        if (!s.onGround) {
            const double en = northTarget_ - s.state.position.x(),
                         ee = eastTarget_ - s.state.position.y();
            northIntegral_ += en * dt;
            eastIntegral_ += ee * dt;
            const double an = skill_.positionKp * en + skill_.positionKi * northIntegral_ -
                              skill_.positionKd * s.state.velocity.x();
            const double ae = skill_.positionKp * ee + skill_.positionKi * eastIntegral_ -
                              skill_.positionKd * s.state.velocity.y();
            // Turns the north and east demand into the aircraft's axes: heading east, a demand to
            // the north comes out as negative right, a roll to the left. Forward needs negative
            // pitch, and 1 m/s^2 takes about 0.1 rad.
            const double forward = an * std::cos(yaw) + ae * std::sin(yaw);
            const double right = -an * std::sin(yaw) + ae * std::cos(yaw);
            pitch = std::clamp(-forward / g, -skill_.maxTilt, skill_.maxTilt);
            roll = std::clamp(right / g, -skill_.maxTilt, skill_.maxTilt);
        }
        radio_.set(kRoll,
                   toStick(roll, skill_.fullStickRoll, cal.rollMin, cal.rollCenter, cal.rollMax));
        radio_.set(kPitch, toStick(pitch, skill_.fullStickPitch, cal.pitchMin, cal.pitchCenter,
                                   cal.pitchMax));
    }
    if (headingTask_) {
        double rate = 0;
        if (!s.onGround)
            rate = std::clamp(skill_.headingKp * wrapAngle(headingTarget_ - yaw),
                              -skill_.maxYawRate, skill_.maxYawRate);
        radio_.set(kYaw,
                   toStick(rate, skill_.fullStickYawRate, cal.yawMin, cal.yawCenter, cal.yawMax));
    }

    // Recorded after ramps and tasks, so the history holds what this look commanded.
    stickHistory_.push_back(
        {now, {radio_.position(0), radio_.position(1), radio_.position(2), radio_.position(3)}});
    const Nanos window = static_cast<Nanos>(skill_.trimWindow * 1e9);
    while (!stickHistory_.empty() && stickHistory_.front().at <= now - window)
        stickHistory_.pop_front();
}

}  // namespace sim::world
