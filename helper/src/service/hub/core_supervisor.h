// The bodies of "start" and "stop", and the stop of the core when the service
// ends.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "service/hub/request_params.h"
#include "service/peer/http_message.h"

namespace corvane {

// Checks the request, ends any recorded core, verifies, launches, confines and
// records the new one. Blocking: runs on the blocking pool.
HttpReply handle_start(StartParams params);
// Ends the recorded core when the request names its session. Blocking.
HttpReply handle_stop(StopParams params);
// Ends the recorded core as the service stops; logs the failure when it cannot.
void stop_managed_core_on_shutdown();

// handle_start with the core's location and expected digest given, so that
// tests can point it at a core of their own.
HttpReply start_core(StartParams params, const std::function<Result<std::wstring>()> &locate,
                     std::string_view expected_sha256);

}  // namespace corvane
