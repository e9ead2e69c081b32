/*
 * Formats 32-bit values as hexadecimal and binary digit texts and reads or sets single bits. Every
 * function works on the value's unsigned 32-bit pattern, so a negative number shows its
 * two's-complement bits.
 */
#include "common/mnumberconversion.h"

namespace mNumberConversion {

QString ToHex(int32_t value, bool withPrefix) {
  QString digits = QString::number(static_cast<uint32_t>(value), 16).toUpper();
  if (digits.size() % 2 != 0) digits.prepend('0');
  return withPrefix ? "0x" + digits : digits;
}

QString ToBinaryText(int32_t value) {
  const QString digits = QString::number(static_cast<uint32_t>(value), 2);
  // Rounds the digit count up to a multiple of 8: 9 digits of 256 give width 16.
  const int width = (static_cast<int>(digits.size()) + 7) / 8 * 8;
  return digits.rightJustified(width, '0');
}

// A bit number outside 0..31 names no bit of the word: nothing is set or found.
int32_t SetBit(int32_t& value, int bit) {
  if (bit >= 0 && bit <= 31) value = static_cast<int32_t>(static_cast<uint32_t>(value) | (1u << bit));
  return value;
}

bool IsBitSet(int32_t value, int bit) {
  return bit >= 0 && bit <= 31 && ((static_cast<uint32_t>(value) >> bit) & 1u) != 0;
}

int16_t UInt16ToInteger(int32_t value) {
  return static_cast<int16_t>(value < 32768 ? value : value - 65536);
}

}  // namespace mNumberConversion
