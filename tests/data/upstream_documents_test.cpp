// Which community documents make up a dataset, and the validators text kept in a dataset's etag.
#include <gtest/gtest.h>

#include "data/upstream.hpp"

namespace va {
namespace {

TEST(UpstreamDocuments, PathsPerDataset) {
  using V = std::vector<std::string>;
  EXPECT_EQ(upstream_documents(DatasetId::prices(GameMode::Pve)), (V{"pve/items", "pve/traders", "pve/traders_en"}));
  EXPECT_EQ(upstream_documents(DatasetId::hideout(Language::Ru)), (V{"regular/hideout", "regular/hideout_ru"}));
  EXPECT_EQ(upstream_documents(DatasetId::items(Language::Tr)), (V{"regular/items", "regular/items_tr"}));
  EXPECT_EQ(upstream_documents(DatasetId::tasks(Language::Tr, GameMode::Pve)),
            (V{"pve/tasks", "pve/tasks_tr", "pve/traders", "pve/traders_tr", "pve/maps", "pve/maps_tr"}));
}

TEST(UpstreamDocuments, ValidatorsText) {
  EXPECT_EQ(encode_validators({}), "json:{}");
  ValidatorMap m;
  m["b"] = Validator{"x", std::nullopt};
  m["a"] = Validator{std::nullopt, "y"};
  m["regular/items"] = Validator{"\"e\\1\"", "Wed, 21 Oct 2015 07:28:00 GMT"};
  const std::string text = encode_validators(m);
  EXPECT_EQ(text, R"(json:{"a":{"last_modified":"y"},"b":{"etag":"x"},"regular/items":{"etag":"\"e\\1\"","last_modified":"Wed, 21 Oct 2015 07:28:00 GMT"}})");
  EXPECT_EQ(decode_validators(text), m);

  for (const char* none : {"json:", "json:{not json", "json:[]", "json:{\"a\":5}", "json", "0123abcd"}) {
    EXPECT_FALSE(decode_validators(std::string(none))) << none;
  }
  EXPECT_FALSE(decode_validators(std::nullopt));
}

TEST(UpstreamDocuments, ValidatorsWithLineBreaksAreNotSentBack) {
  // A cache row edited to carry a header of its own: that condition is dropped, the rest kept.
  auto m = decode_validators(std::string(R"(json:{"a":{"etag":"x\r\nX-Evil: 1","last_modified":"y"}})"));
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->at("a").etag);
  EXPECT_EQ(m->at("a").last_modified, "y");
}

}  // namespace
}  // namespace va
