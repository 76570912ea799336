// Metamethod calls and the runtime error handler.
#include "sqclosure.h"
#include "sqnativeclosure.h"
#include "sqstate.h"

bool SQVM::CallMetaMethod(SQObjectPtr &closure, SQInteger nargs, SQObjectPtr &outres)
{
  _metamethod_call_depth++;
  bool ok = Call(closure, nargs, _top - nargs, outres, SQFalse);
  _metamethod_call_depth--;
  Pop(nargs);
  return ok;
}

namespace
{
bool handler_takes_extra(const SQObjectPtr &h)
{
  if (sq_type(h) == OT_CLOSURE)
  {
    const SQFunctionProto *f = _closure(h)->_function;
    return f->_varparams || f->_nparameters >= 3;
  }
  if (sq_type(h) == OT_NATIVECLOSURE)
  {
    SQInteger check = _nativeclosure(h)->_nparamscheck;
    return check >= 3 || check <= -2;
  }
  return false;
}
} // namespace

void SQVM::NoteReportedError(const SQObject &error)
{
  SQInteger root = _frame_count - 1;
  while (root > 0 && !_frames[root]._is_root)
    root--;
  // Only a native that called this execution passes the error on as it
  // is, failing in turn: its frame is gone when its caller's trap runs.
  if (root <= 0 || sq_type(_frames[root - 1]._closure) != OT_NATIVECLOSURE)
    return;
  _reported_frames = root - 1;
  _reported_error = error;
}

void SQVM::CallErrorHandler(const SQObjectPtr &error, const SQObjectPtr &extra)
{
  // The reported line is that of the failing instruction, not the next one.
  // Native frames run no instructions.
  bool step_back = _current_frame && _current_frame->_ip;
  if (step_back)
    _current_frame->_ip--;

  if (_debug_hook_native && _current_frame)
  {
    SQChar desc[64];
    const SQChar *text = desc;
    if (sq_type(error) == OT_STRING)
      text = _stringval(error);
    else
      DescribeValue(error, desc, sizeof(desc));
    const SQObjectPtr &callee = _current_frame->_closure;
    if (sq_type(callee) == OT_CLOSURE)
    {
      SQFunctionProto *f = _closure(callee)->_function;
      const SQChar *src = sq_type(f->_sourcename) == OT_STRING ? _stringval(f->_sourcename) : nullptr;
      _debug_hook_native(this, 'e', src, f->GetLine(_current_frame->_ip), text);
    }
    else
      _debug_hook_native(this, 'e', "", 0, text);
  }

  // The handler sees the failing frame as it sees every caller: waiting
  // past the instruction that called out.
  if (step_back)
    _current_frame->_ip++;

  if (sq_type(_error_handler) != OT_NULL)
  {
    SQObjectPtr handler = _error_handler, ignored;
    SQInteger nargs = handler_takes_extra(handler) ? 3 : 2;
    if (!(_top + nargs <= SQInteger(_stack.size())))
      sq_report_assert(__FILE__, __LINE__, "SQVM::CallErrorHandler", "_top+nargs <= _stack.size()");
    else
    {
      Push(SQObjectPtr());
      Push(error);
      if (nargs == 3)
        Push(extra);
      // The handler of a stack overflow would overflow again before it
      // ran: it gets room beyond the limit while it runs.
      bool outer = _in_error_handler;
      _in_error_handler = true;
      Call(handler, nargs, _top - nargs, ignored, SQFalse);
      _in_error_handler = outer;
      Pop(nargs);
    }
  }
}
