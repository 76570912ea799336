// The engine log of a test program, written to one file that tests read
// back: `mark` remembers the end, `since` gives what was logged after it.
#pragma once

#include <tempDir.h>
#include <util/kvl_log.h>

#include <fstream>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <unistd.h>

class TestLogFile
{
public:
  static TestLogFile &instance()
  {
    static TestLogFile log;
    return log;
  }
  void mark() { start = read().size(); }
  std::string since()
  {
    const std::string all = read();
    return start < all.size() ? all.substr(start) : std::string();
  }
  // How many lines hold `text` since the mark.
  int count(const std::string &text)
  {
    const std::string s = since();
    int n = 0;
    for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + text.size()))
      n++;
    return n;
  }

private:
  TestLogFile()
  {
    path = kv_temp_base() + "/launcher_test_" + std::to_string(getpid()) + ".log";
    start_classic_debug_system(path.c_str());
  }
  ~TestLogFile() { unlink(path.c_str()); }
  std::string read()
  {
    debug_flush_logs();
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string path;
  size_t start = 0;
};
