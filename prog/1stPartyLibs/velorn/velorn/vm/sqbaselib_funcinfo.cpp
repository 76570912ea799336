// Reflection of functions: the function-description and arity records of
// getfuncinfos and getarity, and free variables. Classes describe their
// constructor and instances their _call metamethod.
#include "sqbaselib_shared.h"

#include "sqarray.h"
#include "sqclass.h"
#include "sqclosure.h"
#include "sqfuncproto.h"
#include "sqnativeclosure.h"
#include "sqtable.h"
#include "sqtypemask.h"
#include "sqtypeparser.h"

#include <stdio.h>

namespace
{
// Each value is an index into _funcinfo_keys of the shared state, where set() finds the key
// object, so the order here has to match the order in which that array is filled.
enum FuncInfoKey
{
  FI_NATIVE,
  FI_PURE,
  FI_NODISCARD,
  FI_FASTCALL,
  FI_NAME,
  FI_FREEVARS,
  FI_SRC,
  FI_LINE,
  FI_PARAMETERS,
  FI_DEFPARAMS,
  FI_REQUIRED_PARAMS,
  FI_PARAMSCHECK,
  FI_VARARGS,
  FI_TYPECHECK,
  FI_RETURN_TYPE_MASK,
  FI_VARARGS_TYPE_MASK,
  FI_DOC,
  FI_NUM_PARAMS,
  FI_NUM_REQUIRED,
  // Stored as a value rather than a key: native_infos puts this object first in the parameter
  // list.
  FI_THIS,
};

// The mask of `this` in a function that declares no types: what a method
// may be called on.
const SQInteger UNDECLARED_THIS_MASK = 49313;

// Masks are unsigned 32-bit values and widen to non-negative integers, so -1 can stand for "any
// type" without clashing with another mask.
SQInteger mask_value(SQUnsignedInteger32 m) { return m == SQ_TYPEMASK_ANY ? -1 : SQInteger(m); }

void set(HSQUIRRELVM v, SQTable *t, FuncInfoKey k, const SQObjectPtr &val) { t->NewSlot(_ss(v)->_funcinfo_keys[k], val); }

// The callable a value describes: a function itself, a class's constructor,
// an instance's _call; false when there is none.
bool described_function(const SQObjectPtr &o, SQObjectPtr &fn)
{
  switch (sq_type(o))
  {
    case OT_CLOSURE:
    case OT_NATIVECLOSURE: fn = o; return true;
    case OT_CLASS: return _class(o)->GetConstructor(fn);
    case OT_INSTANCE: return _instance(o)->GetMetaMethod(MT_CALL, fn);
    default: return false;
  }
}

// The declaration of a native function bound from one, parsed again.
bool native_declaration(HSQUIRRELVM v, SQNativeClosure *nc, SqFunctionType &ft, bool &has, bool &failed)
{
  // There are three outcomes: no declaration (has false), a parsed one (has true, ft filled) and a
  // parse error (failed true, the VM's error raised). The callers below ignore the returned value
  // and test failed first, then has.
  has = false;
  failed = false;
  SQString *decl = _ss(v)->GetNativeDeclString(nc->GetDocStringId());
  if (!decl)
    return true;
  has = true;
  SQInteger pos = 0;
  SQObjectPtr err;
  if (sq_parse_function_type_string(_ss(v), decl->_val, ft, pos, err))
    return true;
  failed = true;
  return v->RaiseError("%s at position %d of type '%s'", sq_type(err) == OT_STRING ? _stringval(err) : "", int(pos),
    decl->_val);
}

SQObjectPtr doc_of(HSQUIRRELVM v, SQUnsignedInteger32 id)
{
  // Id 0 stands for no documentation; the record then holds null under its doc key instead of
  // lacking the key.
  SQString *doc = id ? _ss(v)->GetDocString(id) : nullptr;
  return doc ? SQObjectPtr(doc) : SQObjectPtr();
}

SQInteger closure_infos(HSQUIRRELVM v, SQClosure *c)
{
  SQFunctionProto *f = c->_function;
  SQTable *t = SQTable::Create(_ss(v), 20);
  // This reference keeps the table alive through the allocations that follow, as t is a plain
  // pointer. The arrays below are held the same way.
  SQObjectPtr hold(t);
  // _nparameters counts `this` and, in a variadic function, one slot for the extra arguments,
  // which the record reports separately. For function(a, b, ...) it is 4, so nparams is 3.
  SQInteger nparams = f->_nparameters - (f->_varparams ? 1 : 0);
  set(v, t, FI_NATIVE, SQObjectPtr(false));
  set(v, t, FI_PURE, SQObjectPtr((f->_flags & SQ_FUNC_FLAG_PURE) != 0));
  set(v, t, FI_NODISCARD, SQObjectPtr((f->_flags & SQ_FUNC_FLAG_NODISCARD) != 0));
  set(v, t, FI_FASTCALL, SQObjectPtr(false));
  set(v, t, FI_NAME, f->GetDisplayName());
  set(v, t, FI_FREEVARS, SQObjectPtr(f->_noutervalues));
  set(v, t, FI_SRC, f->_sourcename);
  SQObjectPtr fo(c);
  SQFunctionInfo fi;
  sq_ext_getfuncinfo(&fo, &fi);
  set(v, t, FI_LINE, SQObjectPtr(fi.line & INT64_MAX));
  SQArray *params = SQArray::Create(_ss(v), nparams);
  SQObjectPtr ph(params);
  SQArray *typecheck = SQArray::Create(_ss(v), nparams);
  SQObjectPtr th(typecheck);
  for (SQInteger i = 0; i < nparams; i++)
  {
    params->_values[i] = f->_parameters[i];
    // An untyped function(a, b) reports 49313, -1, -1. Once the function has masks, the one at
    // index 0 applies to `this` as well.
    SQInteger m = f->_param_type_masks ? mask_value(f->_param_type_masks[i]) : (i == 0 ? UNDECLARED_THIS_MASK : -1);
    typecheck->_values[i] = SQObjectPtr(m);
  }
  set(v, t, FI_PARAMETERS, ph);
  // Default values come from the closure, their count from the prototype. The required count set
  // below includes `this`: function(a, b = 1) has nparams 3 and one default, so 2 are required.
  SQArray *defs = SQArray::Create(_ss(v), f->_ndefaultparams);
  SQObjectPtr dh(defs);
  for (SQInteger i = 0; i < f->_ndefaultparams; i++)
    defs->_values[i] = c->_defaultparams[i];
  set(v, t, FI_DEFPARAMS, dh);
  set(v, t, FI_REQUIRED_PARAMS, SQObjectPtr(nparams - f->_ndefaultparams));
  set(v, t, FI_VARARGS, SQObjectPtr(f->_varparams != 0));
  set(v, t, FI_TYPECHECK, th);
  set(v, t, FI_RETURN_TYPE_MASK, SQObjectPtr(mask_value(f->_result_type_mask)));
  // The variadic slot is the last parameter, which the loop above left out, so its mask is read
  // here. 0 means that no extra arguments are taken.
  SQInteger varmask = 0;
  if (f->_varparams)
    varmask = f->_param_type_masks ? mask_value(f->_param_type_masks[f->_nparameters - 1]) : -1;
  set(v, t, FI_VARARGS_TYPE_MASK, SQObjectPtr(varmask));
  set(v, t, FI_DOC, doc_of(v, f->GetDocStringId()));
  return sqbl_push(v, hold);
}

SQInteger native_infos(HSQUIRRELVM v, SQNativeClosure *nc)
{
  SqFunctionType ft(_ss(v)->_alloc_ctx);
  bool has = false, failed = false;
  native_declaration(v, nc, ft, has, failed);
  if (failed)
    return SQ_ERROR;
  SQTable *t = SQTable::Create(_ss(v), 20);
  SQObjectPtr hold(t);
  // The check counts `this`: a positive value is an exact count, a negative one a minimum (-3
  // means at least 3), and 0 sets no limit and is reported as 1 required.
  SQInteger check = nc->_nparamscheck;
  set(v, t, FI_NATIVE, SQObjectPtr(true));
  set(v, t, FI_PURE, SQObjectPtr(nc->IsPure()));
  set(v, t, FI_NODISCARD, SQObjectPtr((nc->_flags & SQ_NC_FLAG_NODISCARD) != 0));
  set(v, t, FI_FASTCALL, SQObjectPtr((nc->_flags & SQ_NC_FLAG_FASTCALL) != 0));
  set(v, t, FI_NAME, nc->_name);
  set(v, t, FI_FREEVARS, SQObjectPtr(SQInteger(nc->_noutervalues)));
  set(v, t, FI_SRC, SQObjectPtr());
  set(v, t, FI_LINE, SQObjectPtr());
  SQArray *params = SQArray::Create(_ss(v), 0);
  SQObjectPtr ph(params);
  params->Append(_ss(v)->_funcinfo_keys[FI_THIS]);
  SQArray *defs = SQArray::Create(_ss(v), 0);
  SQObjectPtr dh(defs);
  bool varargs;
  SQInteger varmask;
  if (has)
  {
    for (SQUnsignedInteger i = 0; i < ft.argNames.size(); i++)
      params->Append(ft.argNames[i]);
    // A null below requiredArgs means "no default" and is skipped; from requiredArgs on it is a
    // real default of null. With requiredArgs 1 and values null, null, 5 the record gets null and
    // 5.
    for (SQUnsignedInteger i = 0; i < ft.defaultValues.size(); i++)
      if (sq_type(ft.defaultValues[i]) != OT_NULL || SQInteger(i) >= ft.requiredArgs)
        defs->Append(ft.defaultValues[i]);
    varargs = ft.ellipsisArgTypeMask != 0;
    varmask = varargs ? mask_value(ft.ellipsisArgTypeMask) : 0;
  }
  else
  {
    // Without a declaration the names are made up from the check: -3 gives arg1 and arg2 after
    // `this`, while 0 and 1 give none.
    SQInteger n = check < 0 ? -check : check;
    for (SQInteger i = 1; i < n; i++)
    {
      SQChar name[32];
      snprintf(name, sizeof(name), "arg%d", int(i));
      params->Append(SQObjectPtr(SQString::Create(_ss(v), name)));
    }
    varargs = check <= 0;
    varmask = varargs ? -1 : 0;
  }
  set(v, t, FI_PARAMETERS, ph);
  set(v, t, FI_DEFPARAMS, dh);
  set(v, t, FI_REQUIRED_PARAMS, SQObjectPtr(check == 0 ? 1 : (check < 0 ? -check : check)));
  set(v, t, FI_PARAMSCHECK, SQObjectPtr(check));
  set(v, t, FI_VARARGS, SQObjectPtr(varargs));
  SQArray *typecheck = SQArray::Create(_ss(v), 0);
  SQObjectPtr th(typecheck);
  for (SQUnsignedInteger i = 0; i < nc->_typecheck.size(); i++)
    typecheck->Append(SQObjectPtr(nc->_typecheck[i]));
  set(v, t, FI_TYPECHECK, th);
  set(v, t, FI_RETURN_TYPE_MASK, SQObjectPtr(mask_value(nc->_result_type_mask)));
  set(v, t, FI_VARARGS_TYPE_MASK, SQObjectPtr(varmask));
  set(v, t, FI_DOC, doc_of(v, nc->GetDocStringId()));
  return sqbl_push(v, hold);
}

// Both counts leave `this` out, unlike the required count of getfuncinfos.
SQInteger arity_record(HSQUIRRELVM v, SQInteger num_params, SQInteger num_required, bool varargs)
{
  SQTable *t = SQTable::Create(_ss(v), 3);
  SQObjectPtr hold(t);
  set(v, t, FI_NUM_PARAMS, SQObjectPtr(num_params));
  set(v, t, FI_NUM_REQUIRED, SQObjectPtr(num_required));
  set(v, t, FI_VARARGS, SQObjectPtr(varargs));
  return sqbl_push(v, hold);
}
} // namespace

