// The stack-information record of one call frame: function, source, line
// and the frame's variables by name; the API's sq_pushstackinfos, which the
// threads' getstackinfos reads on their own stack.
#include "sqbaselib_shared.h"

#include "sqtable.h"
#include "sqtrace.h"

SQRESULT sq_pushstackinfos(HSQUIRRELVM v, SQInteger level)
{
  SQStackInfos si;
  if (sq_stackinfos(v, level, &si) < 0)
    return SQ_ERROR;
  SQSharedState *ss = _ss(v);
  SQTable *t = SQTable::Create(ss, 4);
  SQObjectPtr hold(t);
  auto key = [ss](const char *k) { return SQObjectPtr(SQString::Create(ss, k)); };
  t->NewSlot(key("func"), key(si.funcname ? si.funcname : "unknown"));
  t->NewSlot(key("src"), key(si.source ? si.source : "unknown"));
  t->NewSlot(key("line"), SQObjectPtr(si.line));
  SQTable *locals = SQTable::Create(ss, 0);
  SQObjectPtr lhold(locals);
  // A later variable of the same name overwrites an earlier one.
  for (SQUnsignedInteger idx = 0;; idx++)
  {
    const SQChar *name = sq_getlocal(v, SQUnsignedInteger(level), idx);
    if (!name)
      break;
    SQObjectPtr val = v->_stack[v->_top - 1];
    v->Pop();
    SQObjectPtr k = key(name);
    if (!locals->Set(k, val))
      locals->NewSlot(k, val);
  }
  t->NewSlot(key("locals"), lhold);
  v->Push(hold);
  return SQ_OK;
}

SQInteger sqbl_thread_getstackinfos(HSQUIRRELVM v)
{
  if (sq_type(sqbl_arg(v, 1)) != OT_THREAD)
    return sq_throwerror(v, "wrong parameter");
  HSQUIRRELVM t = _thread(sqbl_arg(v, 1));
  if (sq_reservestack(t, 2) < 0 || sq_pushstackinfos(t, sqbl_tointeger(sqbl_arg(v, 2))) < 0)
    return 0;
  SQObjectPtr res = t->_stack[t->_top - 1];
  t->Pop();
  return sqbl_push(v, res);
}
