/*
 * Checks the exact text form of a core pipe address and of a session ID. Both allow only
 * lower-case hexadecimal after a fixed prefix, if there is one.
 */
#include "service/hub/core_request_checks.h"

namespace corvane {
namespace {

constexpr std::string_view kPipeAddressPrefix = "\\\\.\\pipe\\CorvaneCore_";

bool is_lower_hex(std::string_view text) {
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

bool is_core_pipe_address(std::string_view address) {
  static_assert(kPipeAddressPrefix.size() == 21);
  if (address.size() < kPipeAddressPrefix.size()) return false;
  if (address.substr(0, kPipeAddressPrefix.size()) != kPipeAddressPrefix) return false;
  // 53 is the 21-byte prefix plus 32 hexadecimal characters. Upper-case hex fails the check below.
  if (address.size() != 53) return false;
  return is_lower_hex(address.substr(kPipeAddressPrefix.size()));
}

bool is_core_session_id(std::string_view session_id) {
  return session_id.size() == 32 && is_lower_hex(session_id);
}

}  // namespace corvane
