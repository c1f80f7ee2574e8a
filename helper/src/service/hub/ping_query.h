// The query of "ping", read as URL-encoded form data: exactly one pair named coreSha256.
#pragma once

#include <optional>
#include <string_view>

#include "service/hub/request_params.h"

namespace corvane {

// Decodes the query of `target` (the part after its first "?"; none is an empty query). Nothing
// when the query holds another name, the name twice, or not at all.
std::optional<PingParams> decode_ping_query(std::string_view target);

}  // namespace corvane
