#pragma once
// Plays the game in tests: makes a logs folder with session folders, appends log lines the way the
// game writes them (also in pieces), starts further files, rotates, truncates and replaces them.
// Everything happens on real files in a unique temporary folder that is removed afterwards.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace va::testing {

namespace fs = std::filesystem;

// The shared unique temporary folder of the tests.
using TempDir = va::test::TempDir;

// One application-log line as the game writes it, line feed included.
inline std::string app_line(const std::string& stamp, const std::string& text) {
  return stamp + "|Info|application|" + text + "\n";
}
inline std::string notif_line(const std::string& stamp, const std::string& text) {
  return stamp + "|Info|push-notifications|" + text + "\n";
}
// A quest notice as the game writes it into the notifications log: the announcing line and the
// JSON body on the lines after it, ending with a line holding only "}".
inline std::string quest_notice_lines(const std::string& stamp, int type, const std::string& task, long long dt) {
  return notif_line(stamp, "Got notification | ChatMessageReceived") + "{\n  \"message\": {\n    \"type\": " +
         std::to_string(type) + ",\n    \"templateId\": \"" + task + " 0\",\n    \"dt\": " + std::to_string(dt) +
         "\n  }\n}\n";
}

class GameLogWriter {
 public:
  explicit GameLogWriter(fs::path logs_root) : root_(std::move(logs_root)) { fs::create_directories(root_); }
  const fs::path& logs() const { return root_; }

  // A session folder inside the logs folder (created when missing).
  fs::path session(const std::string& name) const {
    fs::path p = root_ / name;
    fs::create_directories(p);
    return p;
  }
  // Appends bytes as they stand (a line may thus arrive in pieces).
  static void append(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << bytes;
  }
  // Rewrites the file in place (same inode) with new content, shorter or longer.
  static void rewrite_in_place(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  // Replaces the file by a new one under the same name (a new file identity).
  static void replace(const fs::path& file, const std::string& bytes) {
    fs::path tmp = file;
    tmp += ".new";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << bytes;
    }
    fs::rename(tmp, file);
  }
  // Moves the file aside as the game's log rotation does ("x.log" becomes "x.log.1"), leaving the
  // name free for the next file.
  static fs::path rotate(const fs::path& file) {
    fs::path old = file;
    old += ".1";
    fs::rename(file, old);
    return old;
  }
  // Sets the last-write time to `seconds_ago` before now (negative: in the future).
  static void set_age(const fs::path& p, double seconds_ago) {
    auto now = std::chrono::system_clock::now() -
               std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds_ago));
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = ns / 1000000000;
    ts[0].tv_nsec = ts[1].tv_nsec = ns % 1000000000;
    ::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW);
  }

 private:
  fs::path root_;
};

}  // namespace va::testing
