/*
 * Tests which command lines count as a deep link: exactly one argument after the program name,
 * using a configured scheme matched without regard to case, not bare, and with no line break or
 * space. It then checks that DeepLinks keeps the link the program started with and passes links
 * from later launches to listeners as a JSON array until they are unlistened.
 */
#include "lib/deep_link.hpp"

#include <gtest/gtest.h>

namespace va {
namespace {

TEST(DeepLinks, OnlyExactlyOneUrlOfAConfiguredSchemeIsALink) {
  const std::vector<std::string> schemes = {"zeduziravar"};
  struct Case {
    std::vector<std::string> args;
    bool link;
  };
  const Case cases[] = {
      {{"velgan-atlas", "zeduziravar://auth/callback?state=x&code=y"}, true},
      {{"velgan-atlas", "ZeduziRavar://auth/callback?error=denied"}, true},
      {{"velgan-atlas"}, false},
      {{"velgan-atlas", "zeduziravar://a", "zeduziravar://b"}, false},
      {{"velgan-atlas", "--flag", "zeduziravar://auth/callback"}, false},
      {{"velgan-atlas", "https://example.invalid/"}, false},
      {{"velgan-atlas", "zeduziravarx://auth"}, false},
      {{"velgan-atlas", "zeduziravar:"}, false},
      {{"velgan-atlas", "/home/user/zeduziravar://x"}, false},
      {{"velgan-atlas", "zeduziravar://auth/callback?state=x\ncode=y"}, false},
      {{"velgan-atlas", "zeduziravar://auth/call back"}, false},
  };
  for (const auto& c : cases) {
    // The failure message prints the first argument after the program name, or nothing when there
    // is none.
    EXPECT_EQ(deep_link_from_args(c.args, schemes).has_value(), c.link) << (c.args.size() > 1 ? c.args[1] : "");
  }
}

TEST(DeepLinks, ListenersHearSecondLaunchLinksAndStartLinksAreKept) {
  DeepLinks links({"zeduziravar"});
  links.set_started_with({"velgan-atlas", "zeduziravar://auth/callback?state=s&code=c"});
  EXPECT_EQ(links.started_with(), std::vector<std::string>{"zeduziravar://auth/callback?state=s&code=c"});
  std::vector<nlohmann::json> heard;
  int id = links.listen([&](const nlohmann::json& urls) { heard.push_back(urls); });
  // Without a link the call returns false and no listener is called.
  EXPECT_FALSE(links.handle_args({"velgan-atlas"}));
  EXPECT_TRUE(links.handle_args({"velgan-atlas", "zeduziravar://auth/callback?state=x&code=y"}));
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0], nlohmann::json::array({"zeduziravar://auth/callback?state=x&code=y"}));
  links.unlisten(id);
  // The link is still recognized after unlisten, but no listener hears it any more.
  EXPECT_TRUE(links.handle_args({"velgan-atlas", "zeduziravar://again"}));
  EXPECT_EQ(heard.size(), 1u);
}

}  // namespace
}  // namespace va
