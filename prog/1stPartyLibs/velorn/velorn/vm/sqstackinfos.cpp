// Call-frame information for the API.
#include "sqclosure.h"
#include "sqnativeclosure.h"
#include "sqstate.h"
#include "sqtrace.h"

SQRESULT sq_stackinfos(HSQUIRRELVM v, SQInteger level, SQStackInfos *si)
{
  if (level < 0 || level >= v->_frame_count)
    return SQ_ERROR;
  const SQVM::CallFrame &ci = v->_frames[v->_frame_count - 1 - level];
  const SQObjectPtr &callee = ci._closure;
  // The frame-information texts of fixed names would be strings of their
  // own that nothing holds; these constants outlive the call.
  si->funcname = "unknown";
  si->source = "unknown";
  si->line = 0;
  if (sq_type(callee) == OT_CLOSURE)
  {
    SQFunctionProto *f = _closure(callee)->_function;
    const SQObjectPtr &name = f->GetDisplayName();
    if (sq_type(name) == OT_STRING)
      si->funcname = _stringval(name);
    if (sq_type(f->_sourcename) == OT_STRING)
      si->source = _stringval(f->_sourcename);
    // A frame below the current one waits in the call made by the
    // instruction before its stored ip, which may already be on the next
    // line; the current frame's ip is the instruction it is at.
    const SQInstruction *ip = ci._ip;
    if (level > 0 && ip > f->Instructions())
      ip--;
    si->line = f->GetLine(ip);
  }
  else if (sq_type(callee) == OT_NATIVECLOSURE)
  {
    const SQObjectPtr &name = _nativeclosure(callee)->_name;
    if (sq_type(name) == OT_STRING)
      si->funcname = _stringval(name);
    si->source = "NATIVE";
    si->line = -1;
  }
  return SQ_OK;
}

SQRESULT sq_getframeclosure(HSQUIRRELVM v, SQInteger level, HSQOBJECT *out)
{
  if (level < 0 || level >= v->_frame_count)
    return SQ_ERROR;
  *out = v->_frames[v->_frame_count - 1 - level]._closure;
  return SQ_OK;
}
