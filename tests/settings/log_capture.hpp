#pragma once
// Opens the program log in a folder of its own for one test and reads back its records as
// "LEVEL text", without the time stamp.
#include <sstream>
#include <string>
#include <vector>

#include "lib/log.hpp"
#include "support/temp_dir.hpp"

namespace va::test {

class LogCapture {
 public:
  LogCapture() {
    detail::reset_log_for_tests();
    open_log(dir_.path());
  }
  ~LogCapture() { detail::reset_log_for_tests(); }

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(read_file(dir_.path() / kLogFileName));
    for (std::string line; std::getline(in, line);) {
      // "YYYY-MM-DD HH:MM:SS.mmmZ LEVEL text"
      auto second_blank = line.find(' ', line.find(' ') + 1);
      out.push_back(second_blank == std::string::npos ? line : line.substr(second_blank + 1));
    }
    return out;
  }

 private:
  TempDir dir_;
};

}  // namespace va::test
