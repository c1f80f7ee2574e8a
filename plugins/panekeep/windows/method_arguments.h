#ifndef PANEKEEP_METHOD_ARGUMENTS_H_
#define PANEKEEP_METHOD_ARGUMENTS_H_

// Readers of a method call's argument map. Types are strict: a key read as a double accepts no
// integer, and a missing key, a key of another type and a call without a map all read as absent.

#include <flutter/encodable_value.h>

#include <optional>
#include <string>

namespace window {

std::optional<bool> GetBoolArg(const flutter::EncodableMap* args, const char* key);
std::optional<double> GetDoubleArg(const flutter::EncodableMap* args, const char* key);
std::optional<std::string> GetStringArg(const flutter::EncodableMap* args, const char* key);

}  // namespace window

#endif  // PANEKEEP_METHOD_ARGUMENTS_H_
