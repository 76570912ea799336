// Binding native functions from declaration strings: the declaration gives
// the closure its name, flags, parameter-count check, type masks and
// docstring, and the closure goes into the table or class below it.
#include "sqtypeparser.h"

#include "sqapiutil.h"
#include "sqnativeclosure.h"

namespace
{
// A 32-bit declaration mask as a type-check entry; all bits set accepts anything.
SQInteger type_check_entry(SQUnsignedInteger32 mask) { return mask == SQ_TYPEMASK_ANY ? -1 : SQInteger(mask); }

// Encodes how many arguments a call must pass, counting `this`, hence the added 1. A positive
// result demands exactly that count and a negative one at least that many: two required arguments
// out of two give 3, while two required out of three, or two plus an ellipsis, give -3.
SQInteger params_check(const SqFunctionType &ft)
{
  bool ellipsis = ft.ellipsisArgTypeMask != 0;
  bool all_required = ft.requiredArgs == SQInteger(ft.argTypeMask.size());
  bool fits = ft.requiredArgs + 1 <= INT32_MAX;
  return !ellipsis && all_required && fits ? ft.requiredArgs + 1 : -(ft.requiredArgs + 1);
}
} // namespace

// The target table or class must be what lies on top of the stack when the name is pushed, because
// the slot is later found by fixed offsets from the top. On success the target is left there.
SQRESULT sq_new_closure_slot_from_decl_string(HSQUIRRELVM v, SQFUNCTION func, SQInteger nfreevars,
  const SQChar *typestr, const SQChar *docstring)
{
  SQSharedState *ss = v->_sharedstate;
  // This local holds a reference to the new closure, so the early error returns need no explicit
  // release.
  SQObjectPtr closure(sq_aux_newclosure(v, func, nfreevars));
  SQNativeClosure *nc = _nativeclosure(closure);

  SqFunctionType ft(ss->_alloc_ctx);
  SQInteger errpos = 0;
  SQObjectPtr errstr;
  if (!sq_parse_function_type_string(ss, typestr, ft, errpos, errstr))
  {
    const SQChar *msg = sq_type(errstr) == OT_STRING ? _stringval(errstr) : "";
    if (ss->_error_func)
      ss->_error_func(v, "%s at position %d of type '%s'\n", msg, int(errpos), typestr);
    else
      KVL_ASSERTF(false, "set 'print error function' using sq_setprintfunc()");
    KVL_ASSERTF(false, "Invalid function type string, see error message in the log");
    v->RaiseError("invalid function type string");
    return SQ_ERROR;
  }

  v->Push(ft.functionName);
  nc->_name = ft.functionName;
  if (ft.pure)
    nc->_flags |= SQ_NC_FLAG_PURE;
  if (ft.nodiscard)
    nc->_flags |= SQ_NC_FLAG_NODISCARD;
  if (ft.fastcall)
    nc->_flags |= SQ_NC_FLAG_FASTCALL;
  // Entry 0 checks `this`, so argument i is checked by entry i + 1; three declared arguments make
  // four entries.
  nc->_typecheck.resize(ft.argTypeMask.size() + 1);
  nc->_typecheck[0] = type_check_entry(ft.objectTypeMask);
  for (SQUnsignedInteger i = 0; i < ft.argTypeMask.size(); i++)
    nc->_typecheck[i + 1] = type_check_entry(ft.argTypeMask[i]);
  // Called only after the whole mask array is filled, so that it works from the final entries.
  nc->TypeMasksChanged();
  nc->_nparamscheck = params_check(ft);
  nc->_result_type_mask = ft.returnTypeMask;

  SQUnsignedInteger32 id = ss->AddNativeDocString(docstring, typestr);
  if (!id)
  {
    // An id of 0 means that no docstring was stored; the name pushed above is taken off again
    // before failing.
    v->Pop();
    v->RaiseError("too many docstrings in the shared state");
    return SQ_ERROR;
  }
  nc->SetDocStringId(id);
  v->Push(closure);

  if (!sq_aux_paramscheck(v, 3))
    return SQ_ERROR;
  // From here the stack reads target, name, closure, with the closure on top.
  SQObjectPtr target = v->_stack[v->_top - 3];
  if (sq_type(target) != OT_TABLE && sq_type(target) != OT_CLASS)
  {
    v->RaiseError("cannot add slot to '%s'", GetTypeName(target));
    return SQ_ERROR;
  }
  if (!v->NewSlot(target, v->_stack[v->_top - 2], v->_stack[v->_top - 1], false))
    return SQ_ERROR;
  v->Pop(2);
  return SQ_OK;
}
