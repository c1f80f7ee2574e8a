/*
 * Derives the activation message name from a hash of the executable path, written in hex after a
 * fixed prefix.
 */
#include "activation_name.h"

namespace window {

uint64_t HashPathUnits(std::u16string_view units) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (char16_t unit : units) {
    // Widened through uint16_t so the unit is zero-extended.
    hash ^= static_cast<uint64_t>(static_cast<uint16_t>(unit));
    hash *= 0x100000001b3ull;
  }
  return hash;
}

std::string ActivationMessageName(uint64_t hash) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char digits[16];
  int count = 0;
  // The do-while makes a hash of 0 give "0".
  do {
    digits[count++] = kDigits[hash & 0xF];
    hash >>= 4;
  } while (hash != 0);
  std::string name(kActivationMessagePrefix);
  while (count > 0) name.push_back(digits[--count]);
  return name;
}

}  // namespace window
