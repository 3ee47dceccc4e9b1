// A session's figures as JSON, for the simulator's summary.json and quad-gs's report.
#pragma once

#include <nlohmann/json.hpp>

#include "ground/station.h"

namespace ground {

nlohmann::json summarize(const Station& station);

}  // namespace ground
