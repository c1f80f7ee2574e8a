/*
 * Typed lookups into a call's argument map. Each reader finds the key, checks the stored type and
 * copies the value out, returning empty on any mismatch.
 */
#include "method_arguments.h"

#include <variant>

namespace window {
namespace {

// The stored value of `T` under `key`, or null when the key is missing or holds another type.
template <typename T>
const T* FindArg(const flutter::EncodableMap* args, const char* key) {
  if (args == nullptr) return nullptr;
  // Map keys are themselves encodable values, so the key is wrapped as a string value to be found.
  const auto entry = args->find(flutter::EncodableValue(std::string(key)));
  if (entry == args->end()) return nullptr;
  // get_if gives null when the entry holds another type, so an integer under a double key reads as
  // absent.
  return std::get_if<T>(&entry->second);
}

template <typename T>
std::optional<T> ReadArg(const flutter::EncodableMap* args, const char* key) {
  const T* value = FindArg<T>(args, key);
  if (value == nullptr) return std::nullopt;
  return *value;
}

}  // namespace

std::optional<bool> GetBoolArg(const flutter::EncodableMap* args, const char* key) {
  return ReadArg<bool>(args, key);
}

std::optional<double> GetDoubleArg(const flutter::EncodableMap* args, const char* key) {
  return ReadArg<double>(args, key);
}

std::optional<std::string> GetStringArg(const flutter::EncodableMap* args, const char* key) {
  return ReadArg<std::string>(args, key);
}

uint32_t GetTintArg(const flutter::EncodableMap* args) {
  if (const auto* narrow = FindArg<int32_t>(args, "tint")) {
    // Sign extension keeps the bit pattern: an int32 of -1 becomes 0xFFFFFFFF.
    return static_cast<uint32_t>(static_cast<int64_t>(*narrow));
  }
  // Only the low 32 bits of a 64-bit tint are kept.
  if (const auto* wide = FindArg<int64_t>(args, "tint")) return static_cast<uint32_t>(*wide);
  return 0;
}

}  // namespace window
