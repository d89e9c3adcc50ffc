/*
 * Checks conversions between 32-bit integers and the four- and eight-byte Microsoft Binary Format
 * reals. In each value the last byte is the exponent, 0x80 plus the power of two, and an exponent
 * of zero means zero. The top bit of the byte before it is the sign, and the rest of the mantissa
 * bits follow a hidden leading 1.
 */
#include "support/mbf.h"

#include <array>

#include "common/door_test.h"

namespace {

using Single = std::array<uint8_t, 4>;
using Double = std::array<uint8_t, 8>;

// Example: 100 is 0.78125 * 2^7, so the exponent byte is 0x80 + 7 = 0x87, and 0.78125 is binary
// 0.11001, whose bits after the hidden 1 give 0x48; setting the sign bit gives 0xC8 for -100. Only
// 24 mantissa bits fit, so 2^24 + 1 keeps just 2^24.
TEST(MbfTest, LongToMbfDropsBitsBeyondTheMantissa) {
  struct Case {
    int32_t value;
    Single bytes;
  } cases[] = {
      {0, {0x00, 0x00, 0x00, 0x00}},
      {1, {0x00, 0x00, 0x00, 0x81}},
      {-1, {0x00, 0x00, 0x80, 0x81}},
      {3, {0x00, 0x00, 0x40, 0x82}},
      {100, {0x00, 0x00, 0x48, 0x87}},
      {-100, {0x00, 0x00, 0xC8, 0x87}},
      {16777215, {0xFF, 0xFF, 0x7F, 0x98}},
      {16777216, {0x00, 0x00, 0x00, 0x99}},
      {16777217, {0x00, 0x00, 0x00, 0x99}},
      // 2^24 + 3: the low bit is dropped, not rounded up to 2^24 + 4.
      {16777219, {0x01, 0x00, 0x00, 0x99}},
      {2147483647, {0xFF, 0xFF, 0x7F, 0x9F}},
      {INT32_MIN, {0x00, 0x00, 0x80, 0xA0}},
  };
  for (const Case& c : cases) {
    Single got{};
    LongToMbf(c.value, got.data());
    EXPECT_EQ(got, c.bytes) << c.value;
  }
}

// Fractions are cut toward zero (2.5 gives 2, -2.5 gives -2), and an exponent of 0xA0 or more
// gives 0 rather than a clamped value. The largest single below that, 0x9F with a full mantissa,
// is (2^24 - 1) * 2^7 = 2147483520.
TEST(MbfTest, MbfToLongTruncatesAndLimitsTheRange) {
  struct Case {
    Single bytes;
    int32_t value;
  } cases[] = {
      {{0x00, 0x00, 0x00, 0x00}, 0},
      {{0x12, 0x34, 0x56, 0x00}, 0},  // exponent 0 is zero whatever the mantissa
      {{0x00, 0x00, 0x00, 0x81}, 1},
      {{0x00, 0x00, 0x48, 0x87}, 100},
      {{0x00, 0x00, 0xC8, 0x87}, -100},
      {{0x00, 0x00, 0x20, 0x82}, 2},    // 2.5
      {{0x00, 0x00, 0xA0, 0x82}, -2},   // -2.5
      {{0x00, 0x00, 0x00, 0x80}, 0},    // 0.5
      {{0x00, 0x00, 0x00, 0x01}, 0},    // a tiny fraction
      {{0xFF, 0xFF, 0x7F, 0x98}, 16777215},
      {{0x00, 0x00, 0x00, 0x9F}, 1073741824},
      {{0xFF, 0xFF, 0x7F, 0x9F}, 2147483520},
      {{0x00, 0x00, 0x00, 0xA0}, 0},    // 2^31 is above the range
      {{0x00, 0x00, 0x80, 0xA0}, 0},    // -2^31 is below it
      {{0x00, 0x00, 0x00, 0xFF}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(MbfToLong(c.bytes.data()), c.value) << int(c.bytes[3]);

  // Each of these fits in the 24-bit mantissa, so the round trip is exact.
  for (int32_t value : {1, -1, 7, 1000, -123456, 16777216, -16777216}) {
    Single bytes{};
    LongToMbf(value, bytes.data());
    EXPECT_EQ(MbfToLong(bytes.data()), value);
  }
}

// Unlike MbfToLong, out-of-range doubles clamp: 2^32 gives INT32_MAX and -2^40 gives INT32_MIN.
TEST(MbfTest, MbfDoubleToLong) {
  struct Case {
    Double bytes;
    int32_t value;
  } cases[] = {
      {{0, 0, 0, 0, 0, 0, 0x00, 0x00}, 0},
      {{0, 0, 0, 0, 0, 0, 0x00, 0x81}, 1},
      {{0xFF, 0xFF, 0, 0, 0, 0, 0x00, 0x81}, 1},  // bits below the top 39 are not used
      {{0, 0, 0, 0, 0, 0, 0xF0, 0x82}, -3},       // -3.75
      {{0, 0, 0, 0xFE, 0xFF, 0xFF, 0x7F, 0x9F}, 2147483647},
      {{0, 0, 0, 0, 0, 0, 0x00, 0xA1}, INT32_MAX},  // 2^32
      {{0, 0, 0, 0, 0, 0, 0x80, 0xA9}, INT32_MIN},  // -2^40
      {{0, 0, 0, 0, 0, 0, 0x80, 0xFF}, INT32_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(MbfDoubleToLong(c.bytes.data()), c.value) << int(c.bytes[7]);
}

}  // namespace
