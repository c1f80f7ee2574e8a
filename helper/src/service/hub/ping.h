// "ping": lets the host application check, before a start, that the running helper accepts the
// core it expects and that the core executable is in place.
#pragma once

#include <string>

#include "common/error.h"
#include "service/hub/request_params.h"
#include "service/peer/http_message.h"

namespace corvane {

// The reply of "ping". Blocking (it opens the core file): runs on the blocking pool.
HttpReply handle_ping(PingParams params);

// The text reply of a ping outcome: the helper's own path (200) or the error's text (409), with
// the protocol-version header.
HttpReply ping_reply(Result<std::wstring> outcome);

}  // namespace corvane
