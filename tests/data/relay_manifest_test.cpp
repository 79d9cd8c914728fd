// The data server's manifest reader, object addresses, entry times and the object check.
#include <gtest/gtest.h>

#include "data/relay.hpp"

namespace va {
namespace {

// Cases with an empty code must parse; every other case must fail with exactly that code. HTML
// after whitespace is told apart from invalid JSON, a byte-order mark is not skipped, an unknown
// version has its own code, and duplicate keys fail at the top level and inside an entry, while a
// bare array and unknown nested members are accepted.
TEST(RelayManifest, ReaderOutcomes) {
  struct Case {
    const char* text;
    const char* code;  // empty: readable
  };
  const Case cases[] = {
      {" \t\r\n<html>", "html_response"},
      {"\xEF\xBB\xBF{\"schema_version\":1}", "manifest_invalid"},
      {R"({"schema_version":2,"datasets":{}})", "manifest_version"},
      {R"({"schema_version":1})", ""},
      {R"([1])", ""},
      {R"({"datasets":{}})", "manifest_invalid"},
      {R"({"schema_version":"1"})", "manifest_invalid"},
      {R"({"schema_version":-1})", "manifest_invalid"},
      {R"({"schema_version":4294967296})", "manifest_invalid"},
      {R"({"schema_version":1,"schema_version":1})", "manifest_invalid"},
      {R"({"schema_version":1} x)", "manifest_invalid"},
      {R"({"schema_version":1,"datasets":{"items.en":{"path":"p","fetched_at":"t"}}})", "manifest_invalid"},
      {R"({"schema_version":1,"datasets":{"items.en":{"path":"p","sha256":"a","sha256":"b","fetched_at":"t"}}})",
       "manifest_invalid"},
      {R"({"schema_version":1,"datasets":{"items.en":{"path":"p","sha256":"a","fetched_at":"t","x":{"y":[1]}}}})", ""},
      {"", "manifest_invalid"},
  };
  for (const auto& c : cases) {
    auto m = parse_relay_manifest(c.text);
    // The code is empty when its first character is the terminator.
    if (*c.code == '\0') {
      EXPECT_TRUE(m.has_value()) << c.text;
    } else {
      // ASSERT rather than EXPECT, so error() is never read from a value.
      ASSERT_FALSE(m.has_value()) << c.text;
      EXPECT_EQ(m.error(), c.code) << c.text;
    }
  }
}

// Unlike a repeated schema_version, a repeated dataset key is allowed and the later entry wins;
// the array form lists path, sha256 and fetched_at in that order, while object members may come in
// any order.
TEST(RelayManifest, EntriesKeepTheLastOfARepeatedKeyAndAcceptTheArrayForm) {
  auto m = parse_relay_manifest(R"({"schema_version":1,"datasets":{
      "items.en":{"path":"a","sha256":"1","fetched_at":"t1"},
      "items.en":["b","2","t2"],
      "prices.pve":{"fetched_at":"t3","sha256":"3","path":"c"}}})");
  ASSERT_TRUE(m);
  ASSERT_EQ(m->datasets.size(), 2u);
  EXPECT_EQ(m->datasets.at("items.en"), (ManifestEntry{"b", "2", "t2"}));
  EXPECT_EQ(m->datasets.at("prices.pve").path, "c");
}

TEST(RelayManifest, ManifestKeysPutTheModeBeforeTheLanguage) {
  EXPECT_EQ(manifest_key(DatasetId::tasks(Language::En, GameMode::Regular)), "tasks.regular.en");
  EXPECT_EQ(manifest_key(DatasetId::prices(GameMode::Pve)), "prices.pve");
  EXPECT_EQ(manifest_key(DatasetId::hideout(Language::Ru)), "hideout.ru");
  EXPECT_EQ(manifest_key(DatasetId::items(Language::Tr)), "items.tr");
}

