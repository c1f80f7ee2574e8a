#include "service/hub/ping.h"

#include <windows.h>

#include <utility>

#include "common/text.h"
#include "service/hub/core_executable.h"
#include "service/hub/log_buffer.h"
#include "service/hub/replies.h"

namespace corvane {
namespace {

// The core must be in place and openable the way a start opens it: shared with readers only, so
// the open fails while someone writes the file. Nothing is read or hashed here.
Status open_core_file(const std::wstring& path) {
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Error::os(GetLastError());
  CloseHandle(file);
  return success();
}

Result<std::wstring> check_core_and_locate_helper() {
  auto core = core_executable_path();
  if (!core) return std::move(core).error();
  if (auto opened = open_core_file(*core); !opened) return std::move(opened).error();
  return helper_executable_path();
}

}  // namespace

HttpReply handle_ping(PingParams params) {
  // Exact bytes: a digest written in capitals or of another length is another digest.
  const bool matches = params.coreSha256 == expected_core_sha256();
  params = PingParams{};
  if (!matches) {
    push_log_line("Helper ping rejected a Core SHA256 mismatch");
    return add_reply_header(
        error_reply_with_text(kCodeCoreSha256Mismatch, "Core SHA256 mismatch", 409),
        kProtocolHeaderName, kProtocolVersion);
  }
  auto outcome = check_core_and_locate_helper();
  if (!outcome) push_log_line("Helper ping failed: " + outcome.error().message());
  return ping_reply(std::move(outcome));
}

HttpReply ping_reply(Result<std::wstring> outcome) {
  HttpReply reply = outcome ? text_reply(to_utf8(*outcome)) : text_reply(outcome.error().message());
  if (!outcome) reply.status = 409;
  return add_reply_header(std::move(reply), kProtocolHeaderName, kProtocolVersion);
}

}  // namespace corvane
