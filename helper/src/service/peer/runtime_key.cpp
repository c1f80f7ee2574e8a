/*
 * Publishes the helper's port as a DWORD under a volatile registry key and deletes that key. A
 * volatile key is not kept across a system restart, so a stale port cannot outlive a reboot.
 */
#include "service/peer/runtime_key.h"

#include "common/os_error.h"

namespace corvane {

Status publish_port(const RuntimeKeyLocation& where, std::uint16_t port) {
  HKEY key = nullptr;
  LSTATUS rc = RegCreateKeyExW(where.root, where.path.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                               KEY_SET_VALUE, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) {
    return Error("publish helper server port: " + os_error_text(static_cast<std::uint32_t>(rc)));
  }
  // Widened to a DWORD, because a REG_DWORD value takes exactly four bytes.
  const DWORD value = port;
  rc = RegSetValueExW(key, L"Port", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                      sizeof value);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) {
    return Error("publish helper server port: " + os_error_text(static_cast<std::uint32_t>(rc)));
  }
  return success();
}

void delete_runtime_key() { delete_runtime_key(RuntimeKeyLocation{}); }

void delete_runtime_key(const RuntimeKeyLocation& where) {
  (void)RegDeleteKeyW(where.root, where.path.c_str());
}

}  // namespace corvane
