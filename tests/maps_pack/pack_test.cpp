// Map packs on disk: the manifest rules as one table, minisign signatures made by the minisign
// command, the pointer file, the check of an installed folder and the start-up choice.
#include "maps_pack/pack.hpp"

#include <gtest/gtest.h>

#include "maps_pack/minisign.hpp"
#include "maps_pack/pack_fixture.hpp"
#include "settings/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace va::maps_pack {
namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

// Sixty-four lowercase hex digits, the shape a manifest hash must have; parsing never compares it
// with any data.
const std::string kSha(64, 'a');

ojson entry(uint64_t bytes = 1, std::string sha = kSha) { return {{"sha256", sha}, {"bytes", bytes}}; }

// A manifest with index.json and the given extra members of `files`; `patch` replaces top-level
// members.
std::string manifest_with(ojson files = ojson::object(), ojson patch = ojson::object()) {
  // The patch loop erases a member whose patch value is null, which is how MissingMember drops
  // maps_time. A patch value that is not null overwrites the member.
  ojson m = {{"format", 1}, {"version", "1.2.0"}, {"maps_time", 1800000000}, {"min_app", "1.0.0"}};
  ojson f = {{"index.json", entry()}};
  // An extra entry named index.json would overwrite the default one.
  for (auto it = files.begin(); it != files.end(); ++it) f[it.key()] = it.value();
  m["files"] = f;
  for (auto it = patch.begin(); it != patch.end(); ++it) {
    if (it.value().is_null()) m.erase(it.key());
    else m[it.key()] = it.value();
  }
  return m.dump();
}

struct ManifestCase {
  const char* name;
  std::string text;
  // Compared with the error string that parse_pack_manifest returns.
  const char* code;  // null: accepted
};

// The lambda at the end of the instantiation turns each case's name into the test name, so names
// must be unique identifiers.
class PackManifest : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(PackManifest, FollowsTheRules) {
  // Every case is parsed as if the running app were version 1.1.2.
  auto got = parse_pack_manifest(GetParam().text, "1.1.2");
  if (GetParam().code) {
    ASSERT_FALSE(got) << GetParam().text;
    EXPECT_EQ(got.error(), GetParam().code);
  } else {
    EXPECT_TRUE(got) << got.error();
  }
}

// Loops until n entries exist, with paths m0/map.json, m1/map.json and so on. Added to index.json,
// 255 entries make 256 files, which is accepted, and 256 entries make 257, which is rejected.
ojson many_files(size_t n) {
  ojson f = ojson::object();
  for (size_t i = 0; f.size() < n; ++i) f["m" + std::to_string(i) + "/map.json"] = entry();
  return f;
}

