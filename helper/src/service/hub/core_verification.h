// Verifying the core before it is started: the file is opened so that nobody can change it while
// the start uses it, and its SHA-256 digest must equal the one built into the helper.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "common/windows_handles.h"

namespace corvane {

// The core file of one start, open from its verification until the start has answered.
struct VerifiedCore {
  std::wstring path;
  std::wstring directory;  // the core's working directory
  UniqueHandle file;
};

// Opens the existing file for reading, shared with readers only, not inheritable.
Result<UniqueHandle> open_core_file(std::wstring_view path);

// The SHA-256 digest of the file's bytes from its current position to its end, as 64 lower-case
// hexadecimal characters. Reads at most 4096 bytes at a time into one buffer.
Result<std::string> sha256_of_file(void* file);

// Opens `path` and checks its digest against `expected_sha256` (compared exactly).
Result<VerifiedCore> verify_core(std::wstring path, std::string_view expected_sha256);

}  // namespace corvane
