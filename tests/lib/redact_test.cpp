#include "lib/redact.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace va {
namespace {

struct Case {
  const char* in;
  const char* out;
};

const Case kCases[] = {
    {"", ""},
    {"2024-01-02 12:34:56.789Z INFO text", "2024-01-02 12:34:56.789Z INFO text"},
    {"C:\\Users\\someone\\AppData\\Local\\x.log", "<yol>"},
    {"C:\\Kullanıcılar\\someone\\x", "<yol>"},
    {"E:/Users/someone/file.txt", "<yol>"},
    {"path C:\\Users\\some one\\Documents\\a b.txt end", "path <yol> b.txt end"},
    {"/home/someone/.config/app", "/home/<kullanıcı>/.config/app"},
    {"x=/home/someone y", "x=/home/<kullanıcı> y"},
    {"see /Users/someone/Library/x", "see <yol>"},
    {"D:\\Games\\logs\\app.log", "<yol>"},
    {"\\\\server\\share\\file.txt", "<yol>"},
    {"..\\relative\\path", "<yol>"},
    {"users/abc", "<yol>"},
    {"userss/abc", "userss/abc"},
    {"myusers/abc", "myusers/abc"},
    {"host DESKTOP-AB12CD3 up", "host <bilgisayar> up"},
    {"id 123e4567-e89b-12d3-a456-426614174000 end", "id <kimlik> end"},
    {"oid 0123456789abcdef01234567", "oid <kimlik>"},
    {"192.168.1.20", "<ip>"},
    {"fe80::1", "<ip>"},
    {"2001:db8:0:0:0:0:2:1", "<ip>"},
    {"at 12:34:56 ok", "at 12:34:56 ok"},
    {"12:34:56:78", "<ip>"},
    {"n 1234567 m", "n <sayı> m"},
    {"n 123456 m", "n 123456 m"},
    {"Authorization: bearer abc.def", "Authorization: <token>"},
    {"t=eyJhbGciOi.eyJzdWIiOi.sig-part ok", "t=<token> ok"},
    {"get https://user:pw@example.com/x?y=1 done", "get <adres> done"},
    {"mail someone.else@example.co.uk now", "mail <e-posta> now"},
    {"file:///tmp/a b", "<adres> b"},
    {"a /home/one and /home/two", "a /home/<kullanıcı> and /home/<kullanıcı>"},
};

// Seven digits or a shortened IPv6 address glued in front of a word hide that word's boundary from
// the rules that look for it until the digits or the address have become a tag; each further
// "ab::cdee" link hides the next one. One call must still take them all.
const Case kGlued[] = {
    {"1234567DESKTOP-ABCD", "<sayı><bilgisayar>"},
    {"1234567Bearer abc.def", "<sayı><token>"},
    {"build 20261217https://relay.example/v1/items?key=s3cr3t", "build <sayı><adres>"},
    {"1234567ab::cdeeDESKTOP-ABCD", "<sayı><ip><bilgisayar>"},
    {"1234567ab::cdeeab::cdeeab::cdeeab::cdeeDESKTOP-ABCD", "<sayı><ip><ip><ip><ip><bilgisayar>"},
    {"ab::cdeeab::cdeeab::cdee1234567", "<ip><ip><ip><sayı>"},
    {"x 1234567eyJhbGciOi.eyJzdWIiOi.sig up", "x <sayı><token> up"},
    // The tags side by side, each behind another, match no rule.
    {"<token><adres><e-posta><yol> /home/<kullanıcı><bilgisayar><kimlik><ip><sayı>",
     "<token><adres><e-posta><yol> /home/<kullanıcı><bilgisayar><kimlik><ip><sayı>"},
};

TEST(Redact, Rules) {
  for (const auto& c : kCases) EXPECT_EQ(redact_text(c.in), c.out) << c.in;
}

TEST(Redact, OneCallTakesWhatAWordGluedToDigitsOrAnAddressHid) {
  for (const auto& c : kGlued) EXPECT_EQ(redact_text(c.in), c.out) << c.in;
}

// A report is redacted when it is built and again before it is sent; the second call must find
// nothing left to change, its own tags included.
TEST(Redact, ASecondCallChangesNothing) {
  auto check = [](const Case& c) {
    const std::string once = redact(c.in);
    EXPECT_EQ(redact(once), once) << c.in;
  };
  for (const auto& c : kCases) check(c);
  for (const auto& c : kGlued) check(c);
}

TEST(Redact, LongTextsAreRedactedWhole) {
  std::string word(200000, 'x');
  std::string text = word + " C:\\Users\\me\\a.txt " + word + "\\tail 12345678";
  EXPECT_EQ(redact_text(text), word + " <yol> <yol> <sayı>");
}

TEST(Redact, ManyThreadsAtOnce) {
  std::vector<std::thread> ts;
  std::vector<std::string> out(8);
  for (int i = 0; i < 8; ++i) ts.emplace_back([&out, i] { out[i] = redact_text("from 10.0.0.1 as /home/me"); });
  for (auto& t : ts) t.join();
  for (const auto& o : out) EXPECT_EQ(o, "from <ip> as /home/<kullanıcı>");
}

}  // namespace
}  // namespace va
