// Records every sink call of the online library's log while in scope, and
// puts the log's switches back afterwards. The sink runs under the log lock,
// so the record needs no lock of its own; read it while no thread logs.
#pragma once

#include "ov_log.h"

#include <algorithm>
#include <string>
#include <vector>

struct LogCapture
{
  static std::vector<std::string> &calls()
  {
    static std::vector<std::string> recorded;
    return recorded;
  }
  static void record(const char *text) { calls().emplace_back(text); }

  OvLogSink previous = ov_log_set_sink(record);
  LogCapture() { clear(); }
  ~LogCapture()
  {
    ov_log_set_sink(previous);
    ov_log_set_newline(true);
    ov_log_set_thread_prefix(false);
  }
  void clear()
  {
    ov_log_lock();
    calls().clear();
    ov_log_unlock();
  }
  // The recorded lines without the separate newline calls.
  std::vector<std::string> lines()
  {
    ov_log_lock();
    std::vector<std::string> out;
    for (const std::string &c : calls())
      if (c != "\n")
        out.push_back(c);
    ov_log_unlock();
    return out;
  }
  int count(const std::string &line)
  {
    const std::vector<std::string> l = lines();
    return int(std::count(l.begin(), l.end(), line));
  }
};
