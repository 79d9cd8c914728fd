// A program that updates itself the way the program does: built twice with different markers,
// the first build replaces its own executable by the package it is given and starts it again in
// the same process; the second build reports, removes the kept old build and ends.
//   update_reexec <package file> <signature text file> <key text file> <version>
// Like the program, both builds answer "--version" before anything else, as the installation asks
// a new build to before it takes the old one's place.
// Each build prints "<marker> <process id>". The first holds what the program holds when an update
// restarts it: the log file, databases in write-ahead-log mode (the application database with a
// worker inside a transaction, the quest store with a kept statement, the data cache) and
// descriptors without close-on-exec; it ends them the way the run function does and prints whether
// the databases closed cleanly. The second prints the descriptors above 2 it was handed, the
// write-ahead logs left beside the databases, the rows the worker committed and the size of the
// old build kept beside it ("absent" when there is none).
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "data/service.hpp"
#include "lib/log.hpp"
#include "app/run.hpp"
#include "app/version_request.hpp"
#include "quests/store.hpp"
#include "settings/store.hpp"
#include "updater/extension.hpp"
#include "updater/restart.hpp"

#ifndef VA_REEXEC_MARKER
#error "VA_REEXEC_MARKER names the build"
#endif

namespace {

namespace fs = std::filesystem;

const char* const kDatabases[] = {"app.db", "quests.db", "cache.db"};

std::string slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

va::Database open_wal(const fs::path& path) {
  auto db = va::Database::open(path);
  if (!db || !db->exec("PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS t(v)")) std::exit(4);
  return std::move(*db);
}

std::string descriptors_above_two() {
  std::string out;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    int fd = std::atoi(entry.path().filename().c_str());
    std::error_code ec;
    // The listing's own descriptor names the listed folder.
    if (fd <= 2 || fs::read_symlink(entry.path(), ec).string().rfind("/proc/", 0) == 0) continue;
    out += " " + std::to_string(fd);
  }
  return out.empty() ? " none" : out;
}

void report_second(const fs::path& dir) {
  std::printf("descriptors%s\n", descriptors_above_two().c_str());
  std::string wal;
  for (const char* name : kDatabases)
    if (fs::exists(dir / (std::string(name) + "-wal"))) wal += std::string(" ") + name;
  std::printf("wal left%s\n", wal.empty() ? " none" : wal.c_str());
  auto db = va::Database::open(dir / "app.db");
  auto count = db ? db->prepare("SELECT count(*) FROM t") : tl::unexpected(va::DbError{});
  std::printf("rows %lld\n", count && count->step().value_or(false) ? static_cast<long long>(count->column_int64(0)) : -1LL);
}

}  // namespace

int main(int argc, char** argv) {
  if (auto code = va::answer_version_request(argc, argv)) return *code;
  std::printf("%s %d\n", VA_REEXEC_MARKER, static_cast<int>(::getpid()));
  auto exe = va::updater::running_executable();
  if (!exe) return 3;
  const fs::path dir = exe->parent_path();
  if (std::string(VA_REEXEC_MARKER) != "first") {
    report_second(dir);
    // The program stands in for the main page's load here: the kept old build goes now.
    std::error_code ec;
    auto size = fs::file_size(va::updater::kept_copy_path(*exe), ec);
    std::printf("kept copy %s\n", ec ? "absent" : std::to_string(size).c_str());
    va::updater::remove_kept_copy(*exe);
    return 0;
  }
  if (argc != 5) return 2;
  va::open_log(dir);
  (void)::open("/dev/null", O_RDONLY);
  int pair[2];
  (void)::socketpair(AF_UNIX, SOCK_STREAM, 0, pair);

  va::AppHandle app;
  auto app_db = std::make_shared<va::AppDb>();
  app_db->conn = open_wal(dir / "app.db");
  app.registry().manage(app_db);
  auto quests = std::make_shared<va::quests::QuestStore>(open_wal(dir / "quests.db"));
  if (!quests->connection.cached("SELECT count(*) FROM t")) return 4;
  app.registry().manage(quests);
  app.registry().manage(std::make_shared<va::DataService>("https://relay.invalid/", "https://up.invalid/", "ua",
                                                          va::SnapshotIndex{}, nullptr, open_wal(dir / "cache.db")));

  va::updater::UpdateHandle update;
  update.version = argv[4];
  update.signature = slurp(argv[2]);
  update.public_key = slurp(argv[3]);
  auto installed = va::updater::install_update(update, slurp(argv[1]), *exe);
  if (!installed) {
    std::printf("%s\n", installed.error().c_str());
    return 1;
  }

  // A worker in the middle of a write when the restart comes: the close waits for its commit.
  std::mutex mu;
  std::condition_variable cv;
  bool inside = false;
  std::thread([app_db, &mu, &cv, &inside] {
    std::lock_guard db_lock(app_db->mu);
    auto tx = va::Transaction::begin(app_db->conn);
    (void)app_db->conn.exec("INSERT INTO t VALUES (1)");
    {
      std::lock_guard lk(mu);
      inside = true;
    }
    cv.notify_one();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (tx) (void)tx->commit();
  }).detach();
  {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return inside; });
  }

  va::log_info("restarting");
  std::printf("databases %s\n", va::close_shared_databases(app) ? "closed" : "not closed cleanly");
  va::flush_log();
  std::fflush(stdout);
  auto why = va::updater::exec_program(*exe, va::updater::original_arguments());
  std::printf("exec failed: %s\n", why.c_str());
  return 1;
}
