// The account export: the path rule, the backend's document checked and written pretty-printed
// with its keys in byte order through the atomic write, and the failures that leave an old file
// untouched.
#include <gtest/gtest.h>

#include <unistd.h>

#include "account/account_fixture.hpp"
#include "settings/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace va::account {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Drives the account_export command through the AccountWorld fixture and checks the order of its
// checks, the file it writes and what it leaves behind on failure. Each test starts the world, may
// sign in, scripts the backend's answer at kExport, calls the command with a path argument, then
// looks at the error code, the file on disk, the published account events and the captured log.
// account_lines narrows the captured log to the lines carrying the phrase shared by the export's
// log lines, so a test can demand exactly one success line, or a success line followed by a
// warning.
const std::string kExport = "/functions/v1/account-export";

// Keeps only the captured lines containing the export's shared phrase, in capture order; a capture
// with no such line gives an empty vector.
std::vector<std::string> account_lines(const test::LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& l : log.lines()) {
    if (l.find("hesap verisi") != std::string::npos) out.push_back(l);
  }
  return out;
}

TEST(AccountExport, PathIsCheckedFirstThenTheSession) {
  test::acct::AccountWorld w;
  w.start();
  size_t events = w.account_events().size();
  // The world is signed out here, so getting invalid_path for every entry, rather than signed_out,
  // shows the path is judged before the session: wrong extension, relative path, empty path, a
  // name that is only the extension, and a parent reference.
  for (const char* path : {"/tmp/out.txt", "out.json", "", "/tmp/.json", "/tmp/.."}) {
    auto r = w.call("account_export", {{"path", path}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "invalid_path") << path;
  }
  EXPECT_EQ(w.account_events().size(), events) << "a refused path publishes nothing";
  test::TempDir dir;
  // An upper-case extension passes the path rule, so this call gets as far as the session check
  // and stops there, with no request sent and no file created.
  auto r = w.call("account_export", {{"path", (dir / "out.JSON").string()}});
  EXPECT_EQ(r.error(), "signed_out");
  EXPECT_FALSE(fs::exists(dir / "out.JSON"));
  EXPECT_EQ(w.backend.count(kExport), 0u);
}

TEST(AccountExport, WritesTheDocumentPrettyInKeyOrder) {
  test::LogCapture log;
  test::acct::AccountWorld w;
  w.start();
  w.sign_in();
  test::TempDir dir;
  auto path = dir / "velgan-atlas-account-2026-01-01.json";
  // The keys arrive unsorted and nested, so the expected text below shows keys sorted by byte at
  // every level, two-space indentation and non-ASCII text kept as UTF-8 rather than escaped.
  w.backend.script(kExport, 200, R"({"schema_version":1,"profile":{"name":"Åsa Çelik","b":[1,{}]},"events":[]})");
  auto r = w.call("account_export", {{"path", path.string()}});
  ASSERT_TRUE(r) << r.error();
  // A successful export answers with JSON null, not with the document.
  EXPECT_EQ(r->dump(), "null");
  EXPECT_EQ(test::read_file(path),
            "{\n  \"events\": [],\n  \"profile\": {\n    \"b\": [\n      1,\n      {}\n    ],\n"
            "    \"name\": \"Åsa Çelik\"\n  },\n  \"schema_version\": 1\n}");
  EXPECT_EQ(account_lines(log), (std::vector<std::string>{"INFO hesap: hesap verisi dışa aktarıldı"}));
  // The temporary sibling, named as the target plus .tmp, must not survive a successful write.
  EXPECT_FALSE(fs::exists(dir / "velgan-atlas-account-2026-01-01.json.tmp"));
  // The stand-in's own document, written over the first file.
  ASSERT_TRUE(w.call("account_export", {{"path", path.string()}}));
  // The second document differs from the first, so finding its user e-mail shows the existing file
  // was replaced rather than kept.
  EXPECT_EQ(json::parse(test::read_file(path))["user"]["email"], "a@b.c");
  // Nothing of the document reaches the log.
  for (const auto& l : log.lines()) EXPECT_EQ(l.find("Åsa"), std::string::npos) << l;
}

TEST(AccountExport, RefusedDocumentsWriteNothing) {
  test::LogCapture log;
  test::acct::AccountWorld w;
  w.start();
  w.sign_in();
  test::TempDir dir;
  auto path = dir / "out.json";
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  // Rows in order: a schema version other than 1, the version as a string, the version as a float
  // (1.0 is refused although it equals 1), a top-level array, 200 levels of nesting, a 429 with no
  // body, and a 403 whose error code is passed through as the result.
  const Case cases[] = {
      {200, R"({"schema_version":2})", "invalid_response"},
      {200, R"({"schema_version":"1"})", "invalid_response"},
      {200, R"({"schema_version":1.0})", "invalid_response"},
      {200, R"([{"schema_version":1}])", "invalid_response"},
      {200, R"({"schema_version":1,"deep":)" + std::string(200, '[') + std::string(200, ']') + "}", "invalid_response"},
      {429, "", "rate_limited"},
      {403, R"({"error":{"code":"export_disabled"}})", "export_disabled"},
  };
  for (const auto& c : cases) {
    w.backend.script(kExport, c.status, c.body);
    size_t events = w.account_events().size();
    auto r = w.call("account_export", {{"path", path.string()}});
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error(), c.error) << c.body;
    EXPECT_FALSE(fs::exists(path)) << c.body;
    // This only requires the event count not to shrink; a refused document may still publish a
    // status event.
    EXPECT_GE(w.account_events().size(), events);
  }
  // No refusal logs the export's phrase, because the backend's document is checked before the
  // success line is written.
  EXPECT_TRUE(account_lines(log).empty());
}

TEST(AccountExport, UnwritableTargetKeepsTheOldFile) {
  test::LogCapture log;
  test::acct::AccountWorld w;
  w.start();
  w.sign_in();
  test::TempDir dir;
  fs::path folder = dir / "locked";
  fs::create_directories(folder);
  test::write_file(folder / "out.json", "old");
  // Folder permissions do not bind the superuser, so there a folder in the temporary file's place
  // makes the write fail instead.
  const bool root = ::geteuid() == 0;
  // As superuser, a directory occupying the .tmp name stops the temporary file from being created;
  // as anyone else, the folder loses its write permission.
  if (root) fs::create_directories(folder / "out.json.tmp" / "inside");
  else fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  auto r = w.call("account_export", {{"path", (folder / "out.json").string()}});
  // Write permission comes back before any assertion can abort the test, so the temporary
  // directory can still be removed afterwards.
  if (!root) fs::permissions(folder, fs::perms::owner_all);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "write_failed");
  EXPECT_EQ(test::read_file(folder / "out.json"), "old");
  // The success line comes first because fetching and checking the document succeeded; only the
  // write afterwards failed and added the warning.
  EXPECT_EQ(account_lines(log), (std::vector<std::string>{"INFO hesap: hesap verisi dışa aktarıldı",
                                                          "WARN hesap: hesap verisi dosyaya yazılamadı"}));
}

}  // namespace
}  // namespace va::account
