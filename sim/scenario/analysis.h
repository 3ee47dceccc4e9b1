// What a run's figures say: the phases of the flight (from the LED, the world's contacts, the
// pilot and the ground station), the LED's pattern, and how well the aircraft tracked (manual
// attitude, automatic hold against its setpoints, gusts and setpoint changes), as summary.json
// holds them.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ground/station.h"
#include "sim/board/gpio.h"
#include "sim/board/pwm.h"
#include "sim/scenario/flight_log.h"
#include "sim/scenario/scenario.h"
#include "sim/world/world.h"

namespace sim::scenario {

struct FlightFacts {
    const Scenario* scenario = nullptr;        // null: the idle board
    const world::World* world = nullptr;       // null: no world ran
    const ground::Station* station = nullptr;  // null: no in-process ground station
    const std::vector<LedChange>* led = nullptr;
    std::vector<const std::vector<PulseChange>*> motorPulses;  // the four PWM generators' histories
    std::optional<FlightLog> log;  // the saved flight.tsv, when there is one
    std::string console;           // UART1's text
    double endTime = 0;            // s, when the run ended
};

// The "phases", "led" and "tracking" parts of summary.json.
nlohmann::json analyse(const FlightFacts& facts);

// A few lines for the terminal from the summary.
std::string briefing(const nlohmann::json& summary);

}  // namespace sim::scenario