// Format is checked before the version. min_app 1.2.0 above 1.1.2 gives app_too_old, while an
// empty or non-version min_app passes. index.json is required. Other paths are id/name: a
// lowercase id under 41 bytes whose hyphens only join parts, and a known file name. A hash must be
// 64 lowercase hex digits. One file of 33554432 bytes passes and one byte more fails. Four files
// at that size pass, and one more byte over the total fails. Two UINT64_MAX sizes must not wrap
// the sum.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackManifest,
    ::testing::Values(
        ManifestCase{"Minimal", manifest_with(), nullptr},
        ManifestCase{"FormatTestedFirst", manifest_with({}, {{"format", 2}, {"version", ".."}}), "format_unsupported"},
        ManifestCase{"DotsOnlyVersion", manifest_with({}, {{"version", ".."}}), "manifest_invalid"},
        ManifestCase{"VersionWithSlash", manifest_with({}, {{"version", "a/b"}}), "manifest_invalid"},
        ManifestCase{"VersionTooLong", manifest_with({}, {{"version", std::string(65, 'v')}}), "manifest_invalid"},
        ManifestCase{"NewerApp", manifest_with({}, {{"min_app", "1.2.0"}}), "app_too_old"},
        ManifestCase{"EmptyMinApp", manifest_with({}, {{"min_app", ""}}), nullptr},
        ManifestCase{"MinAppNoVersion", manifest_with({}, {{"min_app", "yeni"}}), nullptr},
        ManifestCase{"NoIndex", ojson({{"format", 1}, {"version", "1"}, {"maps_time", 1}, {"min_app", ""},
                                       {"files", {{"ATTRIBUTION.md", entry()}}}}).dump(),
                     "manifest_invalid"},
        ManifestCase{"TwoHundredFiftySixFiles", manifest_with(many_files(255)), nullptr},
        ManifestCase{"TwoHundredFiftySevenFiles", manifest_with(many_files(256)), "manifest_invalid"},
        ManifestCase{"ThreeSegmentIdPve", manifest_with({{"ground-zero-21/markers.pve.json", entry()}}), nullptr},
        ManifestCase{"UpperCaseId", manifest_with({{"Ab/map.json", entry()}}), "manifest_invalid"},
        ManifestCase{"DoubleHyphenId", manifest_with({{"a--b/map.json", entry()}}), "manifest_invalid"},
        ManifestCase{"LeadingHyphenId", manifest_with({{"-a/map.json", entry()}}), "manifest_invalid"},
        ManifestCase{"TrailingHyphenId", manifest_with({{"a-/map.json", entry()}}), "manifest_invalid"},
        ManifestCase{"EmptyId", manifest_with({{"/map.json", entry()}}), "manifest_invalid"},
        ManifestCase{"SecondSlash", manifest_with({{"a/b/map.json", entry()}}), "manifest_invalid"},
        ManifestCase{"OtherFileName", manifest_with({{"a/notes.txt", entry()}}), "manifest_invalid"},
        ManifestCase{"ParentFolder", manifest_with({{"../x", entry()}}), "manifest_invalid"},
        ManifestCase{"IdOfFortyOneBytes", manifest_with({{std::string(41, 'a') + "/map.json", entry()}}),
                     "manifest_invalid"},
        ManifestCase{"UpperCaseSha", manifest_with({{"a/map.json", entry(1, std::string(64, 'A'))}}),
                     "manifest_invalid"},
        ManifestCase{"ShortSha", manifest_with({{"a/map.json", entry(1, std::string(63, 'a'))}}),
                     "manifest_invalid"},
        ManifestCase{"LargestFile", manifest_with({{"a/map.svg", entry(33554432)}}), nullptr},
        ManifestCase{"FileOneByteTooLarge", manifest_with({{"a/map.svg", entry(33554433)}}), "manifest_invalid"},
        ManifestCase{"FourLargestFiles",
                     ojson({{"format", 1}, {"version", "1"}, {"maps_time", 1}, {"min_app", ""},
                            {"files",
                             {{"index.json", entry(33554432)}, {"a/map.svg", entry(33554432)},
                              {"b/map.svg", entry(33554432)}, {"c/map.svg", entry(33554432)}}}})
                         .dump(),
                     nullptr},
        ManifestCase{"FifthFileOverTheSum",
                     ojson({{"format", 1}, {"version", "1"}, {"maps_time", 1}, {"min_app", ""},
                            {"files",
                             {{"index.json", entry(33554432)}, {"a/map.svg", entry(33554432)},
                              {"b/map.svg", entry(33554432)}, {"c/map.svg", entry(33554432)},
                              {"d/map.svg", entry(1)}}}})
                         .dump(),
                     "manifest_invalid"},
        ManifestCase{"HugeSizesSaturate",
                     manifest_with({{"a/map.svg", entry(UINT64_MAX)}, {"b/map.svg", entry(UINT64_MAX)}}),
                     "manifest_invalid"},
        ManifestCase{"MissingMember", manifest_with({}, {{"maps_time", nullptr}}), "manifest_invalid"},
        ManifestCase{"FormatAsText", manifest_with({}, {{"format", "1"}}), "manifest_invalid"},
        ManifestCase{"FormatBeyondThirtyTwoBits", manifest_with({}, {{"format", 4294967297ull}}), "manifest_invalid"},
        ManifestCase{"NegativeMapsTime", manifest_with({}, {{"maps_time", -1}}), "manifest_invalid"},
        ManifestCase{"FileEntryWithoutBytes", manifest_with({{"a/map.svg", {{"sha256", kSha}}}}), "manifest_invalid"},
        ManifestCase{"TrailingText", manifest_with() + " x", "manifest_invalid"},
        ManifestCase{"DuplicateMember", "{\"format\":1,\"format\":1," + manifest_with().substr(1), "manifest_invalid"},
        ManifestCase{"NotAnObject", "[]", "manifest_invalid"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Minisign, KeysSignaturesAndTheirFailures) {
  const auto& key = test::test_key();
  const std::string data = R"({"format":1})";
  // The second argument is the trusted comment, which verify_minisign_comment returns. Surrounding
  // spaces and a newline around the signature text are tolerated.
  const std::string good = key.sign(data, "version:1.2.0");
  EXPECT_TRUE(verify_minisign(data, good, key.public_key_text()));
  EXPECT_EQ(verify_minisign_comment(data, "  " + good + "\n", key.public_key_text()).value_or(""), "version:1.2.0");
  // The legacy form signs the data itself.
  EXPECT_TRUE(verify_minisign(data, key.sign(data, "timestamp:1", true), key.public_key_text()));

  struct Case {
    std::string data, signature, key;
    const char* code;
  };
  // Changed data or a signature made with another key gives bad_signature. A signature text that
  // does not decode to a signature, or is not base64 at all, gives signature_invalid. An
  // undecodable key gives pubkey_invalid.
  const Case cases[] = {
      {data + " ", good, key.public_key_text(), "bad_signature"},
      {data, test::other_key().sign(data), key.public_key_text(), "bad_signature"},
      {data, "bm90IGEgc2lnbmF0dXJl", key.public_key_text(), "signature_invalid"},
      {data, "%%%", key.public_key_text(), "signature_invalid"},
      {data, good, "%%%", "pubkey_invalid"},
      // The key is checked first, whatever the signature.
      {data, "%%%", test::base64("untrusted comment: x\nRWQ=\n"), "pubkey_invalid"},
      {data, test::base64("\xff\xfe"), key.public_key_text(), "signature_invalid"},
  };
  for (const auto& c : cases) {
    auto r = verify_minisign(c.data, c.signature, c.key);
    ASSERT_FALSE(r) << c.code;
    EXPECT_EQ(r.error(), c.code);
  }
  // A changed trusted comment breaks the global signature.
  auto file = [&] {
    // The signature text is base64 of a whole signature file. The decoded bytes are never longer
    // than the text, so good.size() is enough room.
    std::string out(good.size(), '\0');
    size_t len = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), good.data(), good.size(), nullptr, &len,
                      nullptr, sodium_base64_VARIANT_ORIGINAL);
    out.resize(len);
    return out;
  }();
  auto at = file.find("version:1.2.0");
  ASSERT_NE(at, std::string::npos);
  // Thirteen is the length of "version:1.2.0". The replacement has the same length, so only the
  // content of the trusted comment changes.
  file.replace(at, 13, "version:9.9.9");
  EXPECT_EQ(verify_minisign(data, test::base64(file), key.public_key_text()).error(), "bad_signature");
}

