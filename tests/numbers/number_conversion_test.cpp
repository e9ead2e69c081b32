// Hexadecimal and binary texts, and bit helpers.
#include <gtest/gtest.h>

#include <climits>

#include "common/mnumberconversion.h"

using namespace mNumberConversion;

namespace {

// Digits come in whole bytes, so an odd count gets a leading 0: 4095 is FFF, shown as 0FFF, and
// 0x12345 is shown as 012345. Negative values show all 32 bits in two's complement, so -16 gives
// FFFFFFF0.
TEST(NumberConversion, ToHex) {
  struct Row {
    int32_t value;
    bool prefix;
    const char* expected;
  };
  const Row rows[] = {
      {0, false, "00"},           {10, false, "0A"},         {255, false, "FF"},
      {256, false, "0100"},       {4095, false, "0FFF"},     {0x12345, false, "012345"},
      {255, true, "0xFF"},        {0, true, "0x00"},         {-1, false, "FFFFFFFF"},
      {INT32_MIN, false, "80000000"}, {0x0ABCDEF0, false, "0ABCDEF0"}, {-16, true, "0xFFFFFFF0"},
  };
  for (const Row& r : rows) EXPECT_EQ(ToHex(r.value, r.prefix), r.expected) << r.value;
  EXPECT_EQ(ToHex(20), "14");  // the prefix is off unless asked for
}

// Padding is to whole bytes as well: 256 needs 9 bits and so gets 16 digits, and 65536 needs 17
// and gets 24.
TEST(NumberConversion, ToBinaryText) {
  const std::pair<int32_t, const char*> rows[] = {
      {0, "00000000"},
      {5, "00000101"},
      {255, "11111111"},
      {256, "0000000100000000"},
      {511, "0000000111111111"},
      {65535, "1111111111111111"},
      {65536, "000000010000000000000000"},
      {INT32_MAX, "01111111111111111111111111111111"},
  };
  for (const auto& [value, expected] : rows) EXPECT_EQ(ToBinaryText(value), expected) << value;
}

// SetBit changes the value passed by reference and also returns it. Bit 31 gives INT32_MIN, and a
// bit outside 0 to 31 leaves the value as it was, so 5 stays 5.
TEST(NumberConversion, SetBitStoresAndReturnsTheNewValue) {
  struct Row {
    int32_t value;
    int bit;
    int32_t expected;
  };
  const Row rows[] = {
      {0, 0, 1},      {0, 31, INT32_MIN}, {1, 0, 1},       {0x10, 3, 0x18},
      {-1, 31, -1},   {0, 30, 0x40000000}, {5, 32, 5},      {5, -1, 5},
  };
  for (const Row& r : rows) {
    int32_t v = r.value;
    EXPECT_EQ(SetBit(v, r.bit), r.expected) << r.value << " bit " << r.bit;
    EXPECT_EQ(v, r.expected);
  }
}

// A bit outside 0 to 31 reads false, even for -1, where every bit is set.
TEST(NumberConversion, IsBitSet) {
  struct Row {
    int32_t value;
    int bit;
    bool expected;
  };
  const Row rows[] = {
      {1, 0, true},        {2, 0, false},        {2, 1, true},       {-1, 31, true},
      {INT32_MAX, 31, false}, {INT32_MAX, 30, true}, {INT32_MIN, 31, true}, {INT32_MIN, 0, false},
      {-1, 32, false},     {-1, -1, false},
  };
  for (const Row& r : rows) EXPECT_EQ(IsBitSet(r.value, r.bit), r.expected) << r.value << " bit " << r.bit;
}

// The low 16 bits are read as signed: 32768 becomes -32768, and 0xFF00, which is 65280, becomes
// 65280 - 65536 = -256. Casting the result back to uint16 gives the input again.
TEST(NumberConversion, UInt16ToIntegerKeepsTheBits) {
  const std::pair<int32_t, int16_t> rows[] = {
      {0, 0}, {1, 1}, {32767, 32767}, {32768, -32768}, {65535, -1}, {0xFF00, -256},
  };
  for (const auto& [value, expected] : rows) {
    EXPECT_EQ(UInt16ToInteger(value), expected) << value;
    EXPECT_EQ(static_cast<uint16_t>(UInt16ToInteger(value)), value);
  }
}

}  // namespace
