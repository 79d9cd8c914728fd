/*
 * Builds synthetic JSON response bodies for the benchmarks. items_body emits exactly `count` item
 * records, while tasks_body keeps appending task records until the string reaches a byte target.
 * Both write each record into a stack buffer with snprintf, put a comma before every record after
 * the first, and close with the same errors:null trailer.
 */
#pragma once
// Generated dataset bodies for the game-data benchmarks: realistic shapes and sizes, no real data.
#include <cstdio>
#include <string>

namespace va::bench {

inline std::string items_body(int count) {
  std::string s = R"({"data":{"items":[)";
  char buf[512];
  for (int i = 0; i < count; ++i) {
    // The id is "5a" followed by i zero-padded to 22 digits. Width cycles 1 to 3 and height 1 to 2
    // with i. For i = 0 the prefix is empty, so the array has no leading comma.
    std::snprintf(buf, sizeof buf,
                  R"(%s{"id":"5a%022d","name":"Generated item number %d with a longer name","shortName":"Item %d",)"
                  R"("width":%d,"height":%d,"types":["barter","provisions","noFlea"],"wikiLink":"https://example.invalid/%d"})",
                  i ? "," : "", i, i, i, 1 + i % 3, 1 + i % 2, i);
    s += buf;
  }
  s += "]},\"errors\":null}";
  return s;
}

// A tasks body of about `target_bytes`, with objectives, requirements and needed keys.
inline std::string tasks_body(size_t target_bytes) {
  std::string s = R"({"data":{"tasks":[)";
  char buf[1024];
  int i = 0;
  // The size is checked only before each whole task, so the body overshoots target_bytes by up to
  // one task with its ten objectives, plus the trailer.
  while (s.size() < target_bytes) {
    // Each task requires the previous one; task 0 names itself, because i - 1 is clamped to 0.
    // Traders cycle over 8, maps over 10 and levels over 70. kappaRequired is false only when i is
    // a multiple of 3.
    std::snprintf(buf, sizeof buf,
                  R"(%s{"id":"t%08d","name":"Generated task %d","trader":{"normalizedName":"trader-%d","name":"Trader %d"},)"
                  R"("map":{"normalizedName":"map-%d","name":"Map %d"},"minPlayerLevel":%d,"kappaRequired":%s,)"
                  R"("lightkeeperRequired":false,"wikiLink":"https://example.invalid/task/%d",)"
                  R"("taskRequirements":[{"task":{"id":"t%08d"},"status":["complete"]}],"objectives":[)",
                  i ? "," : "", i, i, i % 8, i % 8, i % 10, i % 10, i % 70, (i % 3) ? "true" : "false", i,
                  i > 0 ? i - 1 : 0);
    s += buf;
    // Only objective 9 is optional, and foundInRaid alternates. The two item ids are i with prefix
    // 5a and i + 1 with prefix 5b.
    for (int o = 0; o < 10; ++o) {
      std::snprintf(buf, sizeof buf,
                    R"(%s{"id":"o%08d-%d","type":"giveItem","description":"Hand over the generated items number %d )"
                    R"(to the trader, found in raid where marked. The objective text is as long as the ones the game shows for its longer quests.","optional":%s,"maps":[{"normalizedName":"map-%d"}],)"
                    R"("items":[{"id":"5a%022d"},{"id":"5b%022d"}],"count":%d,"foundInRaid":%s})",
                    o ? "," : "", i, o, o, o == 9 ? "true" : "false", i % 10, i, i + 1, 1 + o, o % 2 ? "true" : "false");
      s += buf;
    }
    // Closes the objectives array left open by the task format, then the task object.
    std::snprintf(buf, sizeof buf, R"(],"neededKeys":[{"keys":[{"id":"k%08d"}],"map":{"normalizedName":"map-%d"}}]})", i,
                  i % 10);
    s += buf;
    ++i;
  }
  s += "]},\"errors\":null}";
  return s;
}

}  // namespace va::bench
