#pragma once
// Generated community-service documents of a chosen size, shared by the normaliser's benchmark and
// its large-document test. The content is made up; only its shape follows the service's documents,
// with many members of our own invention (named "extra…") that the normaliser does not read.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "data/velgan_json/normaliser.hpp"

namespace va::velgan_json::fixtures {

inline const std::vector<std::string>& task_paths() {
  static const std::vector<std::string> paths = {"regular/tasks",   "regular/tasks_en", "regular/traders",
                                                 "regular/traders_en", "regular/maps",  "regular/maps_en"};
  return paths;
}

inline std::string one_task(std::size_t i) {
  std::string n = std::to_string(i);
  std::string t;
  t.reserve(3200);
  t += "\"task" + n + "\":{\"id\":\"task" + n + "\",\"extraNumber\":" + n + ",\"name\":\"task" + n +
       " Name\",\"normalizedName\":\"task-" + n + "\",\"trader\":\"trader" + std::to_string(i % 8) +
       "\",\"map\":\"map" + std::to_string(i % 10) + "\",\"extraScore\":" + std::to_string(1000 + i) +
       ",\"minPlayerLevel\":" + std::to_string(i % 60) + ",\"kappaRequired\":" + (i % 3 ? "true" : "false") +
       ",\"lightkeeperRequired\":false,\"wikiLink\":\"https://wiki.example.org/wiki/Task_" + n +
       "\",\"extraLink\":\"https://assets.example.org/task" + n + ".webp\",\"taskRequirements\":[";
  for (std::size_t r = 0; r < 2; ++r) {
    if (r) t += ",";
    t += "{\"task\":\"task" + std::to_string(i > r ? i - r - 1 : 0) + "\",\"status\":[\"complete\",\"active\"]}";
  }
  t += "],\"objectives\":[";
  static const char* kTypes[] = {"findItem", "giveItem", "shoot", "visit", "extract", "plantQuestItem"};
  for (std::size_t o = 0; o < 6; ++o) {
    std::string on = n + "_" + std::to_string(o);
    if (o) t += ",";
    t += "{\"id\":\"obj" + on + "\",\"type\":\"" + kTypes[o] + "\",\"description\":\"obj" + on +
         " description\",\"optional\":" + (o == 5 ? "true" : "false") + ",\"maps\":[\"map" +
         std::to_string(o % 10) + "\",\"map" + std::to_string((o + 3) % 10) + "\"],\"count\":" +
         std::to_string(o + 1) + ",\"items\":[\"item" + on + "a\",\"item" + on + "b\"],\"foundInRaid\":" +
         (o % 2 ? "true" : "false") + ",\"extraAreas\":[{\"id\":\"area" + on +
         "\",\"position\":{\"x\":12.5,\"y\":-3.25,\"z\":100.125},\"outline\":[{\"x\":1,\"y\":2},{\"x\":3,\"y\":4}]}]}";
  }
  t += "],\"neededKeys\":[{\"keys\":[\"key" + n + "a\",\"key" + n + "b\",\"key" + n +
       "a\"],\"map\":\"map1\"}],\"extraAfter\":{\"items\":[{\"item\":\"reward" + n +
       "\",\"count\":3}],\"extraStanding\":[{\"trader\":\"trader1\",\"standing\":0.02}],\"extraUnlocks\":[]},"
       "\"extraBefore\":null,\"extraConditions\":[],\"extraMessage\":\"message" + n +
       "\",\"extraReply\":\"success" + n + "\",\"note\":\"\\u00c7al\\u0131\\u015fkan \\\"ekip\\\" notu\"}";
  return t;
}

// A tasks document of at least `bytes` bytes with at most `max_tasks` tasks, and the five other
// documents of a tasks dataset.
inline DocumentTable tasks_documents(std::size_t bytes, std::size_t max_tasks = 20000) {
  std::string tasks = "{\"data\":{\"tasks\":{";
  tasks.reserve(bytes + 8192);
  std::size_t count = 0;
  std::string names = "{\"data\":{";
  while ((tasks.size() < bytes || count == 0) && count < max_tasks) {
    if (count) tasks += ",";
    tasks += one_task(count);
    if (count) names += ",";
    names += "\"task" + std::to_string(count) + " Name\":\"Görev " + std::to_string(count) + "\"";
    ++count;
  }
  // Pad with members that are skipped, up to the size asked for.
  if (tasks.size() < bytes) {
    tasks += "},\"padding\":[";
    bool first = true;
    while (tasks.size() < bytes) {
      if (!first) tasks += ",";
      first = false;
      tasks += "{\"filler\":\"0123456789abcdef0123456789abcdef0123456789abcdef\",\"n\":[1,2,3]}";
    }
    tasks += "]}}";
  } else {
    tasks += "}}}";
  }
  names += "}}";

  std::string traders = "{\"data\":{";
  std::string trader_names = "{\"data\":{";
  for (int i = 0; i < 8; ++i) {
    std::string n = std::to_string(i);
    if (i) traders += ",", trader_names += ",";
    traders += "\"trader" + n + "\":{\"id\":\"trader" + n + "\",\"name\":\"Trader " + n +
               "\",\"normalizedName\":\"trader-" + n + "\"}";
    trader_names += "\"Trader " + n + "\":\"Tüccar " + n + "\"";
  }
  traders += "}}";
  trader_names += "}}";
  std::string maps = "{\"data\":{\"maps\":{";
  std::string map_names = "{\"data\":{";
  for (int i = 0; i < 10; ++i) {
    std::string n = std::to_string(i);
    if (i) maps += ",", map_names += ",";
    maps += "\"map" + n + "\":{\"id\":\"map" + n + "\",\"name\":\"Map " + n + "\",\"normalizedName\":\"map-" + n + "\"}";
    map_names += "\"Map " + n + "\":\"Harita " + n + "\"";
  }
  maps += "}}}";
  map_names += "}}";

  const auto& p = task_paths();
  DocumentTable docs;
  docs[p[0]] = std::make_shared<const std::string>(std::move(tasks));
  docs[p[1]] = std::make_shared<const std::string>(std::move(names));
  docs[p[2]] = std::make_shared<const std::string>(std::move(traders));
  docs[p[3]] = std::make_shared<const std::string>(std::move(trader_names));
  docs[p[4]] = std::make_shared<const std::string>(std::move(maps));
  docs[p[5]] = std::make_shared<const std::string>(std::move(map_names));
  return docs;
}

}  // namespace va::velgan_json::fixtures

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace va::velgan_json::fixtures {

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"), or 0 when it cannot be read.
inline std::size_t status_bytes(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  std::size_t kb = 0;
  std::size_t len = std::strlen(field);
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, field, len) == 0 && line[len] == ':') {
      kb = std::strtoull(line + len + 1, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return kb * 1024;
}

// Runs `work` in a forked child and gives how far its resident memory rose above what it had at
// the start (a new process starts its high-water mark at its current size). Whatever the parent
// built before the call (the documents) is shared and counts in the starting size. Gives SIZE_MAX
// when the child could not be run or measured.
template <class F>
std::size_t peak_growth_in_child(F&& work) {
  int fds[2];
  if (pipe(fds) != 0) return SIZE_MAX;
  pid_t pid = fork();
  if (pid < 0) return SIZE_MAX;
  if (pid == 0) {
    close(fds[0]);
    // Memory the parent freed but kept goes back first, so that it does not hide the growth.
    malloc_trim(0);
    std::size_t start = status_bytes("VmRSS");
    work();
    std::size_t peak = status_bytes("VmHWM");
    std::size_t growth = (start && peak >= start) ? peak - start : SIZE_MAX;
    ssize_t w = write(fds[1], &growth, sizeof growth);
    _exit(w == static_cast<ssize_t>(sizeof growth) ? 0 : 1);
  }
  close(fds[1]);
  std::size_t growth = SIZE_MAX;
  if (read(fds[0], &growth, sizeof growth) != static_cast<ssize_t>(sizeof growth)) growth = SIZE_MAX;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return growth;
}

}  // namespace va::velgan_json::fixtures
