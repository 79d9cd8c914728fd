#include "lib/redact.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <vector>

#include "lib/panic.hpp"

namespace va {

namespace {

struct CodeFree {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};

// One compiled pattern, owned: the list of rules lives for the whole process and frees its
// patterns at exit, so a leak checker sees nothing left behind.
struct Rule {
  std::unique_ptr<pcre2_code, CodeFree> code;
  std::string replacement;
};

// The order matters where rules overlap: addresses go before e-mail addresses, Windows profile
// paths before other drive paths, and the /home/ user name before the generic "users" path rule.
const char* const kPatterns[][2] = {
    {R"(\beyJ[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]*)", "<token>"},
    {R"((?i)\bBearer\s+\S+)", "<token>"},
    {R"((?i)\b(?:https?|file)://\S+)", "<adres>"},
    {R"([A-Za-z0-9._%+-]{1,64}@[A-Za-z0-9-]{1,63}(?:\.[A-Za-z0-9-]{1,63}){1,8})", "<e-posta>"},
    {R"((?i)\b[a-z]:[\\/]+(?:users|kullanıcılar)[\\/]+[^\\/\r\n"'<>|]+(?:[\\/]\S*)?)", "<yol>"},
    {R"(((?:^|[\s"'(=])/(?:home|Users)/)[^/\s"'<>|]+)", "${1}<kullanıcı>"},
    {R"((?i)\b[a-z]:[\\/]\S*)", "<yol>"},
    {R"(\\\\\S+)", "<yol>"},
    {R"(\S*\\\S*)", "<yol>"},
    {R"((?i)\S*\b(?:users|kullanıcılar)[\\/]\S*)", "<yol>"},
    {R"((?i)\bDESKTOP-[A-Z0-9]{4,15}\b)", "<bilgisayar>"},
    {R"((?i)\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b)", "<kimlik>"},
    {R"((?i)\b(?:[0-9a-f]{1,4}:){3,7}[0-9a-f]{1,4}\b|\b(?:[0-9a-f]{1,4}:){1,7}:(?:[0-9a-f]{1,4}(?::[0-9a-f]{1,4}){0,6})?)",
     "<ip>"},
    {R"(\b(?:\d{1,3}\.){3}\d{1,3}\b)", "<ip>"},
    {R"(\b[0-9A-Fa-f]{24,}\b)", "<kimlik>"},
    {R"(\d{7,})", "<sayı>"},
};

const std::vector<Rule>& rules() {
  // A function-local static gives the one-time build: concurrent first callers wait for it.
  static const std::vector<Rule> list = [] {
    std::vector<Rule> out;
    for (const auto& p : kPatterns) {
      int err = 0;
      PCRE2_SIZE off = 0;
      // UCP gives Unicode meanings to \d, \s and \b; invalid UTF-8 in a text never stops a match.
      pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p[0]), PCRE2_ZERO_TERMINATED,
                                       PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &err, &off, nullptr);
      if (!code) VA_FATAL("sabit desen");
      // Compiled to machine code where the platform allows; matching falls back to the
      // interpreter by itself when it cannot.
      (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
      out.push_back(Rule{std::unique_ptr<pcre2_code, CodeFree>(code), p[1]});
    }
    return out;
  }();
  return list;
}

struct MatchData {
  pcre2_match_data* md;
  explicit MatchData(const pcre2_code* c) : md(pcre2_match_data_create_from_pattern(c, nullptr)) {}
  ~MatchData() { pcre2_match_data_free(md); }
};

// A machine-code match that runs out of its small stack is repeated by the interpreter, so a long
// text is never left unredacted.
int match(const Rule& rule, PCRE2_SPTR subject, size_t length, size_t start, pcre2_match_data* md) {
  int rc = pcre2_match(rule.code.get(), subject, length, start, 0, md, nullptr);
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
    rc = pcre2_match(rule.code.get(), subject, length, start, PCRE2_NO_JIT, md, nullptr);
  return rc;
}

// Replaces every match of one rule, scanning on after each match; "${1}" in the replacement is the
// first group. Returns false when nothing matched, leaving `text` untouched.
bool apply(const Rule& rule, std::string& text) {
  MatchData m(rule.code.get());
  if (!m.md) return false;
  auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  int rc = match(rule, subject, text.size(), 0, m.md);
  if (rc < 0) return false;

  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  size_t start = 0;
  while (rc >= 0) {
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(m.md);
    size_t ms = ov[0], me = ov[1];
    out.append(text, pos, ms - pos);
    const std::string& rep = rule.replacement;
    size_t k = 0;
    while (k < rep.size()) {
      if (rep.compare(k, 4, "${1}") == 0) {
        if (rc > 1 && ov[2] != PCRE2_UNSET) out.append(text, ov[2], ov[3] - ov[2]);
        k += 4;
      } else {
        out.push_back(rep[k++]);
      }
    }
    pos = me;
    if (me == ms) {
      // An empty match cannot occur with these patterns; step over one byte to be safe.
      if (me >= text.size()) break;
      out.push_back(text[me]);
      pos = me + 1;
    }
    start = pos;
    if (start > text.size()) break;
    rc = match(rule, subject, text.size(), start, m.md);
  }
  out.append(text, pos, std::string::npos);
  text = std::move(out);
  return true;
}

}  // namespace

std::string redact_text(std::string_view input) {
  std::string text(input);
  // One pass of the sixteen rules is not enough on its own: a rule that wants a word boundary can
  // miss a word glued to text that only a later rule (or the same rule, further along) turns into
  // a tag, as in "1234567DESKTOP-ABCD" or the chain "ab::cdeeab::cdee". So the passes repeat until
  // one of them changes nothing; a second call then finds nothing left to change.
  //
  // Why this ends: every tag starts with '<', ends with '>' and holds neither in between, nor a
  // digit, colon, dot, at sign, slash, backslash or blank, nor any of the words the rules look for.
  // So no rule matches inside a tag or across its brackets; the rules that run on to the next blank
  // (Bearer, addresses, paths) take whole tags. Every match therefore holds at least one byte that
  // is not part of a tag, and its replacement is one tag (the /home/ rule keeps the text before
  // the name, which was not part of a tag either). Each pass that changes the text thus leaves
  // fewer bytes outside tags than before, so at most that many passes change anything. A pass
  // in which no rule matches copies nothing, so a text with nothing to redact costs one pass.
  for (;;) {
    bool changed = false;
    for (const Rule& r : rules()) changed = apply(r, text) || changed;
    if (!changed) return text;
  }
}

}  // namespace va
