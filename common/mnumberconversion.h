// Hexadecimal and binary texts of numbers, and single bits of 32-bit words.
#pragma once

#include <QString>
#include <cstdint>

namespace mNumberConversion {

// Upper-case digits padded to an even count: 10 -> "0A", 4095 -> "0FFF",
// -1 -> "FFFFFFFF"; with prefix "0x" in front.
QString ToHex(int32_t value, bool withPrefix = false);
// Binary digits padded with zeros to a multiple of 8: 5 -> "00000101".
QString ToBinaryText(int32_t value);
// Sets the bit (0..31) in value and returns the new value.
int32_t SetBit(int32_t& value, int bit);
bool IsBitSet(int32_t value, int bit);
// 0..65535 to the signed 16-bit value with the same bits: 65535 -> -1.
int16_t UInt16ToInteger(int32_t value);

}  // namespace mNumberConversion