TEST(PackPointer, NamesTheVersionWhenItFollowsTheRule) {
  test::TempDir dir;
  struct Case {
    std::string text;
    std::optional<std::string> name;
  };
  // Surrounding whitespace, including \r\n, is trimmed. Names of up to 64 bytes made of letters,
  // digits, dots, hyphens and underscores are kept. A name of 65 bytes, an empty one, "." or "..",
  // a slash, an inner space and bytes that are not valid UTF-8 all give no name.
  const Case cases[] = {{"1.2.0\r\n", "1.2.0"}, {" pack_2-b ", "pack_2-b"}, {std::string(64, 'a'), std::string(64, 'a')},
                        {std::string(65, 'a'), std::nullopt}, {"", std::nullopt}, {"a/b", std::nullopt},
                        {"..", std::nullopt}, {".", std::nullopt}, {"\xff", std::nullopt}, {"a b", std::nullopt}};
  for (const auto& c : cases) {
    test::PackFixture::write(dir.path() / "current", c.text);
    EXPECT_EQ(read_current_pack_name(dir.path()), c.name) << c.text;
  }
  // A missing pointer file, or a folder in its place, also gives no name.
  fs::remove(dir.path() / "current");
  EXPECT_EQ(read_current_pack_name(dir.path()), std::nullopt);
  fs::create_directories(dir.path() / "current");
  EXPECT_EQ(read_current_pack_name(dir.path()), std::nullopt);
}

