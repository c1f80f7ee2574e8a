// Where the core executable lies, and the digest of the one core this helper accepts.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace corvane {

// The built-in expected digest: 64 lower-case hexadecimal characters, fixed at build time.
std::string_view expected_core_sha256();

// The full path of the helper's own executable, as the system reports it for this process.
Result<std::wstring> helper_executable_path();

// "CorvaneCore.exe" in the helper's own directory. Computed afresh on every call.
Result<std::wstring> core_executable_path();

}  // namespace corvane
