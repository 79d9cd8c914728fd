/*
 * Reads the new bytes of a session's application or notifications log on each scan. tail_log_file
 * picks the file with choose_file and keeps a TailState across scans: identity, first bytes,
 * offset and the unfinished line. It starts again at byte zero when the identity changes, when the
 * file becomes shorter than the offset, or when its first bytes differ. Complete lines are
 * repaired to UTF-8, stamped with the latest time stamp seen, parsed, and then passed through a
 * stamp filter that drops events sorting below the last accepted stamp.
 */
#include "logs/tail.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "logs/paths.hpp"
#include "logs/text.hpp"

namespace va {

namespace fs = std::filesystem;

std::string_view log_kind_word(LogKind kind) {
  return kind == LogKind::Application ? "application" : "notifications";
}

std::optional<FileMeta> file_meta(const fs::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  FileMeta m;
  m.is_dir = S_ISDIR(st.st_mode);
  m.is_file = S_ISREG(st.st_mode);
  // Nanoseconds since the epoch, built from the seconds and nanoseconds of st_mtim.
  m.mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return m;
}

bool log_file_name_matches(const std::string& file_name, std::string_view word) {
  if (!is_valid_utf8(file_name)) return false;
  std::string lower = ascii_lower(file_name);
  return lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".log") == 0 &&
         lower.find(word) != std::string::npos;
}

void append_event_in_order(std::vector<StampedEvent>& out, std::optional<std::string>& last_stamp,
                           std::string_view stamp, LogEvent event) {
  // An event whose stamp sorts below the last accepted one is dropped. An equal stamp passes, so
  // several events stamped by the same line all survive.
  if (last_stamp && stamp < std::string_view(*last_stamp)) return;
  // The string is reassigned only when the stamp changed, which avoids a copy for each further
  // event of the same line.
  if (!last_stamp || *last_stamp != stamp) last_stamp = std::string(stamp);
  out.push_back(StampedEvent{std::move(event), std::string(stamp)});
}

void append_events_in_order(std::vector<StampedEvent>& out, std::optional<std::string>& last_stamp,
                            std::string_view stamp, const std::vector<LogEvent>& events) {
  for (const auto& e : events) append_event_in_order(out, last_stamp, stamp, e);
}

namespace {

// Owns an open file descriptor for the length of one scan.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Prefers statx so that the birth time can be read, and falls back to fstat with the birth fields
// left zero. Both branches also report the current size through `size`.
std::optional<FileIdentity> identity_of(int fd, uint64_t& size) {
  struct statx sx;
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0) {
    FileIdentity id;
    id.device = (uint64_t(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    id.inode = sx.stx_ino;
    // The birth time is filled only when the file system reports it. Otherwise both fields stay
    // zero, and the identity rests on the device and inode.
    if (sx.stx_mask & STATX_BTIME) {
      id.birth_sec = sx.stx_btime.tv_sec;
      id.birth_nsec = sx.stx_btime.tv_nsec;
    }
    size = sx.stx_size;
    return id;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::nullopt;
  size = uint64_t(st.st_size);
  return FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino), 0, 0};
}

// Reads until `n` bytes have arrived or the file ends, retrying on EINTR. A true result with `got`
// below `n` means the file ended early.
bool pread_all(int fd, char* buf, size_t n, uint64_t at, size_t& got) {
  got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, buf + got, n - got, off_t(at + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) break;
    got += size_t(r);
  }
  return true;
}

// Chooses the file of this kind: the only candidate, or the one written last (equal times go to
// the greater path). None when there is no candidate or no candidate's metadata can be read.
std::optional<fs::path> choose_file(const fs::path& dir, std::string_view word, bool& listed) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // `listed` tells whether the folder could be opened at all, separately from whether a file was
  // found in it.
  listed = !ec;
  if (ec) return std::nullopt;
  std::vector<fs::path> candidates;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& e = *it;
    std::string name = e.path().filename().native();
    if (!log_file_name_matches(name, word)) continue;
    std::error_code sec;
    fs::file_status st = e.symlink_status(sec);
    if (sec) continue;
    if (fs::is_directory(st)) continue;
    // A link counts only when its target is a regular file. Entries that are neither folders nor
    // links are kept without further checks.
    if (fs::is_symlink(st)) {
      fs::file_status target = e.status(sec);
      if (sec || !fs::is_regular_file(target)) continue;
    }
    candidates.push_back(e.path());
  }
  if (candidates.empty()) return std::nullopt;
  // A single candidate is returned without reading its metadata, so it is chosen even if stat on
  // it would fail.
  if (candidates.size() == 1) return candidates[0];
  std::optional<fs::path> best;
  int64_t best_time = 0;
  for (const auto& c : candidates) {
    auto m = file_meta(c);
    if (!m) continue;
    // Ties on modification time go to the path that compares greater, so the choice does not
    // depend on listing order.
    if (!best || m->mtime_ns > best_time || (m->mtime_ns == best_time && path_compare(c, *best) > 0)) {
      best = c;
      best_time = m->mtime_ns;
    }
  }
  return best;
}

std::string_view strip_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

