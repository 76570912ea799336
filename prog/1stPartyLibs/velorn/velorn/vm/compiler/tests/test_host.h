// A compiler host for tests: records every message, holds interned
// docstrings and the default language features of a fresh VM.
#pragma once

#include "compilerhost.h"

#include <memory/kvl_memBase.h>
#include <util/kvl_fatal.h>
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

// Counts what is outstanding, so a test can see that a run freed it all.
class CountingAllocator : public SQCompilerAllocator
{
public:
  ~CountingAllocator() { KVL_ASSERTF(outstanding == 0, "compiler memory leaked: %d bytes", int(outstanding)); }
  void *alloc(size_t size) override
  {
    outstanding += size;
    peak = outstanding > peak ? outstanding : peak;
    return default_allocator->alloc(size);
  }
  void free(void *p, size_t size) override
  {
    outstanding -= size;
    default_allocator->free(p);
  }
  size_t outstanding = 0;
  size_t peak = 0; // the most ever outstanding
};

class TestHost : public CompilerHost
{
public:
  SQCompilerAllocator *allocator() override { return &mem; }
  CountingAllocator mem;
  void diagnosticCallback(const DiagnosticRecord &rec) override { records.push_back(rec.intId); }
  void compilerErrorHandler(int severity, const char *message, const char *sourceName, int64_t line, int64_t column,
    const char *excerpt) override
  {
    messages.push_back({severity, message, line, column, excerpt ? excerpt : ""});
  }
  void setLastError(const char *message) override { lastError = message; }
  const char *internDocstring(const char *text, size_t len, void **keep) override
  {
    docstrings.emplace_back(text, len);
    *keep = &docstrings.back();
    keptRefs++;
    return docstrings.back().c_str();
  }
  void releaseInterned(void *) override { keptRefs--; }
  int keptRefs = 0;
  uint64_t defaultLanguageFeatures() override { return features; }
  void setDefaultLanguageFeatures(uint64_t f) override { features = f; }
  uint64_t compilationOptions() override { return options; }

  std::vector<int> records;
  std::vector<RecordedMessage> messages;
  std::string lastError;
  std::deque<std::string> docstrings;
  uint64_t features = kDefaultLanguageFeatures;
  uint64_t options = 0;
};

} // namespace SQCompilation
