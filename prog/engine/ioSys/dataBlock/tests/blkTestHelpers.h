// Fixtures shared by the DataBlock tests: a pipe that records every report
// and a scope that turns failed assertions into recorded texts.
#pragma once

#include <ioSys/kvl_dataBlock.h>
#include <util/kvl_fatal.h>
#include <util/kvl_string.h>
#include <string>
#include <vector>

struct RecordingPipe : DataBlock::IErrorReporterPipe
{
  struct Report
  {
    std::string text;
    bool serious;
  };
  std::vector<Report> reports;
  void reportError(const char *text, bool serious) override { reports.push_back({text, serious}); }
  bool contains(const std::string &part) const
  {
    for (const Report &r : reports)
      if (r.text.find(part) != std::string::npos)
        return true;
    return false;
  }
};

// While alive, a failed assertion is recorded (its expression) and execution goes on.
struct AssertRecorder
{
  static inline AssertRecorder *current = nullptr;
  std::vector<std::string> failures; // the failed expressions
  std::vector<std::string> messages; // their formatted messages
  bool (*prevHook)(bool, const char *, int, const char *, const char *, const char *, const KorvelSafeArg *, int);
  AssertRecorder() : prevHook(assert_failure_hook)
  {
    current = this;
    assert_failure_hook = [](bool, const char *, int, const char *, const char *expr, const char *fmt,
                            const KorvelSafeArg *args, int count) {
      current->failures.push_back(expr ? expr : "");
      String msg;
      if (fmt)
        msg.printf(0, fmt, args, count);
      current->messages.push_back(msg.c_str());
      return false;
    };
  }
  ~AssertRecorder()
  {
    assert_failure_hook = prevHook;
    current = nullptr;
  }
};