std::vector<StampedEvent> tail_log_file(const fs::path& session_dir, LogKind kind, std::optional<TailState>& state,
                                        std::optional<std::string>& last_stamp) {
  std::vector<StampedEvent> out;
  bool listed = false;
  auto chosen = choose_file(session_dir, log_kind_word(kind), listed);
  if (!chosen) return out;

  // A fresh TailState starts whenever the chosen path changes. Its identity is read now, and that
  // gives the identity check below a baseline.
  if (!state || !paths_equal(state->path, *chosen)) {
    TailState fresh;
    fresh.path = *chosen;
    int probe = ::open(chosen->c_str(), O_RDONLY | O_CLOEXEC);
    if (probe >= 0) {
      uint64_t ignored = 0;
      fresh.created = identity_of(probe, ignored);
      ::close(probe);
    }
    state = std::move(fresh);
  }
  TailState& t = *state;

  // Linux never stops another process from writing, renaming or deleting an open file, so a
  // plain read-only open shares the file as fully as the game expects.
  Fd f(::open(t.path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) {
    // Only a vanished file resets the position. Any other open error keeps the state as it is for
    // the next scan.
    if (errno == ENOENT) {
      t.partial.clear();
      t.head.clear();
      t.offset = 0;
      t.created.reset();
    }
    return out;
  }
  uint64_t size = 0;
  auto created_now = identity_of(f.fd, size);
  if (!created_now) return out;

  uint64_t start;
  bool restart = false;
  bool had_created = t.created.has_value();
  // A restart happens when the identity differs, when the first bytes changed while the offset is
  // within the file, or when the offset lies past the size. Example: offset 1000 with size 400
  // restarts from 0. With no stored head, an offset within the size simply continues.
  bool created_differs = had_created && !(*t.created == *created_now);
  t.created = created_now;
  if (created_differs) {
    restart = true;
  } else if (t.offset >= 1 && t.offset <= size && !t.head.empty()) {
    std::string probe(t.head.size(), '\0');
    size_t got = 0;
    // When this read fails, the only change kept is the updated identity, and the scan returns no
    // events.
    if (!pread_all(f.fd, probe.data(), probe.size(), 0, got)) return out;
    restart = !(got == t.head.size() && probe == t.head);
  } else if (t.offset <= size) {
    restart = false;
  } else {
    restart = true;
  }
  if (restart) {
    t.partial.clear();
    t.head.clear();
    t.offset = 0;
  }
  start = t.offset;

  // The new bytes go straight behind the unfinished line, so the lines are cut from one buffer.
  std::string buf = std::move(t.partial);
  t.partial.clear();
  // The `keep` bytes of the old unfinished line sit in front, and new bytes land after them, read
  // from file offset start+n.
  size_t keep = buf.size();
  size_t want = size > start ? size_t(size - start) : 0;
  size_t n = 0;
  // The buffer is sized for the expected growth plus some slack. The loop enlarges it whenever it
  // fills, so bytes appended during the read are taken up until pread returns zero.
  buf.resize(keep + want + 65536);
  for (;;) {
    if (keep + n == buf.size()) buf.resize(buf.size() + buf.size() / 2 + 65536);
    ssize_t r = ::pread(f.fd, buf.data() + keep + n, buf.size() - keep - n, off_t(start + n));
    if (r < 0) {
      if (errno == EINTR) continue;
      // On a read error, the bytes read in this scan are discarded and the offset stays unchanged,
      // so those bytes are read again on the next scan.
      buf.resize(keep);
      t.partial = std::move(buf);
      return out;
    }
    if (r == 0) break;
    n += size_t(r);
  }
  buf.resize(keep + n);
  ::close(f.fd);
  f.fd = -1;

  // The head takes bytes only while it is exactly the prefix read so far (its size equals start),
  // up to 256 bytes. Example: with start 100, a head of 100 bytes and n 500, 156 bytes are
  // appended.
  if (t.head.size() < kTailHeadBytes && t.head.size() == start) {
    size_t take = std::min(kTailHeadBytes - size_t(start), n);
    t.head.append(buf.data() + keep, take);
  }
  t.offset = start + n;

  std::string_view all = buf;
  size_t pos = 0;
  std::string lossy;
  const bool notifications = kind == LogKind::Notifications;
  for (;;) {
    const void* nl = std::memchr(all.data() + pos, '\n', all.size() - pos);
    if (!nl) break;
    size_t end = size_t(static_cast<const char*>(nl) - all.data());
    std::string_view raw = strip_cr(all.substr(pos, end - pos));
    pos = end + 1;
    std::string_view line = raw;
    if (!is_valid_utf8(raw)) {
      lossy.clear();
      append_utf8_lossy(lossy, raw);
      line = lossy;
    }
    // A stamped line sets the stamp for itself and for the unstamped lines that follow. For
    // notifications, the payload gathered under the previous stamp is flushed first, carrying that
    // older stamp.
    auto stamp = log_line_timestamp(line);
    if (stamp) {
      if (notifications) {
        if (auto e = flush_notification_payload(t.payload)) append_event_in_order(out, last_stamp, t.line_stamp, *e);
      }
      t.line_stamp.assign(stamp->data(), stamp->size());
    }
    if (notifications) {
      auto events = parse_notifications_line(t.payload, line);
      append_events_in_order(out, last_stamp, t.line_stamp, events);
    } else if (auto e = parse_application_line(line)) {
      append_event_in_order(out, last_stamp, t.line_stamp, std::move(*e));
    }
  }
  // Bytes after the last line feed wait in partial for the next scan. When there is no line feed
  // at all, the whole buffer stays there.
  t.partial.assign(all.data() + pos, all.size() - pos);
  return out;
}

}  // namespace va
