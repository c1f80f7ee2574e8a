#ifndef PANEKEEP_ACTIVATION_NAME_H_
#define PANEKEEP_ACTIVATION_NAME_H_

// The activation message's name, from plain values (no system header).

#include <cstdint>
#include <string>
#include <string_view>

namespace window {

inline constexpr std::string_view kActivationMessagePrefix = "panekeep.activate:";

// 64-bit FNV-1a over UTF-16 code units: each whole unit is mixed in, not its bytes.
uint64_t HashPathUnits(std::u16string_view units);

// The prefix followed by hash in lower-case hexadecimal, without leading zeros.
std::string ActivationMessageName(uint64_t hash);

}  // namespace window

#endif  // PANEKEEP_ACTIVATION_NAME_H_
