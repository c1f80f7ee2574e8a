/*
 * Verifies the core before launch. The file is opened for reading with read sharing only, hashed
 * with the Windows CNG SHA-256 provider, and its lower-case hex digest is compared to the expected
 * one. The open handle is returned with the path and directory, so the caller keeps writers out
 * until it has launched the file. CNG handles are closed through scoped traits, the hash before
 * the algorithm, since locals are destroyed in reverse order.
 */
#include "service/hub/core_verification.h"

#include <bcrypt.h>
#include <windows.h>

#include <array>
#include <cstdio>

#include "common/os_error.h"

namespace corvane {
namespace {

// The error of a failed CNG call, which reports an NTSTATUS rather than a system error code.
Error cng_error(const char* call, NTSTATUS status) {
  char code[16];
  // The NTSTATUS is shown zero-padded to eight hexadecimal digits.
  std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(status));
  return Error(std::string("SHA256 digest failed in ") + call + ": NTSTATUS " + code);
}

struct AlgorithmTraits {
  using Handle = BCRYPT_ALG_HANDLE;
  static Handle invalid() noexcept { return nullptr; }
  static bool is_valid(Handle h) noexcept { return h != nullptr; }
  static void close(Handle h) noexcept { BCryptCloseAlgorithmProvider(h, 0); }
};
struct HashTraits {
  using Handle = BCRYPT_HASH_HANDLE;
  static Handle invalid() noexcept { return nullptr; }
  static bool is_valid(Handle h) noexcept { return h != nullptr; }
  static void close(Handle h) noexcept { BCryptDestroyHash(h); }
};

}  // namespace

Result<UniqueHandle> open_core_file(std::wstring_view path) {
  const std::wstring name(path);
  UniqueHandle file(
      CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return Error::os(GetLastError());
  return file;
}

Result<std::string> sha256_of_file(void* file) {
  ScopedHandle<AlgorithmTraits> algorithm;
  BCRYPT_ALG_HANDLE raw_algorithm = nullptr;
  NTSTATUS status =
      BCryptOpenAlgorithmProvider(&raw_algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  if (!BCRYPT_SUCCESS(status)) return cng_error("BCryptOpenAlgorithmProvider", status);
  algorithm.reset(raw_algorithm);

  ScopedHandle<HashTraits> hash;
  BCRYPT_HASH_HANDLE raw_hash = nullptr;
  status = BCryptCreateHash(algorithm.get(), &raw_hash, nullptr, 0, nullptr, 0, 0);
  if (!BCRYPT_SUCCESS(status)) return cng_error("BCryptCreateHash", status);
  hash.reset(raw_hash);

  std::array<unsigned char, 4096> buffer;
  for (;;) {
    DWORD got = 0;
    // A read of zero bytes at end of file ends the loop. A failed read ends the whole digest with
    // the system error.
    if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      return Error::os(GetLastError());
    }
    if (got == 0) break;
    status = BCryptHashData(hash.get(), buffer.data(), got, 0);
    if (!BCRYPT_SUCCESS(status)) return cng_error("BCryptHashData", status);
  }

  std::array<unsigned char, 32> digest;
  status = BCryptFinishHash(hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0);
  if (!BCRYPT_SUCCESS(status)) return cng_error("BCryptFinishHash", status);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  // Each byte becomes two characters, high nibble first, so 0x3a gives "3a".
  for (const unsigned char byte : digest) {
    text.push_back(kHex[byte >> 4]);
    text.push_back(kHex[byte & 0x0F]);
  }
  return text;
}

Result<VerifiedCore> verify_core(std::wstring path, std::string_view expected_sha256) {
  const auto slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return Error("helper executable has no parent directory");
  // Example: C:\core.exe keeps the root as C:\, while C:\dir\core.exe gives C:\dir without the
  // trailing separator.
  std::wstring directory = path.substr(0, slash == 2 && path[1] == L':' ? slash + 1 : slash);
  Result<UniqueHandle> file = open_core_file(path);
  if (!file) return std::move(file).error();
  Result<std::string> digest = sha256_of_file(file->get());
  if (!digest) return std::move(digest).error();
  // The comparison is exact, so an expected digest written in upper case never matches.
  if (*digest != expected_sha256) return Error("Core executable SHA256 mismatch");
  return VerifiedCore{std::move(path), std::move(directory), std::move(file).value()};
}

}  // namespace corvane
