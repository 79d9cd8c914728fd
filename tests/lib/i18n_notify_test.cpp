/*
 * Tests translate_native lookups against the built-in locale documents, and checks that the
 * documents for each language have the same shape. It also tests show_desktop_notification, which
 * passes title, body and sound to the app's Notifier and writes one WARN line whenever showing
 * fails or no notifier is set.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "lib/app.hpp"
#include "lib/i18n.hpp"
#include "lib/log.hpp"
#include "lib/notify.hpp"
#include "support/temp_dir.hpp"

namespace va {
namespace {

// The "native." prefix is optional. Unknown languages and wrong-case language codes fall back to
// the English text. A missing key, and a key that names a group, come back as the key without
// "native.", and an empty key gives empty text.
TEST(TranslateNative, LookupAndFallbacks) {
  struct Case {
    const char* lang;
    const char* key;
    const char* text;
  } cases[] = {
      {"tr", "native.notify.matchFound", "Eşleşme bulundu"},
      {"tr", "notify.matchFound", "Eşleşme bulundu"},
      {"de", "notify.raidStarted", "Raid started"},
      {"TR", "notify.raidStarted", "Raid started"},  // language codes are case-sensitive
      {"ru", "notify.noSuchText", "notify.noSuchText"},
      {"ru", "native.notify.noSuchText", "notify.noSuchText"},
      {"en", "native.notify", "notify"},              // a group is not a text
      {"ru", "notify.raidStartedBody", "Карта: {{map}}."},
      {"en", "notify.updateReadyBody", "Version {{version}} is ready to install."},
      {"tr", "notify.weeklyGoalDone", "Haftalık hedef tamamlandı"},
      {"ru", "notify.achievementEarned", "Получено достижение"},
      {"en", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(translate_native(c.lang, c.key), c.text) << c.lang << " " << c.key;

  // The caller fills the placeholder and the sentence keeps its full stop.
  std::string body = translate_native("tr", "notify.matchFoundBody");
  // 7 is the length of "{{map}}". The filled text keeps the full stop that follows the
  // placeholder.
  body.replace(body.find("{{map}}"), 7, "Gümrük");
  EXPECT_EQ(body, "Harita: Gümrük.");
}

TEST(TranslateNative, DocumentsCarryMapNamesAndTheSameKeys) {
  for (const char* lang : {"en", "tr", "ru"}) {
    const nlohmann::json* doc = locale_document(lang);
    ASSERT_NE(doc, nullptr);
    // All three languages carry the same number of map names and of notify and discord texts. A
    // language without a document gives nullptr.
    EXPECT_EQ((*doc)["maps"].size(), 13u) << lang;
    EXPECT_EQ((*doc)["native"]["notify"].size(), 8u) << lang;
    EXPECT_EQ((*doc)["native"]["discord"].size(), 8u) << lang;
  }
  EXPECT_EQ((*locale_document("en"))["maps"]["streets"], "Streets of Velgan");
  EXPECT_EQ((*locale_document("ru"))["maps"]["streets"], "Улицы Вельгана");
  EXPECT_EQ(locale_document("de"), nullptr);
}

// show records every notification under the mutex and returns the result fixed at construction, so
// one instance can stand for a notifier that works and another for one that fails.
class RecordingNotifier : public Notifier {
 public:
  explicit RecordingNotifier(bool ok) : ok_(ok) {}
  bool notify(const std::string&, const std::string&) override { return false; }
  bool show(const Notification& n) override {
    std::lock_guard lk(mu);
    shown.push_back(n);
    return ok_;
  }
  std::mutex mu;
  std::vector<Notification> shown;

 private:
  bool ok_;
};

TEST(DesktopNotification, PassesTitleBodyAndSoundAndLogsAFailure) {
  // The log is reset and opened in a temporary folder so that its warnings can be read back. It is
  // reset again at the end so later tests start clean.
  detail::reset_log_for_tests();
  test::TempDir dir;
  open_log(dir.path());
  AppHandle app;
  auto good = std::make_shared<RecordingNotifier>(true);
  app.set_notifier(good);
  show_desktop_notification(app, "Eşleşme bulundu", std::string("Harita: Gümrük."), true);
  show_desktop_notification(app, "Raid başladı", std::nullopt, false);
  ASSERT_EQ(good->shown.size(), 2u);
  EXPECT_EQ(good->shown[0].title, "Eşleşme bulundu");
  EXPECT_EQ(good->shown[0].body, std::optional<std::string>("Harita: Gümrük."));
  EXPECT_TRUE(good->shown[0].sound);
  EXPECT_FALSE(good->shown[1].body);
  EXPECT_FALSE(good->shown[1].sound);
  // Successful shows write nothing to the log.
  EXPECT_EQ(test::read_file(dir / kLogFileName), "");

  app.set_notifier(std::make_shared<RecordingNotifier>(false));
  show_desktop_notification(app, "x", std::nullopt, false);
  AppHandle without;
  show_desktop_notification(without, "y", std::nullopt, false);
  std::string log = test::read_file(dir / kLogFileName);
  size_t count = 0;
  // Counts matches of the warning line. p moves one past each match, so every match is counted
  // once.
  for (size_t p = 0; (p = log.find(" WARN uyarı: masaüstü bildirimi gösterilemedi\n", p)) != std::string::npos; ++p)
    ++count;
  // The failing notifier and the app without any notifier each add exactly one warning.
  EXPECT_EQ(count, 2u);
  detail::reset_log_for_tests();
}

}  // namespace
}  // namespace va