// However the base's trailing v1 is written, one v1 segment is stripped and the object path
// appended to what remains; a base ending v1/v1/ keeps its first v1. Paths are refused when they
// name another key, use capitals or too few hex digits, have another suffix, an extra segment, a
// query, dot-dot parts or their own host.
TEST(RelayManifest, ObjectAddressesStayUnderTheServersBase) {
  const std::string key = "tasks.regular.en";
  const std::string good = "v1/tasks.regular.en/0123456789abcdef.json.gz";
  for (const char* base : {"https://relay.test/v1/", "https://relay.test/v1", "https://relay.test/v1//",
                           "https://relay.test/"}) {
    EXPECT_EQ(relay_object_url(base, key, good), "https://relay.test/" + good) << base;
  }
  EXPECT_EQ(relay_object_url("https://relay.test/v1/v1/", key, good), "https://relay.test/v1/" + good);
  for (const char* bad : {"v1/tasks.pve.en/0123456789abcdef.json.gz", "v1/tasks.regular.en/0123456789ABCDEF.json.gz",
                          "v1/tasks.regular.en/0123456789abcde.json.gz", "v1/tasks.regular.en/0123456789abcdef.json",
                          "v1/tasks.regular.en/x/0123456789abcdef.json.gz",
                          "v1/tasks.regular.en/0123456789abcdef.json.gz?x", "v1/tasks.regular.en/../../etc.json.gz",
                          "https://elsewhere.test/v1/tasks.regular.en/0123456789abcdef.json.gz"}) {
    EXPECT_FALSE(relay_object_url("https://relay.test/v1/", key, bad)) << bad;
  }
}

// Entry times are trimmed, accept a lower-case t and an offset, and drop digits past milliseconds,
// so .1234 gives 123; instants before the epoch are refused. For relay_behind an equal time is not
// behind while one millisecond less is.
TEST(RelayManifest, EntryTimes) {
  EXPECT_EQ(manifest_entry_time("  2024-05-01T10:00:00.1234Z "), 1714557600123u);
  EXPECT_EQ(manifest_entry_time("2024-05-01t12:00:00+02:00"), 1714557600000u);
  EXPECT_FALSE(manifest_entry_time("1969-12-31T23:59:59Z"));
  EXPECT_FALSE(manifest_entry_time("2024-05-01"));
  EXPECT_FALSE(relay_behind(1000, 1000));
  EXPECT_TRUE(relay_behind(999, 1000));
}

// A listed digest passes only on an exact match: a trailing space, an empty string or the digest
// of empty input each give checksum_mismatch, and the body is handed back either way. An empty
// body with an empty listing still fails, and a matching digest over non-JSON text gives
// invalid_json.
TEST(RelayManifest, ObjectCheck) {
  const std::string body = R"({"data":{"items":[{"id":"a","width":1,"height":1,"types":[]}]},"errors":null})";
  const std::string digest = sha256_hex(body);
  auto ok = verify_relay_blocking(body, digest, DatasetKind::Items);
  ASSERT_TRUE(ok.result);
  EXPECT_EQ(ok.body, body);
  // Every other listed digest is a mismatch; an empty one never skips the check.
  for (const std::string& listed : {digest + " ", std::string(), sha256_hex("")}) {
    auto mismatch = verify_relay_blocking(body, listed, DatasetKind::Items);
    ASSERT_FALSE(mismatch.result) << "'" << listed << "'";
    EXPECT_EQ(mismatch.result.error(), "checksum_mismatch") << "'" << listed << "'";
    EXPECT_EQ(mismatch.body, body);
  }
  auto empty_listed = verify_relay_blocking("", "", DatasetKind::Items);
  ASSERT_FALSE(empty_listed.result);
  EXPECT_EQ(empty_listed.result.error(), "checksum_mismatch");
  auto not_json = verify_relay_blocking("not json", sha256_hex("not json"), DatasetKind::Items);
  EXPECT_EQ(not_json.result.error(), "invalid_json");
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace va