SQInteger sqbl_getfuncinfos(HSQUIRRELVM v)
{
  SQObjectPtr fn;
  if (!described_function(sqbl_arg(v, 1), fn))
    return 0;
  // Whatever is not OT_CLOSURE is read as a native closure, so described_function may hand out
  // only these two types.
  return sq_type(fn) == OT_CLOSURE ? closure_infos(v, _closure(fn)) : native_infos(v, _nativeclosure(fn));
}

SQInteger sqbl_getarity(HSQUIRRELVM v)
{
  SQObjectPtr fn;
  if (!described_function(sqbl_arg(v, 1), fn))
    return 0;
  if (sq_type(fn) == OT_CLOSURE)
  {
    SQFunctionProto *f = _closure(fn)->_function;
    // For function(a, b = 1, ...) _nparameters is 4, so n is 2 and one argument is required.
    SQInteger n = f->_nparameters - 1 - (f->_varparams ? 1 : 0);
    return arity_record(v, n, n - f->_ndefaultparams, f->_varparams != 0);
  }
  SQNativeClosure *nc = _nativeclosure(fn);
  SqFunctionType ft(_ss(v)->_alloc_ctx);
  bool has = false, failed = false;
  native_declaration(v, nc, ft, has, failed);
  if (failed)
    return SQ_ERROR;
  if (has)
    return arity_record(v, SQInteger(ft.argTypeMask.size()), ft.requiredArgs, ft.ellipsisArgTypeMask != 0);
  SQInteger check = nc->_nparamscheck;
  // A check of 3 gives two arguments, -2 gives one and varargs. 0 is handled apart, as subtracting
  // `this` from it would give -1.
  SQInteger n = check == 0 ? 0 : (check < 0 ? -check : check) - 1;
  return arity_record(v, n, n, check <= 0);
}

SQInteger sqbl_getfreevar(HSQUIRRELVM v)
{
  SQInteger idx = _integer(sqbl_arg(v, 2));
  // A negative index is refused before the cast, which would turn it into a huge unsigned one.
  const SQChar *freename = idx < 0 ? nullptr : sq_getfreevariable(v, 1, SQUnsignedInteger(idx));
  if (!freename)
    return sq_throwerror(v, "Invalid free variable index");
  // sq_getfreevariable leaves the variable's value on the stack; it is copied into a reference
  // before Pop drops it.
  SQObjectPtr name(SQString::Create(_ss(v), freename)), value = sq_stackslot(v, -1);
  v->Pop();
  SQTable *t = SQTable::Create(_ss(v), 2);
  SQObjectPtr hold(t);
  t->NewSlot(SQObjectPtr(SQString::Create(_ss(v), "name")), name);
  t->NewSlot(SQObjectPtr(SQString::Create(_ss(v), "value")), value);
  return sqbl_push(v, hold);
}
