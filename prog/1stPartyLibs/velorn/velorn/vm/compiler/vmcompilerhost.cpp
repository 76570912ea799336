/*
 * Passes the compiler's diagnostics and errors to callbacks in the shared state, dropping a
 * message when its callback is unset. A docstring's reference leaves here as an opaque pointer,
 * and the caller must give it back through releaseInterned on a host with the same allocation
 * context.
 */
#include "vmcompilerhost.h"

#include <new>

namespace SQCompilation
{

void VMCompilerHost::diagnosticCallback(const DiagnosticRecord &rec)
{
  if (!_state->_compiler_diag_cb)
    return;
  SQCompilerMessage msg = {rec.intId, rec.textId, rec.line, rec.column, rec.width, rec.message, rec.fileName,
    rec.isError};
  _state->_compiler_diag_cb(_vm, &msg);
}

void VMCompilerHost::compilerErrorHandler(int severity, const char *message, const char *sourceName, int64_t line,
  int64_t column, const char *excerpt)
{
  if (_state->_compiler_error_handler)
    _state->_compiler_error_handler(_vm, severity, message, sourceName, SQInteger(line), SQInteger(column), excerpt);
}

void VMCompilerHost::setLastError(const char *message)
{
  if (_lastError)
    *_lastError = SQObjectPtr::FromString(_state, message, -1);
}

// The reference is a VM-allocated value that holds the interned string.
const char *VMCompilerHost::internDocstring(const char *text, size_t len, void **keep)
{
  void *mem = sq_vm_malloc(_state->_alloc_ctx, sizeof(SQObjectPtr));
  SQObjectPtr *ref = new (mem) SQObjectPtr(SQObjectPtr::FromString(_state, text, SQInteger(len)));
  *keep = ref;
  return _stringval(*ref);
}

// Undoes internDocstring by hand: placement new built the value, so its destructor is called
// explicitly, and the size freed must equal the size allocated there.
void VMCompilerHost::releaseInterned(void *keep)
{
  SQObjectPtr *ref = static_cast<SQObjectPtr *>(keep);
  ref->~SQObjectPtr();
  sq_vm_free(_state->_alloc_ctx, ref, sizeof(SQObjectPtr));
}

} // namespace SQCompilation
