// The bodies of "start" and "stop", and the stop of the core when the service
// ends.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "service/hub/core_launch.h"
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
// tests can point it at a core of their own, and its launch, so that they can
// look at the verified file at the moment it is launched.
using LaunchCore = std::function<Result<LaunchedCore>(
    const std::wstring &path, const std::wstring &directory, std::string_view address)>;
HttpReply start_core(StartParams params, const std::function<Result<std::wstring>()> &locate,
                     std::string_view expected_sha256, const LaunchCore &launch = launch_core);

}  // namespace corvane
