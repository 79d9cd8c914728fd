/*
 * Checks compare_versions, which is true only when the first text ranks strictly below the second
 * under semantic-versioning precedence, ignoring build metadata and trimming surrounding blanks.
 * It also checks parse_version, which does not trim and rejects malformed text. An invalid text
 * makes the comparison false in both directions.
 */
#include "lib/version.hpp"

#include <gtest/gtest.h>

namespace va {
namespace {

TEST(Version, PrecedenceChain) {
  const char* chain[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta.2",
                         "1.0.0-beta.11", "1.0.0-rc.1",   "1.0.0",            "1.1.2",
                         "1.1.10",        "2.0.0"};
  const size_t n = sizeof chain / sizeof chain[0];
  // Every ordered pair is compared, so the chain must be strictly increasing and each entry false
  // against itself.
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) EXPECT_EQ(compare_versions(chain[i], chain[j]), i < j) << chain[i] << " " << chain[j];
}

TEST(Version, EqualVersionsAndTrimming) {
  EXPECT_FALSE(compare_versions("1.2.3+build.7", "1.2.3"));
  EXPECT_FALSE(compare_versions("1.2.3", "1.2.3+build.7"));
  EXPECT_TRUE(compare_versions("  1.2.3\t", "1.2.4 "));
  // Digit strings beyond 64 bits rank as alphanumeric identifiers, above every number.
  EXPECT_TRUE(compare_versions("1.0.0-99", "1.0.0-99999999999999999999"));
  EXPECT_TRUE(compare_versions("1.0.0-00", "1.0.0-1"));  // leading zeros accepted in identifiers
  // 2^64 - 1 is still a valid major number, while 2^64 in the list below is rejected.
  EXPECT_TRUE(compare_versions("18446744073709551614.0.0", "18446744073709551615.0.0"));
}

TEST(Version, InvalidTextsCompareFalseBothWays) {
  for (const char* bad : {"1.2", "1.2.3.4", "01.2.3", "v1.2.3", "1.2.3-", "1.2.3-a..b", "1.2.3-a_b",
                          "1..3", "1.2.x", "18446744073709551616.0.0", ""}) {
    EXPECT_FALSE(parse_version(bad)) << bad;
    EXPECT_FALSE(compare_versions(bad, "9.9.9")) << bad;
    EXPECT_FALSE(compare_versions("0.0.1", bad)) << bad;
  }
  EXPECT_FALSE(parse_version(" 1.2.3"));  // parsing itself does not trim
  auto v = parse_version("1.2.3-rc.1+x_y");
  ASSERT_TRUE(v);
  // The build part after "+" is dropped, and an underscore there does not make the text invalid.
  EXPECT_EQ(*v, (VersionNumber{1, 2, 3, {"rc", "1"}}));
}

}  // namespace
}  // namespace va
