/*
 * Compares two paths by splitting each native string into a lower-cased drive prefix, a root flag
 * and its non-empty components, then ordering those parts one after another. Equality is simply a
 * comparison that yields zero.
 */
#include "logs/paths.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace va {

namespace {

// A path broken into comparable parts. The drive prefix sorts before the root, and the root
// before any named component, so "C:" < "C:\" < "C:\a".
struct Parts {
  std::string drive;  // "c:" lower-cased, or empty
  bool root = false;
  std::vector<std::string_view> names;
};

// The names are views into `s`, so the Parts must not outlive that string. Example: "C:\a//b\"
// gives drive "c:", root true and names {"a","b"}, because doubled and trailing separators produce
// no empty component.
Parts split(const std::string& s) {
  Parts p;
  std::string_view v = s;
  if (v.size() >= 2 && v[1] == ':' && ((v[0] >= 'A' && v[0] <= 'Z') || (v[0] >= 'a' && v[0] <= 'z'))) {
    char d = v[0];
    if (d >= 'A' && d <= 'Z') d = char(d - 'A' + 'a');
    p.drive = std::string(1, d) + ":";
    v.remove_prefix(2);
  }
  if (!v.empty() && (v[0] == '/' || v[0] == '\\')) p.root = true;
  size_t i = 0;
  while (i < v.size()) {
    while (i < v.size() && (v[i] == '/' || v[i] == '\\')) ++i;
    size_t start = i;
    while (i < v.size() && v[i] != '/' && v[i] != '\\') ++i;
    if (i > start) p.names.push_back(v.substr(start, i - start));
  }
  return p;
}

}  // namespace

int path_compare(const std::filesystem::path& a, const std::filesystem::path& b) {
  const std::string& sa = a.native();
  const std::string& sb = b.native();
  // The native() references keep both strings alive for the whole call, and the views in Parts
  // depend on that.
  Parts pa = split(sa), pb = split(sb);
  if (int c = pa.drive.compare(pb.drive)) return c < 0 ? -1 : 1;
  // A rooted path sorts after an unrooted one on the same drive, so "a" < "\a".
  if (pa.root != pb.root) return pa.root ? 1 : -1;
  size_t n = std::min(pa.names.size(), pb.names.size());
  for (size_t i = 0; i < n; ++i)
    if (int c = pa.names[i].compare(pb.names[i])) return c < 0 ? -1 : 1;
  if (pa.names.size() == pb.names.size()) return 0;
  // A path that is a component prefix of the other sorts first, so "\a" < "\a\b".
  return pa.names.size() < pb.names.size() ? -1 : 1;
}

bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b) { return path_compare(a, b) == 0; }

}  // namespace va
