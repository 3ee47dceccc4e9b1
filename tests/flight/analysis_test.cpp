// Run alone: ctest -R 'FlightAnalysis'
// The terminal briefing read from a summary: what it says about the air of a hold and about a kill
// switch thrown in the air.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "sim/scenario/analysis.h"

namespace {

using nlohmann::json;

// Builds one entry for the list of automatic holds. A null windMax leaves the wind_max_m_s key out
// instead of storing null, so the "no figure for the air" case feeds the briefing an absent key.
json holdIn(const json& windMax) {
    json settled = {{"from", 25.0},
                    {"to", 28.0},
                    {"horizontal", {{"rms_m", 0.012}, {"max_m", 0.031}}},
                    {"vertical", {{"rms_m", 0.004}, {"max_m", 0.009}}}};
    if (!windMax.is_null()) settled["wind_max_m_s"] = windMax;
    return {{"settled", settled}, {"gusts", json::array()}, {"commands", json::array()}};
}

TEST(FlightAnalysis, TheBriefingCallsAHoldStillAirOnlyWhenTheAirWasStill) {
    const struct {
        const char* what;
        json windMax;
        // Searched for as a substring, so a case may stop early: the turbulence case ends before
        // the rms figure and pins only the rounding of 0.034 to 0.03.
        const char* says;  // the hold's line up to its figures
    } cases[] = {
        {"no air at all", 0.0, "  automatic hold (still air, from 5 s): rms 0.012 m"},
        {"a steady wind", 1.0, "  automatic hold (wind up to 1.00 m/s, from 5 s): rms 0.012 m"},
        {"a breath of turbulence", 0.034, "  automatic hold (wind up to 0.03 m/s, from 5 s)"},
        {"no figure for the air", nullptr, "  automatic hold (from 5 s): rms 0.012 m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const json summary = {{"tracking", {{"automatic", json::array({holdIn(c.windMax)})}}}};
        const std::string text = sim::scenario::briefing(summary);
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        // Every case but 0.0 must avoid the words "still air", including 0.034, which is small but
        // not zero. is_number() has to come first, because get<double>() throws on a null json.
        if (!c.windMax.is_number() || c.windMax.get<double>() > 0) {
            EXPECT_EQ(text.find("still air"), std::string::npos) << text;
        }
    }
}

TEST(FlightAnalysis, TheBriefingGivesTheImpactOfAKillInTheAir) {
    const struct {
        const char* what;
        // Both impact fields are null when no impact was recorded. In the first case the delay is
        // derived: 16.45 - 16.0 gives the 0.45 s in the expected line.
        json kill;
        const char* says;  // nullptr: no kill line at all
    } cases[] = {
        {"in the air, then the impact",
         {{"at", 16.0}, {"in_air", true}, {"impact_at", 16.45}, {"impact_speed_m_s", 4.27}},
         "  kill switch in the air at 16.00 s: hit the ground 0.45 s later at 4.27 m/s\n"},
        {"in the air at the end of the run",
         {{"at", 16.0}, {"in_air", true}, {"impact_at", nullptr}, {"impact_speed_m_s", nullptr}},
         "  kill switch in the air at 16.00 s: still falling at the end of the run\n"},
        {"on the ground",
         {{"at", 49.0}, {"in_air", false}, {"impact_at", nullptr}, {"impact_speed_m_s", nullptr}},
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = sim::scenario::briefing({{"tracking", {{"kill", c.kill}}}});
        if (c.says) {
            // The expected text ends in a newline, so a match also proves that nothing follows the
            // last word on that line.
            EXPECT_NE(text.find(c.says), std::string::npos) << text;
        } else {
            // Rules out only the line about a kill in the air; the briefing stays free to print
            // other text.
            EXPECT_EQ(text.find("kill switch in the air"), std::string::npos) << text;
        }
    }
}

}  // namespace
