// Why the request pipeline refuses a request, and the error reply of each refusal.
#pragma once

#include "service/peer/http_message.h"

namespace corvane {

enum class RequestRefusal {
  RouteNotFound,
  ForbiddenClient,
  BadPingQuery,
  BadJsonBody,
  BodyTooLarge,
  LengthMissing,
  BadHeaderValue,
  WrongMethod,
  BadContentType,
  BodyReadFailed,
};

// The error reply for `refusal`. Refusals are never logged.
HttpReply reply_for_refusal(RequestRefusal refusal);

}  // namespace corvane
