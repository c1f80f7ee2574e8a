// The builders of every reply of the loopback API, and the two JSON bodies the helper writes
// itself: the error body and the result of "stop".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "service/peer/http_message.h"

namespace corvane {

// The header that tells a client which version of the API the running helper speaks. Only the
// replies of "ping" (and the refusal of a bad ping query) carry it.
inline constexpr std::string_view kProtocolHeaderName = "x-corvane-helper-protocol";
inline constexpr std::string_view kProtocolVersion = "8";

// The error codes of the API.
inline constexpr std::string_view kCodeInvalidRequest = "invalidRequest";
inline constexpr std::string_view kCodeNotFound = "notFound";
inline constexpr std::string_view kCodeCoreSha256Mismatch = "coreSha256Mismatch";
inline constexpr std::string_view kCodeCoreVerificationFailed = "coreVerificationFailed";
inline constexpr std::string_view kCodeCoreStopFailed = "coreStopFailed";
inline constexpr std::string_view kCodeProcessLaunchFailed = "processLaunchFailed";
inline constexpr std::string_view kCodeInternalError = "internalError";

// The body of every error reply: {"code":..,"message":..} and, only when an operating-system
// error code is known, "details":{"osError":..}.
struct ErrorBody {
  std::string_view code;  // one of the codes above
  std::string message;
  std::optional<std::int32_t> details;
};

// The body of the replies of "stop" that are not errors: {"sessionId":..,"stopped":..} and,
// only when nothing was stopped, "reason".
struct StopResult {
  std::string sessionId;
  bool stopped = false;
  std::optional<std::string_view> reason;  // "notRunning" or "sessionMismatch"
};

inline constexpr std::string_view kReasonNotRunning = "notRunning";
inline constexpr std::string_view kReasonSessionMismatch = "sessionMismatch";

// `body` as "application/json" with `status`.
HttpReply json_reply(std::string body, unsigned status);
// `text` as "text/plain; charset=utf-8" with status 200; a caller that needs another status sets it
// on the result.
HttpReply text_reply(ReplyBody text);
HttpReply error_reply(const ErrorBody& body, unsigned status);
HttpReply error_reply_with_message(std::string_view code, std::string message, unsigned status);
HttpReply error_reply_with_text(std::string_view code, std::string_view message, unsigned status);
HttpReply stop_reply(const StopResult& result, unsigned status);
// `reply` with the field `name` set to `value`, replacing every field of that name.
HttpReply add_reply_header(HttpReply reply, std::string_view name, std::string_view value);

}  // namespace corvane
