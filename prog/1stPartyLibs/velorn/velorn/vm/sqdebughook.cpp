// Reporting events to the host's or the script's debug hook.
#include "sqclosure.h"
#include "sqnativeclosure.h"
#include "sqstate.h"

// A `forcedline` of 0 asks for the line of the frame's current instruction when the callee is a
// script closure; another value is reported as given. With no current frame the line stays -1.
void SQVM::CallDebugHook(SQInteger event, SQInteger forcedline)
{
  // The hook's own calls must not report to it.
  _debug_hook_on = false;
  const SQChar *src = nullptr;
  const SQChar *fname = "";
  SQInteger line = -1;
  SQObjectPtr srcval, fnameval;
  if (_current_frame)
  {
    const SQObjectPtr &callee = _current_frame->_closure;
    line = forcedline;
    if (sq_type(callee) == OT_CLOSURE)
    {
      SQFunctionProto *f = _closure(callee)->_function;
      if (!line)
        line = f->GetLine(_current_frame->_ip);
      srcval = f->_sourcename;
      fnameval = f->GetDisplayName();
    }
    else if (sq_type(callee) == OT_NATIVECLOSURE)
      fnameval = _nativeclosure(callee)->_name;
    // `srcval` and `fnameval` own the strings these raw pointers refer to, so they must stay in
    // scope until the hook has returned.
    src = sq_type(srcval) == OT_STRING ? _stringval(srcval) : nullptr;
    fname = sq_type(fnameval) == OT_STRING ? _stringval(fnameval) : "";
  }
  else
  {
    src = "";
    srcval = SQObjectPtr::FromString(_sharedstate, "");
    fnameval = srcval;
  }

  if (_debug_hook_native)
    _debug_hook_native(this, event, src, line, fname);
  else if (sq_type(_debug_hook_closure) != OT_NULL)
  {
    // This second reference keeps the closure alive if the hook replaces itself while running. The
    // null pushed first fills the `this` slot.
    SQObjectPtr hook = _debug_hook_closure, ignored;
    Push(SQObjectPtr());
    Push(SQObjectPtr(event));
    Push(srcval);
    Push(SQObjectPtr(line));
    Push(fnameval);
    Call(hook, 5, _top - 5, ignored, SQFalse);
    Pop(5);
  }
  _debug_hook_on = true;
}
