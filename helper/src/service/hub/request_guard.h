// The guard in front of every route: the API serves local, non-browser clients only.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "service/hub/request_refusal.h"

namespace corvane {

// The host names a Host header may name.
inline constexpr std::array<std::string_view, 3> ALLOWED_HOSTS = {"127.0.0.1", "localhost",
                                                                  "CorvaneHelperService"};

// True when every byte of a header value is visible ASCII, a space or a horizontal tab.
bool is_visible_header_value(std::string_view value);

// Refuses (with ForbiddenClient) a request that names a host other than this machine or that
// carries an Origin, as every browser request does. Both values are already visible ASCII.
std::optional<RequestRefusal> guard_request(std::optional<std::string_view> origin,
                                            std::optional<std::string_view> host);

}  // namespace corvane
