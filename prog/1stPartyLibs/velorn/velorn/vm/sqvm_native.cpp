// Checks around native calls and the clean-up after a failed fastcall.
#include "sqnativeclosure.h"
#include "sqstate.h"
#include "sqvm.h"

namespace
{
const SQChar *native_name(SQNativeClosure *nc, const SQChar *unnamed)
{
  return sq_type(nc->_name) == OT_STRING ? _stringval(nc->_name) : unnamed;
}
} // namespace

bool SQVM::CheckNativeParamTypes(SQNativeClosure *nc, SQInteger base, SQInteger nargs)
{
  SQInteger nmasks = SQInteger(nc->_typecheck.size());
  for (SQInteger i = 0; i < nargs && i < nmasks; i++)
  {
    SQInteger mask = nc->_typecheck[i];
    if (mask == -1)
      continue;
    SQObjectType type = sq_type(_stack[base + i]);
    SQInteger bits = type == OT_NULL ? _RT_NULL : SQInteger(type);
    if (!(bits & mask))
      return RaiseParamTypeError(i, mask, type, native_name(nc, nullptr));
  }
  return true;
}

void SQVM::FailFastCall(SQNativeClosure *nc, SQInteger first, SQInteger end, SQInteger result)
{
  for (SQInteger i = first; i < end; i++)
    _stack[i].Null();
  if (result == SQ_SUSPEND_FLAG || result == SQ_TAILCALL_FLAG)
    RaiseError("fastcall function '%s' must not suspend or tailcall", native_name(nc, "<unknown>"));
  else
    RaiseErrorValue(_last_error);
}
