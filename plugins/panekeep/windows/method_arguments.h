#ifndef PANEKEEP_METHOD_ARGUMENTS_H_
#define PANEKEEP_METHOD_ARGUMENTS_H_

// Readers of a method call's argument map. Types are strict: a key read as a double accepts no
// integer, and a missing key, a key of another type and a call without a map all read as absent.

#include <flutter/encodable_value.h>

#include <cstdint>
#include <optional>
#include <string>

namespace window {

std::optional<bool> GetBoolArg(const flutter::EncodableMap* args, const char* key);
std::optional<double> GetDoubleArg(const flutter::EncodableMap* args, const char* key);
std::optional<std::string> GetStringArg(const flutter::EncodableMap* args, const char* key);

// The colour "tint" as 0xAARRGGBB. The Flutter side sends an int that does not fit 32 signed
// bits (an alpha of 0x80 or more) as a 64-bit integer, so both widths count; the low 32 bits are
// the colour. A missing tint, or one of any other type, is 0.
uint32_t GetTintArg(const flutter::EncodableMap* args);

}  // namespace window

#endif  // PANEKEEP_METHOD_ARGUMENTS_H_
