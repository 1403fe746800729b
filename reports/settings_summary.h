#pragma once
// The limiter settings in words, as a report prints them: nine lines from the parameters'
// normalized values, with the parameters' own mappings and display precision.

#include "report_request.h"

#include "engine/parameters.h"

#include <functional>
#include <vector>

namespace BrevaneQZ {

// "Input Gain", "Ceiling", "Style", "Release", "Lookahead", "Stereo", "Multiband", "Dither" and
// "Unity Gain monitoring", always all nine and in this order.
std::vector<ReportSetting> describeLimiterSettings(const std::function<double(ParamId)>& normalizedValue);

}  // namespace BrevaneQZ
