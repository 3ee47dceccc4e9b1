// Flight analysis for the run's summary.
#include "sim/scenario/analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sim::scenario {

namespace {

using nlohmann::json;
using world::TruthRow;

constexpr double kLoopPeriod = 0.005;  // s, the firmware's padded iteration

// Keeps the key in the summary with a null when the event never happened, so a reader can tell
// "did not happen" from a time of 0.
json orNull(const std::optional<double>& v) {
    return v ? json(*v) : json(nullptr);
}

double seconds(Nanos t) {
    return static_cast<double>(t) * 1e-9;
}

// A stretch of virtual time in seconds. The tests that sort samples and LED changes into a stretch
// count both ends as inside.
struct Interval {
    double from, to;
};

// Running figures of a series.
struct Stats {
    // The rms is taken about zero, not about the mean, so a steady offset counts in full. The
    // maximum is a magnitude without its sign: 3 and -4 give an rms of 3.54 and a maximum of 4.
    double sum2 = 0, max = 0;
    int n = 0;
    void add(double v) {
        sum2 += v * v;
        max = std::max(max, std::fabs(v));
        ++n;
    }
    json toJson(const char* unit, double scale = 1.0) const {
        // Without samples the result is null rather than zeros, which would read as perfect
        // tracking. briefing() tests for an object before it reads the figures.
        if (n == 0) return nullptr;
        return {{std::string("rms_") + unit, std::sqrt(sum2 / n) * scale},
                {std::string("max_") + unit, max * scale},
                {"samples", n}};
    }
};

// Automatic stretches from the LED: in automatic flight it changes every 10 iterations, in manual
// flight it stays on.
std::vector<Interval> ledAutoStretches(const std::vector<LedChange>& led, double gateOpen,
                                       double stop) {
    // Ten iterations of 5 ms make a change every 0.05 s, so a gap above 0.08 s ends a piece. Each
    // piece is widened by 0.05 s at both ends. Changes at 10.00, 10.05, 10.10, 20.00 and 20.05
    // give 9.95 to 10.15 and 19.95 to 20.10.
    std::vector<Interval> out;
    std::optional<double> first, last;
    for (const LedChange& c : led) {
        const double t = seconds(c.at);
        // The change that opened the gate is not a blink; the small margin keeps it out despite
        // rounding. Changes from the stop on belong to the shutdown.
        if (t <= gateOpen + 1e-9 || t >= stop) continue;
        if (last && t - *last > 0.08) {
            out.push_back({*first - 10 * kLoopPeriod, *last + 10 * kLoopPeriod});
            first.reset();
        }
        if (!first) first = t;
        last = t;
    }
    // The last piece has no later gap to close it, so it is closed here.
    if (first) out.push_back({*first - 10 * kLoopPeriod, *last + 10 * kLoopPeriod});
    return out;
}

// The flap switch, as the receiver last delivered it, at manual (pulse above 150000 counts) at
// some recorded instant within [from, to].
bool flapManualWithin(const world::TruthTable& truth, double from, double to) {
    for (const TruthRow& r : truth)
        if (r.t >= from && r.t <= to && r.receiver[5] > 150000) return true;
    // A window without any recorded row also answers false, which joinStretches takes as automatic
    // flight going on.
    return false;
}

// The LED's pieces joined where the firmware cannot have left automatic flight: a slow iteration
// (a console dump makes one about 42 ms long) delays the next LED change past the gap limit, but
// only the flap switch at manual takes the firmware out of automatic. Without a world the gap
// alone decides. Pieces kept apart never overlap.
std::vector<Interval> joinStretches(const std::vector<Interval>& pieces,
                                    const world::TruthTable* truth) {
    // The 10 iterations taken off and added here undo the widening of the pieces, so the flap is
    // looked up from the last LED change of one piece to the first of the next: pieces ending at
    // 10.15 and starting at 19.95 are searched from 10.10 to 20.00.
    std::vector<Interval> out;
    for (const Interval& p : pieces) {
        if (!out.empty()) {
            Interval& prev = out.back();
            const bool apart = truth ? flapManualWithin(*truth, prev.to - 10 * kLoopPeriod,
                                                        p.from + 10 * kLoopPeriod)
                                     : p.from >= prev.to;
            if (!apart) {
                prev.to = std::max(prev.to, p.to);
                continue;
            }
        }
        out.push_back(p);
    }
    return out;
}

// The log's rows with the virtual time at which their iteration started.
struct TimedRow {
    double t;
    // Points into the log's own rows, so the log must stay alive and unchanged while these are in
    // use.
    const std::array<double, col::kCount>* row;
};

const TimedRow* rowAt(const std::vector<TimedRow>& rows, double t) {
    // Finds the last row at or before t: with rows at 1.000 and 1.005, t = 1.003 gives the first.
    // The rows must be sorted by time. Past the last row it keeps returning that row, and before
    // the first it returns null.
    auto it = std::upper_bound(rows.begin(), rows.end(), t,
                               [](double v, const TimedRow& r) { return v < r.t; });
    if (it == rows.begin()) return nullptr;
    return &*(it - 1);
}

}  // namespace

