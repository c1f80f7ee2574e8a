// What "start" and "stop" demand of a request before any byte of its body is read: a declared
// length within the limit and a JSON content type.
#pragma once

#include <cstdint>
#include <optional>

#include "service/hub/request_refusal.h"
#include "service/peer/http_message.h"

namespace corvane {

inline constexpr std::uint64_t kBodyLimit = 4096;

// LengthMissing without a usable "content-length" (none, a value that is not a decimal number of
// 64 bits, or fields that disagree); BodyTooLarge above the limit.
std::optional<RequestRefusal> check_declared_length(const HttpRequestHead& request);

// BadContentType unless the first "content-type" names application/json (or none is given).
std::optional<RequestRefusal> check_json_content_type(const HttpRequestHead& request);

}  // namespace corvane
