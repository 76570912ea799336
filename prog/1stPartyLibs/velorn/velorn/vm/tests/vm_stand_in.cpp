// A minimal script thread for the object-model tests: a value stack, the
// last error, and calls of native closures only. The interpreter's own SQVM
// replaces this file once it joins the library.
#include <sqnativeclosure.h>
#include <sqstate.h>
#include <sqvm.h>

#include <stdarg.h>
#include <stdio.h>

SQVM::SQVM(SQSharedState *ss) : SQCollectable(ss), _stack(ss->_alloc_ctx) { _stack.resize(64); }

SQVM::~SQVM() = default;

void SQVM::Release()
{
  SQAllocContext ctx = _sharedstate->_alloc_ctx;
  this->~SQVM();
  SQ_FREE(ctx, this, sizeof(SQVM));
}

void SQVM::Mark(SQCollectable **chain)
{
  if (!StartMark())
    return;
  SQSharedState::MarkObject(_lasterror, chain);
  SQSharedState::MarkObject(_roottable, chain);
  for (SQObjectPtr &v : _stack)
    SQSharedState::MarkObject(v, chain);
  EndMark(chain);
}

void SQVM::Finalize()
{
  _lasterror.Null();
  _roottable.Null();
  _stack.resize(0);
}

void SQVM::Push(const SQObjectPtr &o) { _stack[_top++] = o; }
void SQVM::Pop() { _stack[--_top].Null(); }
void SQVM::Pop(SQInteger n)
{
  for (SQInteger i = 0; i < n; i++)
    Pop();
}

bool SQVM::RaiseError(const SQChar *fmt, ...)
{
  SQChar *buf = _sharedstate->GetScratchPad(256);
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, 256, fmt, ap);
  va_end(ap);
  _lasterror = SQObjectPtr::FromString(_sharedstate, buf);
  return false;
}

bool SQVM::Call(SQObjectPtr &closure, SQInteger nparams, SQInteger stackbase, SQObjectPtr &outres, SQBool raiseerror)
{
  if (sq_type(closure) != OT_NATIVECLOSURE)
    return RaiseError("the test VM calls native closures only");
  SQInteger oldbase = _stackbase;
  _stackbase = stackbase;
  SQInteger ret = _nativeclosure(closure)->_function(this);
  _stackbase = oldbase;
  if (ret < 0)
    return false;
  if (ret > 0)
    outres = _stack[_top - 1];
  return true;
}