TEST(InstalledPack, VerifiesEveryListedFileBySizeAndHash) {
  test::TempDir dir;
  test::PackFixture pack;
  const std::string key = test::test_key().public_key_text();
  auto folder = dir.path() / "v" / pack.version;
  pack.write_to(folder);
  // A file not listed in the manifest is ignored. The manifest lists four files, without the
  // manifest itself or its signature.
  test::PackFixture::write(folder / "extra.txt", "not listed");
  auto ok = verify_installed_pack(folder, key, "1.1.2");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->manifest.version, "2027.1");
  EXPECT_EQ(ok->manifest.files.size(), 4u);
  EXPECT_EQ(ok->folder, folder);

  // Each change is made on a fresh copy in its own temporary folder, so the cases cannot affect
  // one another.
  auto check = [&](auto change, const char* code) {
    test::TempDir other;
    auto f = other.path() / "p";
    pack.write_to(f);
    change(f);
    auto r = verify_installed_pack(f, key, "1.1.2");
    ASSERT_FALSE(r) << code;
    EXPECT_EQ(r.error(), code);
  };
  check([&](const fs::path& f) { test::PackFixture::write(f / "harbor/map.svg", pack.files.at("harbor/map.svg") + " "); },
        "hash_mismatch");
  // The same size with other bytes still fails, so content hashes are compared, not only sizes.
  check([&](const fs::path& f) {
    std::string same_size = pack.files.at("index.json");
    same_size[0] = '[';
    test::PackFixture::write(f / "index.json", same_size);
  },
        "hash_mismatch");
  // A deleted file, a folder in place of a file, an absent signature and a signature file that
  // cannot be read as text all report missing.
  check([](const fs::path& f) { fs::remove(f / "harbor/map.json"); }, "missing");
  check([](const fs::path& f) {
    fs::remove(f / "ATTRIBUTION.md");
    fs::create_directories(f / "ATTRIBUTION.md");
  },
        "missing");
  check([](const fs::path& f) { fs::remove(f / "manifest.json.sig"); }, "missing");
  check([](const fs::path& f) { test::PackFixture::write(f / "manifest.json.sig", "\xff\xfe"); }, "missing");
  check([&](const fs::path& f) { test::PackFixture::write(f / "manifest.json.sig", pack.signature(test::other_key())); },
        "bad_signature");
  // The manifest is validly signed but asks for app 2.0.0, so the manifest rules still apply after
  // the signature passes.
  check([&](const fs::path& f) {
    auto newer = pack;
    newer.min_app = "2.0.0";
    test::PackFixture::write(f / "manifest.json", newer.manifest());
    test::PackFixture::write(f / "manifest.json.sig", newer.signature());
  },
        "app_too_old");
  // A key text that cannot be decoded gives pubkey_invalid even for an intact folder.
  auto bad_key = verify_installed_pack(folder, "not a key", "1.1.2");
  EXPECT_EQ(bad_key.error(), "pubkey_invalid");
}

// The "current" pointer selects v/<name>, which is verified and used only if its maps_time is
// strictly greater than the time passed in. An equal time uses nothing and logs nothing, one
// second less uses the pack with one INFO line, and a broken pack logs one WARN line carrying its
// error code.
TEST(InstalledPack, StartUpUsesOnlyAVerifiedPackWithNewerMaps) {
  test::TempDir dir;
  const std::string key = test::test_key().public_key_text();
  test::PackFixture pack;
  pack.write_to(dir.path() / "v" / pack.version);
  test::PackFixture::write(dir.path() / "current", pack.version + "\n");
  {
    test::LogCapture log;
    EXPECT_FALSE(choose_installed_pack(dir.path(), key, "1.1.2", pack.maps_time));
    EXPECT_TRUE(log.lines().empty());
  }
  {
    test::LogCapture log;
    auto used = choose_installed_pack(dir.path(), key, "1.1.2", pack.maps_time - 1);
    ASSERT_TRUE(used);
    EXPECT_EQ(used->folder, dir.path() / "v" / pack.version);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"INFO harita paketi 2027.1 kullanılıyor"}));
  }
  {
    test::LogCapture log;
    fs::remove(dir.path() / "v" / pack.version / "index.json");
    EXPECT_FALSE(choose_installed_pack(dir.path(), key, "1.1.2", 0));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"WARN harita paketi kullanılmadı (missing); kurulumdaki haritalar açılıyor"}));
  }
  // With no packs folder at all, nothing is chosen.
  EXPECT_FALSE(choose_installed_pack(std::nullopt, key, "1.1.2", 0));
  // Surrounding spaces and a leading + are accepted. A value beyond 64 bits or a negative value
  // gives 0.
  EXPECT_EQ(parse_maps_time(" +1796407332 "), 1796407332u);
  EXPECT_EQ(parse_maps_time("18446744073709551616"), 0u);
  EXPECT_EQ(parse_maps_time("-5"), 0u);
  EXPECT_EQ(builtin_maps_time(), 1796407332u);
}

}  // namespace
}  // namespace va::maps_pack
