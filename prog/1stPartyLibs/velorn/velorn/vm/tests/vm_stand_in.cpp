// A minimal script thread for the object-model tests: a value stack, the
// last error, and calls of native closures only. The interpreter's own SQVM
// replaces this file once it joins the library.
#include <sqclosure.h>
#include <sqnativeclosure.h>
#include <sqstate.h>
#include <sqvm.h>

#include <stdarg.h>
#include <stdio.h>

SQVM::SQVM(SQSharedState *ss) : SQCollectable(ss), _stack(ss->_alloc_ctx), _frame_store(ss->_alloc_ctx), _traps(ss->_alloc_ctx) { _stack.resize(64); }

SQVM::~SQVM() { Finalize(); }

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
  SQSharedState::MarkObject(_last_error, chain);
  SQSharedState::MarkObject(_root_table, chain);
  for (SQObjectPtr &v : _stack)
    SQSharedState::MarkObject(v, chain);
  EndMark(chain);
}

void SQVM::Finalize()
{
  if (_open_outers)
    CloseOuters(0);
  _frame_store.resize(0);
  _traps.resize(0);
  _debug_hook_closure.Null();
  _error_handler.Null();
  _frames = _current_frame = nullptr;
  _frame_count = _frame_capacity = 0;
  _last_error.Null();
  _root_table.Null();
  _stack.resize(0);
}

bool SQVM::Call(SQObjectPtr &closure, SQInteger nparams, SQInteger stackbase, SQObjectPtr &outres, SQBool raiseerror)
{
  if (sq_type(closure) != OT_NATIVECLOSURE)
    return RaiseError("the test VM calls native closures only");
  SQInteger oldbase = _stackbase, oldtop = _top;
  _stackbase = stackbase;
  SQInteger ret = _nativeclosure(closure)->_function(this);
  _stackbase = oldbase;
  if (ret > 0)
    outres = _stack[_top - 1];
  // What the native pushed goes with its frame, as in the real VM.
  while (_top > oldtop)
    Pop();
  return ret >= 0;
}
