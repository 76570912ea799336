// A compiler host for tests: records every message, holds interned
// docstrings and the default language features of a fresh VM.
#pragma once

#include "compilerhost.h"
#include "parser.h"

#include <deque>
#include <string>
#include <vector>

namespace SQCompilation
{

struct RecordedMessage
{
  int severity;
  std::string message;
  int64_t line, column;
  std::string excerpt;
};

class TestHost : public CompilerHost
{
public:
  IMemAlloc *allocator() override { return default_allocator; }
  void diagnosticCallback(const DiagnosticRecord &rec) override { records.push_back(rec.intId); }
  void compilerErrorHandler(int severity, const char *message, const char *sourceName, int64_t line, int64_t column,
    const char *excerpt) override
  {
    messages.push_back({severity, message, line, column, excerpt ? excerpt : ""});
  }
  void setLastError(const char *message) override { lastError = message; }
  const char *internDocstring(const char *text, size_t len) override
  {
    docstrings.emplace_back(text, len);
    return docstrings.back().c_str();
  }
  uint64_t defaultLanguageFeatures() override { return features; }
  void setDefaultLanguageFeatures(uint64_t f) override { features = f; }

  std::vector<int> records;
  std::vector<RecordedMessage> messages;
  std::string lastError;
  std::deque<std::string> docstrings;
  uint64_t features = kDefaultLanguageFeatures;
};

} // namespace SQCompilation
