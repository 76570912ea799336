// The compiler host of a VM: memory from the shared state's allocation
// context, messages to its compiler error handler and diagnostic callback,
// errors into the VM's last error, docstrings interned in its string table
// and the default language features kept in it.
#pragma once

#include "compilerhost.h"

#include <sqstate.h>

namespace SQCompilation
{

class VMCompilerAllocator final : public SQCompilerAllocator
{
public:
  explicit VMCompilerAllocator(SQAllocContext ctx) : _ctx(ctx) {}
  void *alloc(size_t size) override { return sq_vm_malloc(_ctx, SQUnsignedInteger(size)); }
  void free(void *p, size_t size) override { sq_vm_free(_ctx, p, SQUnsignedInteger(size)); }

private:
  SQAllocContext _ctx;
};

class VMCompilerHost final : public CompilerHost
{
public:
  // vm is handed to the host callbacks; lastError receives error messages
  // (the VM's _last_error). Memory comes from `alloc` when given (a kept
  // tree's own allocator), else straight from the allocation context.
  VMCompilerHost(SQSharedState *ss, HSQUIRRELVM vm, SQObjectPtr *lastError, SQCompilerAllocator *alloc = nullptr) :
    _state(ss), _vm(vm), _lastError(lastError), _ctxAlloc(ss->_alloc_ctx), _alloc(alloc ? alloc : &_ctxAlloc)
  {}
  VMCompilerHost(const VMCompilerHost &) = delete;
  VMCompilerHost &operator=(const VMCompilerHost &) = delete;

  SQCompilerAllocator *allocator() override { return _alloc; }
  void diagnosticCallback(const DiagnosticRecord &rec) override;
  void compilerErrorHandler(int severity, const char *message, const char *sourceName, int64_t line, int64_t column,
    const char *excerpt) override;
  void setLastError(const char *message) override;
  const char *internDocstring(const char *text, size_t len, void **keep) override;
  void releaseInterned(void *keep) override;
  uint64_t defaultLanguageFeatures() override { return _state->_lang_features; }
  void setDefaultLanguageFeatures(uint64_t features) override { _state->_lang_features = SQUnsignedInteger(features); }
  uint64_t compilationOptions() override { return _state->_compilation_options; }

private:
  SQSharedState *_state;
  HSQUIRRELVM _vm;
  SQObjectPtr *_lastError;
  VMCompilerAllocator _ctxAlloc;
  SQCompilerAllocator *_alloc;
};

} // namespace SQCompilation
