// What a compiler run needs of the VM that compiles: the allocator, the host's
// message sinks, the VM's last error, docstring interning and the default
// language features. The VM's shared state implements it; tests use a fake.
#pragma once

#include "compileralloc.h"

#include <stddef.h>
#include <stdint.h>

namespace SQCompilation
{

// One report as the shared state's diagnostic callback receives it.
struct DiagnosticRecord
{
  int intId;          // table id, -1 for errors
  const char *textId; // "" for errors
  int64_t line, column, width;
  const char *message;
  const char *fileName;
  bool isError;
};

class CompilerHost
{
public:
  virtual ~CompilerHost() = default;

  virtual SQCompilerAllocator *allocator() = 0;

  // The shared state's diagnostic callback; called for every emitted message.
  virtual void diagnosticCallback(const DiagnosticRecord &rec) = 0;
  // The host's compiler error handler; severity 0 hint, 1 warning, 2 error;
  // excerpt is null when empty. Called only when the run raises errors.
  virtual void compilerErrorHandler(int severity, const char *message, const char *sourceName, int64_t line,
    int64_t column, const char *excerpt) = 0;
  // Makes the message the VM's last error.
  virtual void setLastError(const char *message) = 0;

  // Interns a docstring. *keep receives a reference that keeps the returned
  // characters alive; the syntax tree's holder gives it back through
  // releaseInterned when the tree dies.
  virtual const char *internDocstring(const char *text, size_t len, void **keep) = 0;
  virtual void releaseInterned(void *keep) = 0;

  virtual uint64_t defaultLanguageFeatures() = 0;
  virtual void setDefaultLanguageFeatures(uint64_t features) = 0;

  // The compilation-option set (CO_* bits).
  virtual uint64_t compilationOptions() = 0;
};

} // namespace SQCompilation
