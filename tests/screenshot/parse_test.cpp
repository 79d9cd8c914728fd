// The screenshot file-name grammar.
#include <gtest/gtest.h>

#include "screenshot/parse.hpp"

namespace va {
namespace {

// kName is a file-name stem without its extension: a date, the hour and minute in brackets, then
// three position numbers and four rotation numbers. Groups are joined by "_" and the numbers
// inside a group by ", ". The tests append ".png", a " (n)" copy suffix or extra fields to it.
const std::string kName = "2024-05-12[14-37]_123.45, 6.7, -89.1_0.1, 0.2, 0.3, 0.9";

TEST(ScreenshotName, ParsesPositionRotationTimeAndCopy) {
  auto r = parse_screenshot_name(kName + ".png");
  auto* fix = std::get_if<ScreenshotFix>(&r);
  ASSERT_NE(fix, nullptr);
  EXPECT_EQ(fix->file_name, kName + ".png");
  EXPECT_EQ(fix->x, 123.45);
  EXPECT_EQ(fix->y, 6.7);
  EXPECT_EQ(fix->z, -89.1);
  EXPECT_EQ(fix->qx, 0.1);
  EXPECT_EQ(fix->qy, 0.2);
  EXPECT_EQ(fix->qz, 0.3);
  EXPECT_EQ(fix->qw, 0.9);
  EXPECT_EQ(fix->taken_at, (LocalMinute{2024, 5, 12, 14, 37}));
  // Without a " (n)" suffix, copy tests false.
  EXPECT_FALSE(fix->copy);

  auto copy = parse_screenshot_name(kName + " (2).png");
  ASSERT_TRUE(std::holds_alternative<ScreenshotFix>(copy));
  EXPECT_EQ(std::get<ScreenshotFix>(copy).copy, 2u);

  // Extra underscore fields after the seventh number are accepted and ignored, so qw still reads
  // 0.9.
  auto extra = parse_screenshot_name(kName + "_0.5_12.png");
  ASSERT_TRUE(std::holds_alternative<ScreenshotFix>(extra));
  EXPECT_EQ(std::get<ScreenshotFix>(extra).qw, 0.9);

  // 4294967295 is the largest 32-bit unsigned value and is still accepted; 4294967296 in the table
  // below is refused with the copy-suffix error.
  auto max_copy = parse_screenshot_name(kName + " (4294967295).png");
  ASSERT_TRUE(std::holds_alternative<ScreenshotFix>(max_copy));
  EXPECT_EQ(std::get<ScreenshotFix>(max_copy).copy, 4294967295u);
}

TEST(ScreenshotName, DatesNotScreenshotsAndErrors) {
  struct Case {
    std::string name;
    int kind;  // 0 not a screenshot, 1 a fix taken at `at`, 2 error
    std::string error;
    LocalMinute at{};
  };
  // ".PNG" (the extension check is case-sensitive), "notes.png" and the bare "png" all come back
  // as NotScreenshot, not as errors. By contrast, a ".png" name written with no blank after the
  // commas is reported as an error. Month 13, minute 60, 29 February 2023 and 31 April fail the
  // date check, while 29 February 2024 passes because 2024 is a leap year.
  const Case cases[] = {
      {kName + ".PNG", 0, ""},
      {"notes.png", 0, ""},
      {"png", 0, ""},
      {"2024-05-12[14-37]_1,2,3_0,0,0,1.png", 2, "dosya adı beklenen kalıba uymuyor"},
      {"2024-13-12[14-37]_1, 2, 3_0, 0, 0, 1.png", 2, "geçersiz tarih/saat: input is out of range"},
      {"2024-05-12[14-60]_1, 2, 3_0, 0, 0, 1.png", 2, "geçersiz tarih/saat: input is out of range"},
      {"2023-02-29[14-37]_1, 2, 3_0, 0, 0, 1.png", 2, "geçersiz tarih/saat: input is out of range"},
      // The last day of a month is a day like any other.
      {"2024-01-31[23-59]_1, 2, 3_0, 0, 0, 1.png", 1, "", {2024, 1, 31, 23, 59}},
      {"2024-04-30[00-00]_1, 2, 3_0, 0, 0, 1.png", 1, "", {2024, 4, 30, 0, 0}},
      {"2024-02-29[14-37]_1, 2, 3_0, 0, 0, 1.png", 1, "", {2024, 2, 29, 14, 37}},
      {"2024-04-31[14-37]_1, 2, 3_0, 0, 0, 1.png", 2, "geçersiz tarih/saat: input is out of range"},
      // Digits of other scripts pass the pattern and then fail the conversions.
      {"2024-0\u0665-12[14-37]_1, 2, 3_0, 0, 0, 1.png", 2, "geçersiz tarih/saat: input contains invalid characters"},
      {kName + " (4294967296).png", 2, "geçersiz sıra eki"},
      {"2024-05-12[14-37]_\u0661, 2, 3_0, 0, 0, 1.png", 2, "sayı çözümlenemedi"},
      // A number too long for a finite float is refused here rather than becoming infinity.
      {"2024-05-12[14-37]_1" + std::string(400, '0') + ", 2, 3_0, 0, 0, 1.png", 2, "sayı çözümlenemedi"},
  };
  for (const auto& c : cases) {
    auto r = parse_screenshot_name(c.name);
    if (c.kind == 0) {
      EXPECT_TRUE(std::holds_alternative<NotScreenshot>(r)) << c.name;
    } else if (c.kind == 1) {
      auto* fix = std::get_if<ScreenshotFix>(&r);
      // The message adds the parser's error text when the result holds one, so a wrongly refused
      // date shows its reason.
      ASSERT_NE(fix, nullptr) << c.name << ": " << (std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "");
      EXPECT_EQ(fix->taken_at, c.at) << c.name;
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.name;
      EXPECT_EQ(std::get<std::string>(r), c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace va
