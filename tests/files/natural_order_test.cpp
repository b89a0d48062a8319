#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/listing.h"

namespace kestrino {
namespace {

enum class Order { Before, Equal, After };

Order natural_order(const std::string& a, const std::string& b) {
  bool less = natural_name_less(a, b);
  bool greater = natural_name_less(b, a);
  EXPECT_FALSE(less && greater) << a << " / " << b;
  return less ? Order::Before : greater ? Order::After : Order::Equal;
}

TEST(NaturalOrder, ComparesNamesAsAPersonReadsThem) {
  const std::string max_u128 = "340282366920938463463374607431768211455";
  const std::string over_u128 = "340282366920938463463374607431768211456";
  struct Case {
    std::string a;
    std::string b;
    Order expected;
  };
  std::vector<Case> cases = {
      {"EP1.mp4", "Ep2.mp4", Order::Before},
      {"Ep2.mp4", "ep10.mp4", Order::Before},
      {"a2b", "a10a", Order::Before},
      {"a10a", "a10b", Order::Before},
      {"x.mp4", "x1.mp4", Order::Before},  // '.' is below '1'
      {"ab", "abc", Order::Before},
      {"", "a", Order::Before},
      {"", "", Order::Equal},
      // Case, white space and leading zeros do not count.
      {"A01.mp4", "a1.mp4", Order::Equal},
      {"a 1.mp4", "a1.mp4", Order::Equal},
      {"007.mp4", "7.mp4", Order::Equal},
      {"a010b", "a10b", Order::Equal},
      {"a\tb\nc\r", "abc", Order::Equal},
      {"a\xC2\xA0" "b\xE3\x80\x80" "c\xE2\x80\xAF", "abc", Order::Equal},  // U+00A0, U+3000, U+202F
      {"a\xC2\x85" "b\xE2\x80\xA8", "ab", Order::Equal},                     // U+0085, U+2028
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82", Order::Equal},  // final sigma
      // Not white space: ZERO WIDTH SPACE stays and sorts by its code point.
      {"ab", "a\xE2\x80\x8B" "b", Order::Before},
      // Only ASCII digits are numbers.
      {"ep10", "ep\xEF\xBC\x92", Order::Before},  // FULLWIDTH DIGIT TWO
      {"ep\xD9\xA2", "ep\xD9\xA1\xD9\xA0", Order::After},  // ARABIC-INDIC TWO vs ONE ZERO: by code point
      // Characters by code point, across UTF-8 lengths.
      {"z", "\xC3\xA9", Order::Before},
      {"\xEF\xBF\xBD", "\xF0\x9D\x92\x9C", Order::Before},  // U+FFFD before U+1D49C
      // 128-bit numbers; larger runs count as 0.
      {max_u128, "1", Order::After},
      {max_u128 + "a", max_u128 + "b", Order::Before},
      {over_u128, "1", Order::Before},
      {over_u128, "0", Order::Equal},
      {std::string(40, '9') + ".mp4", "1.mp4", Order::Before},
      {std::string(40, '9'), std::string(41, '8'), Order::Equal},
      {std::string(38, '0') + "1", "1", Order::Equal},
  };
  for (const auto& c : cases) EXPECT_EQ(natural_order(c.a, c.b), c.expected) << "'" << c.a << "' vs '" << c.b << "'";
}

}  // namespace
}  // namespace kestrino