// Works in stages that build on each other: the event times first, then the automatic stretches
// cut out between gate and stop, then the LED, tracking and error figures measured over them.
// Inputs that are absent leave nulls or missing keys, not exceptions, so it also serves a run
// without a world, log or station.
json analyse(const FlightFacts& f) {
    json out;
    json phases;
    const world::World* w = f.world;
    std::optional<double> gateOpen, killAt, firstTakeoff, lastTouchdown, motorsStopped;
    if (f.led) {
        // The first change to on marks the gate opening, so the list has to be in time order.
        for (const LedChange& c : *f.led) {
            if (c.on) {
                gateOpen = seconds(c.at);
                break;
            }
        }
    }
    if (w) {
        if (auto k = w->pilot().killAt()) killAt = seconds(*k);
        for (const world::ContactEvent& c : w->contacts()) {
            // Take-off keeps the first event and touchdown the latest, so hops and bounces in
            // between do not show in the phases.
            if (c.takeoff && !firstTakeoff) firstTakeoff = c.t;
            if (!c.takeoff) lastTouchdown = c.t;
        }
    }
    if (killAt && f.motorPulses.size() == 4) {
        // The first instant after the kill switch with all four outputs at the minimum pulse.
        std::vector<std::pair<Nanos, int>> changes;
        // Pulses start at 0, not at the minimum, so a motor without any recorded change yet keeps
        // the test below from passing.
        std::array<std::uint32_t, 4> pulse{};
        for (int m = 0; m < 4; ++m)
            for (const PulseChange& c : *f.motorPulses[m]) changes.push_back({c.at, m});
        // The four lists are merged by time. The sort must be stable: next[] walks each motor's
        // list in its own order, and two changes of one motor at the same instant would otherwise
        // be free to swap.
        std::stable_sort(changes.begin(), changes.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::array<std::size_t, 4> next{};
        for (const auto& [at, m] : changes) {
            pulse[m] = (*f.motorPulses[m])[next[m]++].pulse;
            // The pulses are followed from the start of the run, because the state at the switch
            // depends on all earlier changes; only the test waits for the switch.
            if (seconds(at) >= *killAt &&
                std::all_of(pulse.begin(), pulse.end(),
                            [](std::uint32_t p) { return p == 100000; })) {
                motorsStopped = seconds(at);
                break;
            }
        }
    }

    phases["power_up"] = 0.0;
    if (w) phases["receiver_on"] = w->radio().config().bindTime;
    phases["gate_open"] = orNull(gateOpen);
    phases["take_off"] = orNull(firstTakeoff);
    phases["kill_switch"] = orNull(killAt);
    phases["motors_stopped"] = orNull(motorsStopped);
    phases["last_touchdown"] = orNull(lastTouchdown);

    // Automatic flight: the LED gives the stretches; the log, where it has rows, their exact
    // start and the setpoints.
    const double stop = killAt.value_or(f.endTime);
    std::vector<Interval> autos;
    if (f.led && gateOpen)
        autos = joinStretches(ledAutoStretches(*f.led, *gateOpen, stop), w ? &w->truth() : nullptr);
    std::vector<TimedRow> rows;
    if (f.log && gateOpen) {
        // The log's time counts from the gate opening, so adding that instant puts its rows on the
        // same clock as the truth and the LED.
        for (const auto& r : f.log->rows) rows.push_back({*gateOpen + r[col::kTime], &r});
    }
    for (std::size_t i = 0; i < autos.size(); ++i) {
        Interval& a = autos[i];
        // Not into the stretch before: its rows run up to its end.
        const double earliest = i > 0 ? std::max(a.from - 0.1, autos[i - 1].to) : a.from - 0.1;
        auto it = std::lower_bound(rows.begin(), rows.end(), earliest,
                                   [](const TimedRow& r, double v) { return r.t < v; });
        // The first row found replaces the estimate only if it lies less than 0.2 s after it. With
        // an estimate of 19.95, a row at 19.98 becomes the start, while a first row at 20.20
        // leaves 19.95 in place.
        if (it != rows.end() && it->t < a.from + 0.2) a.from = it->t;
        // The widening can carry a stretch past the start of the next one; cutting it back keeps
        // samples from counting in both.
        if (i > 0) autos[i - 1].to = std::min(autos[i - 1].to, a.from);
    }
    json autoJson = json::array();
    for (const Interval& a : autos) autoJson.push_back({{"from", a.from}, {"to", a.to}});
    phases["automatic"] = autoJson;

    if (f.station) {
        const ground::LogCapture& log = f.station->log();
        if (log.firstPacketAt()) phases["log_dump_start"] = seconds(*log.firstPacketAt());
        if (log.lastPacketAt()) phases["log_dump_end"] = seconds(*log.lastPacketAt());
    }
    phases["end"] = f.endTime;

    // The LED's pattern over the flight.
    json led;
    if (f.led) {
        int blinkChanges = 0;
        double halfPeriodSum = 0;
        int halfPeriods = 0;
        for (const Interval& a : autos) {
            // Starts afresh for each stretch, so the pause between two stretches is not averaged
            // in as a half period. Changes at 10.00, 10.05 and 10.10 are three changes but two
            // half periods, with a mean of 50 ms.
            std::optional<double> prev;
            for (const LedChange& c : *f.led) {
                const double t = seconds(c.at);
                if (t < a.from || t > a.to) continue;
                ++blinkChanges;
                if (prev) {
                    halfPeriodSum += t - *prev;
                    ++halfPeriods;
                }
                prev = t;
            }
        }
        led["on_at_gate_open"] = orNull(gateOpen);
        bool onBeforeGate = false;
        for (const LedChange& c : *f.led)
            if (c.on && gateOpen && seconds(c.at) < *gateOpen) onBeforeGate = true;
        led["on_before_gate"] = onBeforeGate;
        led["changes_in_automatic"] = blinkChanges;
        led["automatic_half_period_ms"] =
            halfPeriods ? json(1e3 * halfPeriodSum / halfPeriods) : json(nullptr);
        // Manual flight: no change between the gate and the kill switch outside automatic
        // stretches.
        int manualChanges = 0;
        for (const LedChange& c : *f.led) {
            const double t = seconds(c.at);
            if (!gateOpen || t <= *gateOpen || t >= stop) continue;
            bool inAuto = false;
            for (const Interval& a : autos) inAuto |= t >= a.from && t <= a.to;
            manualChanges += !inAuto;
        }
        led["changes_in_manual"] = manualChanges;
        // After the kill switch the LED goes off and comes on again only for the closing flashes.
        std::optional<double> offAfterKill;
        int flashes = 0;
        double flashStart = 0, flashEnd = 0;
        for (const LedChange& c : *f.led) {
            const double t = seconds(c.at);
            if (killAt && t >= *killAt && !c.on && !offAfterKill) offAfterKill = t;
            // A flash is a change to on after that first off, so the LED still being lit when the
            // switch is thrown does not count.
            if (offAfterKill && t > *offAfterKill && c.on) {
                if (flashes == 0) flashStart = t;
                ++flashes;
                flashEnd = t;
            }
        }
        led["off_after_kill_at"] = orNull(offAfterKill);
        led["flashes_after_kill"] = flashes;
        // Three flashes starting at 60.0, 60.5 and 61.0 s span 1.0 s over two periods, which gives
        // 500 ms. A single flash has no period.
        led["flash_period_ms"] =
            flashes > 1 ? json(1e3 * (flashEnd - flashStart) / (flashes - 1)) : json(nullptr);
        // An LED that never changed counts as off.
        led["ends_off"] = f.led->empty() || !f.led->back().on;
    }
    out["led"] = led;

    // Tracking.
    json tracking;
    if (w && !w->truth().empty()) {
        const world::TruthTable& truth = w->truth();
        // Calls fn for each truth row in the window, both ends included and in recorded order; the
        // peak search and the gust series below depend on that order.
        auto truthIn = [&](double from, double to, auto fn) {
            for (const TruthRow& r : truth)
                if (r.t >= from && r.t <= to) fn(r);
        };
        // Manual hover: airborne from 5 s after take-off until the first hand-over, the landing or
        // the kill switch.
        if (firstTakeoff) {
            // The window closes at whichever comes first of the stop, the first automatic stretch
            // and a landing ordered after take-off. If that is less than 5 s after take-off, no
            // row qualifies and roll and pitch come out null.
            double until = stop;
            if (!autos.empty()) until = std::min(until, autos.front().from);
            for (const world::PilotAction& a : w->config().pilot)
                if (a.kind == world::PilotAction::Kind::Land && a.at > *firstTakeoff)
                    until = std::min(until, a.at);
            Stats roll, pitch;
            truthIn(*firstTakeoff + 5.0, until, [&](const TruthRow& r) {
                if (r.onGround) return;
                roll.add(r.attitude.roll);
                pitch.add(r.attitude.pitch);
            });
            json m;
            m["from"] = *firstTakeoff + 5.0;
            m["to"] = until;
            m["roll"] = roll.toJson("deg", 180 / M_PI);
            m["pitch"] = pitch.toJson("deg", 180 / M_PI);
            tracking["manual_hover"] = m;
        }

        json holds = json::array();
        for (const Interval& a : autos) {
            json h;
            h["engaged_at"] = a.from;
            h["ended_at"] = a.to;
            // The stretch often starts exactly at a log row; the microsecond keeps rounding from
            // picking the row before it.
            const TimedRow* first = rowAt(rows, a.from + 1e-6);
            // rowAt may return the last row of an earlier stretch. With a start at 20.00 and the
            // latest row at 10.15, the setpoints are stale, so the stretch is reported without
            // figures. briefing() recognises such an entry by its missing "settled".
            if (!first || first->t < a.from - 0.1) {
                h["note"] = "no log rows for this stretch";
                holds.push_back(h);
                continue;
            }
            const auto& r0 = *first->row;
            h["hold_point"] = {{"x", r0[col::kXSetpoint]},
                               {"y", r0[col::kYSetpoint]},
                               {"alt", r0[col::kZSetpoint]}};
            h["log_rows"] = 0;
            int nRows = 0;
            for (const TimedRow& r : rows) nRows += r.t >= a.from - 1e-6 && r.t <= a.to;
            h["log_rows"] = nRows;

            // Error against the setpoints in force (the last logged ones beyond a full log).
            auto errors = [&](double from, double to, Stats& hs, Stats& vs, Stats* yaw = nullptr) {
                truthIn(from, to, [&](const TruthRow& r) {
                    const TimedRow* row = rowAt(rows, r.t);
                    if (!row) return;
                    const auto& x = *row->row;
                    hs.add(std::hypot(r.position.x() - x[col::kXSetpoint],
                                      r.position.y() - x[col::kYSetpoint]));
                    // The position's z points down and the setpoint is an altitude, hence the
                    // minus sign; the error is positive when the aircraft is too high.
                    vs.add(-r.position.z() - x[col::kZSetpoint]);
                    if (yaw) yaw->add(world::wrapAngle(r.attitude.yaw - x[col::kYawSetpoint]));
                });
            };
            // The first 5 s of a stretch count in neither the settled nor the whole figures.
            const double settled = a.from + 5.0;
            double quietUntil = a.to;
            std::vector<const world::Gust*> gusts;
            for (const world::Gust& g : w->wind().config().gusts) {
                // A gust belongs to the stretch if any part of start + duration + 2 * rise falls
                // inside it: start 30, duration 2 and rise 0.5 reach to 33.
                if (g.start + g.duration + 2 * g.rise > a.from && g.start < a.to) {
                    gusts.push_back(&g);
                    // The quiet time ends at the earliest gust or command. A gust that began
                    // before the stretch puts this end before the settled start, so the settled
                    // window is empty and its figures are null.
                    quietUntil = std::min(quietUntil, g.start);
                }
            }
            std::vector<const GroundCommand*> commands;
            if (f.scenario)
                for (const GroundCommand& c : f.scenario->ground.commands)
                    if (c.at > a.from && c.at < a.to) {
                        commands.push_back(&c);
                        quietUntil = std::min(quietUntil, c.at);
                    }
            // The air the settled hold flew in: gusts are outside it, a steady wind and
            // turbulence are not.
            auto windMax = [&](double from, double to) {
                // Stays empty when no row lies in the window, so that unknown wind is not reported
                // as still air.
                std::optional<double> m;
                truthIn(from, to, [&](const TruthRow& r) { m = std::max(m.value_or(0), r.wind.norm()); });
                return orNull(m);
            };
            {
                Stats hs, vs, ys;
                errors(settled, quietUntil, hs, vs, &ys);
                h["settled"] = {{"from", settled},
                                {"to", quietUntil},
                                {"wind_max_m_s", windMax(settled, quietUntil)},
                                {"horizontal", hs.toJson("m")},
                                {"vertical", vs.toJson("m")},
                                {"yaw", ys.toJson("deg", 180 / M_PI)}};
            }
            {
                Stats hs, vs, ys;
                // Same start as the settled figures but run to the end of the stretch, so gusts
                // and commands are included here.
                errors(settled, a.to, hs, vs, &ys);
                h["whole"] = {{"from", settled},
                              {"to", a.to},
                              {"horizontal", hs.toJson("m")},
                              {"vertical", vs.toJson("m")},
                              {"yaw", ys.toJson("deg", 180 / M_PI)}};
            }
            json gj = json::array();
            for (const world::Gust* g : gusts) {
                // Each gust is watched for 30 s from its start or to the end of the stretch. Gusts
                // closer together than that have overlapping windows, so a later push also counts
                // in the earlier gust's peak.
                const double end = std::min(a.to, g->start + 30.0 + 1e-6);
                double peak = 0, peakAt = g->start;
                std::vector<std::pair<double, double>> series;
                truthIn(g->start, end, [&](const TruthRow& r) {
                    const TimedRow* row = rowAt(rows, r.t);
                    if (!row) return;
                    const double e = std::hypot(r.position.x() - (*row->row)[col::kXSetpoint],
                                                r.position.y() - (*row->row)[col::kYSetpoint]);
                    series.push_back({r.t, e});
                    if (e > peak) {
                        peak = e;
                        peakAt = r.t;
                    }
                });
                std::optional<double> backAt;
                // Walking back from the end finds the moment from which the error stays below 0.15
                // m, not a brief pass through it. With 0.40 at 31 s (the peak), 0.20 at 32, 0.12
                // at 33 and 0.10 at 34, the walk stops at 32 and gives 33. If the last sample is
                // still 0.15 m or more off, there is no such moment.
                for (auto it = series.rbegin(); it != series.rend(); ++it) {
                    if (it->second >= 0.15 || it->first < peakAt) break;
                    backAt = it->first;
                }
                std::optional<double> at30;
                // The figure exists only if the samples reach the 30 s mark to within 0.011 s: for
                // a gust at 30.0 a last sample at 59.990 is enough, one at 59.980 means the watch
                // ended early and leaves null.
                if (!series.empty() && series.back().first >= g->start + 30.0 - 0.011)
                    at30 = series.back().second;
                // Drag per second times mass times speed is a force in newtons: 0.3 per s, 1.5 kg
                // and 4 m/s give 1.8 N. Divided by the weight below, at 9.81 m/s2, that is 0.12.
                const double force = w->config().airframe.rotorDragPerSecond *
                                     w->config().airframe.mass * g->velocity.norm();
                gj.push_back(
                    {{"start", g->start},
                     {"duration", g->duration},
                     {"speed_m_s", g->velocity.norm()},
                     {"force_N", force},
                     {"force_of_weight", force / (w->config().airframe.mass * w->config().gravity)},
                     {"max_deviation_m", peak},
                     {"max_deviation_at", peakAt},
                     {"back_within_0_15_m_after_s",
                      backAt ? json(*backAt - g->start) : json(nullptr)},
                     {"deviation_30_s_after_m", orNull(at30)},
                     {"watched_until",
                      series.empty() ? json(nullptr) : json(series.back().first)}});
            }
            h["gusts"] = gj;
            json cj = json::array();
            for (const GroundCommand* c : commands) {
                json e{{"at", c->at}, {"command", c->command}, {"id", c->id}};
                if (c->value) e["value"] = *c->value;
                // The value of this command is compared with an altitude in metres. The check is
                // left out when the stretch ends within 10 s, since the aircraft would no longer
                // be holding it. Asked for 1.50 and found at 1.46, the error is -0.04.
                if (c->command == "setthrottle" && c->value && c->at + 10.0 <= a.to) {
                    for (const TruthRow& r : truth) {
                        if (r.t >= c->at + 10.0) {
                            e["altitude_10_s_later_m"] = -r.position.z();
                            e["error_10_s_later_m"] = -r.position.z() - *c->value;
                            break;
                        }
                    }
                }
                cj.push_back(e);
            }
            h["commands"] = cj;
            // The heading at the end of the stretch, and how much the yaw rate chatters.
            Stats rate;
            // Taken about zero from 2 s into the stretch, so a deliberate turn after that adds to
            // the figure as chatter does.
            truthIn(a.from + 2.0, a.to, [&](const TruthRow& r) { rate.add(r.rate.z()); });
            h["yaw_rate"] = rate.toJson("rad_s");
            // From the back, the first row not after the end of the stretch is the last one inside
            // it.
            for (auto it = truth.rbegin(); it != truth.rend(); ++it) {
                if (it->t <= a.to) {
                    h["heading_at_end_deg"] = it->attitude.yaw * 180 / M_PI;
                    h["position_at_end"] = {{"x", it->position.x()},
                                            {"y", it->position.y()},
                                            {"alt", -it->position.z()}};
                    break;
                }
            }
            holds.push_back(h);
        }
        tracking["automatic"] = holds;
        json contacts = json::array();
        for (const world::ContactEvent& c : w->contacts()) {
            json e{{"t", c.t}, {"what", c.takeoff ? "take-off" : "touchdown"}};
            if (!c.takeoff) e["speed_m_s"] = c.speed;
            contacts.push_back(e);
        }
        tracking["contacts"] = contacts;

        // The kill switch: in the air, the aircraft falls; its first touchdown after the switch is
        // the impact.
        if (killAt) {
            json k{{"at", *killAt}};
            // Ends up as the last truth row at or before the switch; with no such row the aircraft
            // is taken as not in the air.
            const TruthRow* atKill = nullptr;
            for (const TruthRow& r : truth) {
                if (r.t > *killAt) break;
                atKill = &r;
            }
            const bool inAir = atKill && !atKill->onGround;
            k["in_air"] = inAir;
            // Set to null first, so both keys exist when the switch came on the ground or the run
            // ended before the impact.
            k["impact_at"] = nullptr;
            k["impact_speed_m_s"] = nullptr;
            if (inAir) {
                for (const world::ContactEvent& c : w->contacts()) {
                    // The first touchdown from the switch on is the impact; later ones are
                    // bounces, which is why this can differ from the last touchdown in the phases.
                    if (c.takeoff || c.t < *killAt) continue;
                    k["impact_at"] = c.t;
                    k["impact_speed_m_s"] = c.speed;
                    break;
                }
            }
            tracking["kill"] = k;
        }
    }
    out["tracking"] = tracking;
    out["phases"] = phases;

    // Errors worth a look.
    json errors;
    int errorLines = 0, checksumLines = 0;
    std::size_t pos = 0;
    // Counts occurrences, so two on one line count twice. Stepping one character past each hit
    // keeps find from returning it again.
    while ((pos = f.console.find("ERROR", pos)) != std::string::npos) {
        ++errorLines;
        ++pos;
    }
    pos = 0;
    while ((pos = f.console.find("Checksums did not match", pos)) != std::string::npos) {
        ++checksumLines;
        ++pos;
    }
    int sensorLines = 0;
    pos = 0;
    // This text starts with "ERROR" as well, so each hit is also among the console error lines.
    while ((pos = f.console.find("ERROR (get_gam_reading)", pos)) != std::string::npos) {
        ++sensorLines;
        ++pos;
    }
    errors["console_error_lines"] = errorLines;
    errors["console_checksum_lines"] = checksumLines;
    errors["console_sensor_failure_lines"] = sensorLines;
    if (f.log) {
        errors["log_damaged_packets"] = f.log->damagedPackets;
        errors["log_malformed_lines"] = f.log->malformedLines;
    }
    out["errors"] = errors;
    return out;
}

// Turns the summary's JSON into the indented lines for the terminal. It relies on the shapes that
// analyse() writes: a figure is an object or null, and an automatic entry with "settled" also has
// its gusts and commands.
std::string briefing(const json& s) {
    std::string out;
    char line[512];
    auto num = [](const json& j, const char* fmt) -> std::string {
        // Null or absent figures print as a dash, so callers need not test each one.
        if (!j.is_number()) return "-";
        char b[64];
        std::snprintf(b, sizeof b, fmt, j.get<double>());
        return b;
    };
    // A run without a world has these sections as null.
    const auto section = [&s](const char* key) {
        // An empty object stands in for a missing or null section, because value() throws on a
        // JSON null.
        const auto it = s.find(key);
        return it != s.end() && it->is_object() ? *it : json::object();
    };
    const json p = section("phases");
    // The phases the run reached, in their order.
    std::string phases;
    for (const auto& [key, label] : {std::pair{"gate_open", "gate open"},
                                     {"take_off", "take-off"},
                                     {"kill_switch", "kill switch"},
                                     {"last_touchdown", "last touchdown"}}) {
        const json v = p.value(key, json());
        if (!v.is_number()) continue;
        phases += (phases.empty() ? "  " : ", ") + std::string(label) + " " + num(v, "%.2f") + " s";
    }
    if (!phases.empty()) out += phases + "\n";
    for (const json& a : p.value("automatic", json::array())) {
        std::snprintf(line, sizeof line, "  automatic flight %s to %s s\n",
                      num(a["from"], "%.2f").c_str(), num(a["to"], "%.2f").c_str());
        out += line;
    }
    const json t = section("tracking");
    if (t.contains("manual_hover")) {
        const json& m = t["manual_hover"];
        // Roll and pitch are fed from the same samples, so testing one covers both. The comma
        // joins the append to the snprintf under this one if; otherwise a skipped line would
        // append stale text.
        if (m["roll"].is_object())
            std::snprintf(line, sizeof line,
                          "  manual hover: true roll within %s deg, pitch within %s deg\n",
                          num(m["roll"]["max_deg"], "%.2f").c_str(),
                          num(m["pitch"]["max_deg"], "%.2f").c_str()),
                out += line;
    }
    for (const json& h : t.value("automatic", json::array())) {
        if (!h.contains("settled")) continue;
        const json& st = h["settled"];
        // Still air only where the air was measured still; a steady wind or turbulence is named.
        const json wind = st.value("wind_max_m_s", json());
        // No wind figure leaves the air unmentioned; below 0.01 m/s it is called still, and from
        // there on the peak speed is given.
        const std::string air =
            !wind.is_number()            ? ""
            : wind.get<double>() < 0.01 ? "still air, "
                                         : "wind up to " + num(wind, "%.2f") + " m/s, ";
        // Horizontal and vertical errors are added in pairs, so they are null together.
        if (st["horizontal"].is_object())
            std::snprintf(line, sizeof line,
                          "  automatic hold (%sfrom 5 s): rms %s m horizontal, %s m "
                          "vertical; max %s m, %s m\n",
                          air.c_str(), num(st["horizontal"]["rms_m"], "%.3f").c_str(),
                          num(st["vertical"]["rms_m"], "%.3f").c_str(),
                          num(st["horizontal"]["max_m"], "%.3f").c_str(),
                          num(st["vertical"]["max_m"], "%.3f").c_str()),
                out += line;
        for (const json& g : h["gusts"]) {
            // A gust the aircraft did not recover from shows a dash as its time back.
            std::snprintf(line, sizeof line,
                          "  gust at %s s (%s N): moved %s m, back within 0.15 m after %s s\n",
                          num(g["start"], "%.1f").c_str(), num(g["force_N"], "%.3f").c_str(),
                          num(g["max_deviation_m"], "%.3f").c_str(),
                          num(g["back_within_0_15_m_after_s"], "%.1f").c_str());
            out += line;
        }
        for (const json& c : h["commands"]) {
            // Only a command whose altitude was measured 10 s later gets a line, and such a
            // command has a value to print.
            if (!c.contains("error_10_s_later_m")) continue;
            std::snprintf(line, sizeof line, "  %s %s: altitude 10 s later off by %s m\n",
                          c["command"].get<std::string>().c_str(), num(c["value"], "%.2f").c_str(),
                          num(c["error_10_s_later_m"], "%+.3f").c_str());
            out += line;
        }
    }
    if (t.contains("kill") && t["kill"].value("in_air", false)) {
        const json& k = t["kill"];
        if (k["impact_speed_m_s"].is_number()) {
            // The fall time is a difference, wrapped in json again so that num can format it: a
            // switch at 60.00 and an impact at 60.78 print 0.78.
            std::snprintf(line, sizeof line,
                          "  kill switch in the air at %s s: hit the ground %s s later at %s m/s\n",
                          num(k["at"], "%.2f").c_str(),
                          num(json(k["impact_at"].get<double>() - k["at"].get<double>()), "%.2f").c_str(),
                          num(k["impact_speed_m_s"], "%.2f").c_str());
        } else {
            std::snprintf(line, sizeof line,
                          "  kill switch in the air at %s s: still falling at the end of the run\n",
                          num(k["at"], "%.2f").c_str());
        }
        out += line;
    }
    return out;
}

}  // namespace sim::scenario
