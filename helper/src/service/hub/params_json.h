// Strict decoding of the JSON bodies of "start" and "stop": an object with exactly the record's
// members, or an array of exactly its fields in order, all strings.
#pragma once

#include <optional>
#include <string_view>

#include "service/hub/request_params.h"

namespace corvane {

std::optional<StartParams> decode_start_params(std::string_view body);
std::optional<StopParams> decode_stop_params(std::string_view body);

}  // namespace corvane
