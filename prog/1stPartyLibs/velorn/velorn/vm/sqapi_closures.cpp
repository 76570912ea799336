// Native closures, their checks, names and docstrings; closure inspection,
// environments and purity. Then what debuggers and the debug library ask:
// a function's signature as declaration text or as a table (a native's own
// declaration when it was bound from one, else from the parameters the
// function carries), doc strings, the constant the compiler evaluates, the
// text of a type mask and the watchdog hook's clock slot.
#include "sqapiutil.h"
#include "sqarray.h"
#include "sqclass.h"
#include "sqclosure.h"
#include "sqfuncproto.h"
#include "sqnativeclosure.h"
#include "sqtable.h"
#include "sqtypemask.h"
#include "sqtypeparser.h"

#include <stdio.h>

// Moves nfreevars values off the stack into the closure, top first, so they end up in reverse:
// after pushing a and then b, _outervalues[0] is b and [1] is a. The caller gets a bare pointer
// and must put it in a counted reference, as sq_newclosure does by pushing it.
SQNativeClosure *sq_aux_newclosure(HSQUIRRELVM v, SQFUNCTION func, SQInteger nfreevars)
{
  SQNativeClosure *nc = SQNativeClosure::Create(v->_sharedstate, func, nfreevars);
  nc->_nparamscheck = 0;
  for (SQInteger i = 0; i < nfreevars; i++)
  {
    nc->_outervalues[i] = v->_stack[v->_top - 1];
    v->Pop();
  }
  return nc;
}

void sq_newclosure(HSQUIRRELVM v, SQFUNCTION func, SQInteger nfreevars)
{
  v->Push(SQObjectPtr(sq_aux_newclosure(v, func, nfreevars)));
}

// Works on the native closure at the top of the stack and leaves it there.
SQRESULT sq_setparamscheck(HSQUIRRELVM v, SQInteger nparamscheck, const SQChar *typemask)
{
  SQObjectPtr &o = v->_stack[v->_top - 1];
  if (sq_type(o) != OT_NATIVECLOSURE)
  {
    v->RaiseError("native closure expected");
    return SQ_ERROR;
  }
  SQNativeClosure *nc = _nativeclosure(o);
  // The masks are compiled into a temporary, so an invalid string leaves the closure's former
  // check untouched. A null typemask leaves the temporary empty, which clears any masks set
  // earlier.
  sqvector<SQInteger> masks(v->_sharedstate->_alloc_ctx);
  if (typemask && !CompileTypemask(masks, typemask))
  {
    v->RaiseError("invalid typemask");
    return SQ_ERROR;
  }
  nc->_typecheck.copy(masks);
  nc->TypeMasksChanged();
  // The count includes the receiver: with SQ_MATCHTYPEMASKSTRING, a string that compiles to three
  // masks asks for `this` and two arguments.
  nc->_nparamscheck = nparamscheck == SQ_MATCHTYPEMASKSTRING ? SQInteger(masks.size()) : nparamscheck;
  return SQ_OK;
}

SQRESULT sq_setnativeclosurename(HSQUIRRELVM v, SQInteger idx, const SQChar *name)
{
  SQObjectPtr &o = sq_stackslot(v, idx);
  if (sq_type(o) != OT_NATIVECLOSURE)
  {
    v->RaiseError("the object is not a nativeclosure");
    return SQ_ERROR;
  }
  _nativeclosure(o)->_name = SQObjectPtr::FromString(v->_sharedstate, name);
  return SQ_OK;
}

SQRESULT sq_setnativeclosuredocstring(HSQUIRRELVM v, SQInteger idx, const SQChar *docstring)
{
  KVL_ASSERT_RETURN(docstring, SQ_ERROR);
  SQObjectPtr &o = sq_stackslot(v, idx);
  if (sq_type(o) != OT_NATIVECLOSURE)
  {
    v->RaiseError("the object is not a nativeclosure");
    return SQ_ERROR;
  }
  SQNativeClosure *nc = _nativeclosure(o);
  SQSharedState *ss = v->_sharedstate;
  // Docstring and declaration are registered together under one id. The current declaration is
  // therefore looked up and passed along, or giving the closure a new docstring would lose the
  // declaration that sq_pushfunctiondecl and sq_pushfunctionsignature read.
  SQString *decl = ss->GetNativeDeclString(nc->GetDocStringId());
  SQUnsignedInteger32 id = ss->AddNativeDocString(docstring, decl ? decl->_val : nullptr);
  // Zero is the failure value; the closure then keeps its former id.
  if (!id)
  {
    v->RaiseError("too many docstrings in the shared state");
    return SQ_ERROR;
  }
  nc->SetDocStringId(id);
  return SQ_OK;
}

// The two kinds report different things in nparams. A script function gives its declared count,
// with `this` and a variadic parameter included; a native gives its raw check value, which can be
// 0 or, for a minimum count, negative.
SQRESULT sq_getclosureinfo(HSQUIRRELVM v, SQInteger idx, SQInteger *nparams, SQInteger *nfreevars)
{
  SQObjectPtr &o = sq_stackslot(v, idx);
  if (sq_type(o) == OT_CLOSURE)
  {
    SQFunctionProto *f = _closure(o)->_function;
    *nparams = f->_nparameters;
    *nfreevars = f->_noutervalues;
    return SQ_OK;
  }
  if (sq_type(o) == OT_NATIVECLOSURE)
  {
    *nparams = _nativeclosure(o)->_nparamscheck;
    *nfreevars = SQInteger(_nativeclosure(o)->_noutervalues);
    return SQ_OK;
  }
  v->RaiseError("the object is not a closure");
  return SQ_ERROR;
}

SQRESULT sq_getclosurename(HSQUIRRELVM v, SQInteger idx)
{
  SQObjectPtr &o = sq_stackslot(v, idx);
  if (sq_type(o) == OT_NATIVECLOSURE)
  {
    v->Push(SQObjectPtr(_nativeclosure(o)->_name));
    return SQ_OK;
  }
  if (sq_type(o) == OT_CLOSURE)
  {
    v->Push(SQObjectPtr(_closure(o)->_function->GetDisplayName()));
    return SQ_OK;
  }
  v->RaiseError("the target is not a closure");
  return SQ_ERROR;
}

// Pushes the variable's value and returns its name. A null result means that nothing was pushed,
// so the caller must pop only after a result that is not null. A script variable whose name is not
// a string gives an empty name, with its value still pushed.
const SQChar *sq_getfreevariable(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger nval)
{
  SQObjectPtr &o = sq_stackslot(v, idx);
  if (sq_type(o) == OT_CLOSURE)
  {
    SQClosure *c = _closure(o);
    SQFunctionProto *f = c->_function;
    if (nval >= SQUnsignedInteger(f->_noutervalues))
      return nullptr;
    const SQObjectPtr &outer = c->_outervalues[nval];
    // A captured variable may sit behind an outer object; the value it points to is pushed, not
    // the outer itself.
    v->Push(sq_type(outer) == OT_OUTER ? *_outer(outer)->_valptr : outer);
    const SQObjectPtr &name = f->_outervalues[nval]._name;
    return sq_type(name) == OT_STRING ? _stringval(name) : "";
  }
  if (sq_type(o) == OT_NATIVECLOSURE)
  {
    SQNativeClosure *nc = _nativeclosure(o);
    if (nval >= nc->_noutervalues)
      return nullptr;
    v->Push(nc->_outervalues[nval]);
    return "@NATIVE";
  }
  return nullptr;
}

namespace
{
// The closure's _env is a raw pointer, so its reference is counted by hand here and must be
// released by hand when _env is replaced. The value must be of a reference-counted type, which
// sq_bindenv checks first.
SQWeakRef *env_weakref(HSQUIRRELVM v, const SQObject &env)
{
  SQWeakRef *w = _refcounted(env)->GetWeakRef(v->_sharedstate->_alloc_ctx, sq_type(env), env._flags);
  w->_uiRef++; // the closure's own reference
  return w;
}
} // namespace

// Replaces the environment at the top of the stack with a new closure bound to it; the closure at
// idx is not changed. On an error the environment stays on the stack.
SQRESULT sq_bindenv(HSQUIRRELVM v, SQInteger idx)
{
  SQObjectPtr &o = sq_stackslot(v, idx);
  if (sq_type(o) != OT_CLOSURE && sq_type(o) != OT_NATIVECLOSURE)
  {
    v->RaiseError("the target is not a closure");
    return SQ_ERROR;
  }
  SQObjectPtr &env = v->_stack[v->_top - 1];
  SQObjectType et = sq_type(env);
  if (et != OT_TABLE && et != OT_ARRAY && et != OT_CLASS && et != OT_INSTANCE)
  {
    v->RaiseError("invalid environment");
    return SQ_ERROR;
  }
  SQObjectPtr copy;
  if (sq_type(o) == OT_CLOSURE)
  {
    SQClosure *src = _closure(o);
    SQFunctionProto *f = src->_function;
    SQClosure *c = SQClosure::Create(v->_sharedstate, f);
    copy = c;
    // Copying the entries makes both closures refer to the same outer objects, so a variable
    // captured that way stays shared between the original and the bound copy.
    for (SQInteger i = 0; i < f->_noutervalues; i++)
      c->_outervalues[i] = src->_outervalues[i];
    for (SQInteger i = 0; i < f->_ndefaultparams; i++)
      c->_defaultparams[i] = src->_defaultparams[i];
    c->_env = env_weakref(v, env);
    // sq_call takes its short path only when params equals this field, and params is at least 0
    // there, so -1 can never match.
    c->_plain_nargs = -1; // every call replaces `this`
  }
  else
  {
    SQNativeClosure *nc = _nativeclosure(o)->Clone();
    copy = nc;
    // The clone may arrive with an environment of its own, whose reference has to go before a new
    // one is stored. It is wrapped in an SQObject because __Release takes a type and a value, and
    // _env is cleared first so that it never points to something released.
    if (nc->_env)
    {
      SQObject old;
      old._type = OT_WEAKREF;
      old._flags = 0;
      old._unVal.pWeakRef = nc->_env;
      nc->_env = nullptr;
      __Release(old._type, old._unVal);
    }
    nc->_env = env_weakref(v, env);
  }
  // This drops the stack's reference to the environment. The closure holds it only weakly, so
  // something else must keep it alive.
  v->Pop();
  v->Push(copy);
  return SQ_OK;
}

// For a script closure the flag goes on the function prototype, so every closure made from that
// function becomes pure, including copies from sq_bindenv. For a native it goes on this one
// closure.
SQRESULT sq_mark_pure_inplace(HSQUIRRELVM v, SQInteger idx)
{
  SQObjectPtr &o = sq_stackslot(v, idx);
  if (sq_type(o) == OT_CLOSURE)
  {
    SQFunctionProto *f = _closure(o)->_function;
    if (f->_flags & SQ_FUNC_FLAG_ASYNC)
    {
      v->RaiseError("an async function cannot be pure: each call starts a new task");
      return SQ_ERROR;
    }
    f->_flags |= SQ_FUNC_FLAG_PURE;
    return SQ_OK;
  }
  if (sq_type(o) == OT_NATIVECLOSURE)
  {
    _nativeclosure(o)->_flags |= SQ_NC_FLAG_PURE;
    return SQ_OK;
  }
  v->RaiseError("Type '%s' cannot be marked as a pure function", GetTypeName(o));
  return SQ_ERROR;
}

// Needs no VM and raises nothing: a null pointer or a value that is not a function is simply not
// pure.
SQBool sq_is_pure_function(const HSQOBJECT *o)
{
  if (!o)
    return SQFalse;
  if (sq_type(*o) == OT_CLOSURE)
    return (_closure(*o)->_function->_flags & SQ_FUNC_FLAG_PURE) ? SQTrue : SQFalse;
  if (sq_type(*o) == OT_NATIVECLOSURE)
    return _nativeclosure(*o)->IsPure() ? SQTrue : SQFalse;
  return SQFalse;
}

namespace
{
// The object mask of a function without type information: what a method
// may be called on (null, table, userdata, class and instance).
const SQUnsignedInteger32 UNTYPED_THIS_MASK = 0xC0A1u;
// Room for every type name joined by '|'.
const int TYPE_MASK_TEXT_SIZE = 2048;

// The mask that accepts any type is shown to scripts as -1; other masks keep their bits as a
// number.
SQInteger signature_mask(SQUnsignedInteger32 m) { return m == SQ_TYPEMASK_ANY ? -1 : SQInteger(m); }

// The three lists are parallel, so each argument adds one entry to every one of them. The default
// value is a null placeholder.
void add_signature_arg(SqFunctionType &ft, const SQObjectPtr &name, SQUnsignedInteger32 mask)
{
  ft.argNames.push_back(name);
  ft.argTypeMask.push_back(mask);
  ft.defaultValues.push_back(SQObjectPtr());
}

// Slot 0 of the parameters is `this`, and a variadic function's last slot is its extra arguments;
// neither is listed as an argument. For f(a, b = 1, ...) _nparameters is 4, so nparams is 3,
// requiredArgs is 3 - 1 - 1 = 1, the loop adds a and b, and the ellipsis mask comes from masks[3].
void closure_signature(SQClosure *c, SqFunctionType &ft)
{
  SQFunctionProto *f = c->_function;
  const SQUnsignedInteger32 *masks = f->_param_type_masks;
  SQInteger nparams = f->_nparameters - (f->_varparams ? 1 : 0);
  ft.functionName = f->GetDisplayName();
  ft.returnTypeMask = f->_result_type_mask;
  ft.objectTypeMask = masks ? masks[0] : UNTYPED_THIS_MASK;
  ft.requiredArgs = nparams - f->_ndefaultparams - 1;
  for (SQInteger i = 1; i < nparams; i++)
    add_signature_arg(ft, f->_parameters[i], masks ? masks[i] : SQ_TYPEMASK_ANY);
  ft.ellipsisArgTypeMask = 0;
  if (f->_varparams)
    ft.ellipsisArgTypeMask = masks ? masks[f->_nparameters - 1] : SQ_TYPEMASK_ANY;
  ft.pure = (f->_flags & SQ_FUNC_FLAG_PURE) != 0;
  ft.nodiscard = (f->_flags & SQ_FUNC_FLAG_NODISCARD) != 0;
  ft.fastcall = false;
}

// A native without a declaration string described from its parameter
// check; `for_decl` keeps the declaration text to the required arguments
// unless the function is variadic.
void native_check_signature(SQSharedState *ss, SQNativeClosure *nc, SqFunctionType &ft, bool for_decl)
{
  SQInteger check = nc->_nparamscheck;
  // The check counts the receiver, and a negative one means "at least". So 3 gives two required
  // arguments, -3 gives two with more allowed, and 0, no check, gives none.
  SQInteger required = check == 0 ? 0 : (check < 0 ? -check : check) - 1;
  SQInteger masks = SQInteger(nc->_typecheck.size());
  SQInteger nargs = required;
  // Masks can describe more arguments than are required. With a check of 2 and four masks, the
  // table lists three arguments and the declaration text one; with a check of -2, both list three.
  if ((!for_decl || check < 0) && masks - 1 > nargs)
    nargs = masks - 1;
  ft.functionName = nc->_name;
  ft.returnTypeMask = SQ_TYPEMASK_ANY;
  ft.objectTypeMask = masks ? SQUnsignedInteger32(nc->_typecheck[0]) : UNTYPED_THIS_MASK;
  ft.requiredArgs = required;
  for (SQInteger i = 1; i <= nargs; i++)
  {
    SQChar name[32];
    // Natives carry no parameter names here, so arguments are numbered from 1, matching their
    // index in _typecheck, where 0 is the receiver.
    snprintf(name, sizeof(name), "arg%d", int(i));
    add_signature_arg(ft, SQObjectPtr(SQString::Create(ss, name)),
      i < masks ? SQUnsignedInteger32(nc->_typecheck[i]) : SQ_TYPEMASK_ANY);
  }
  ft.ellipsisArgTypeMask = check < 0 ? SQ_TYPEMASK_ANY : 0;
  ft.pure = nc->IsPure();
  ft.nodiscard = (nc->_flags & SQ_NC_FLAG_NODISCARD) != 0;
  ft.fastcall = (nc->_flags & SQ_NC_FLAG_FASTCALL) != 0;
}

// The doc string of a function, a class or an instance's class; null for
// other values and for those without one.
SQObjectPtr doc_string_of(SQSharedState *ss, const SQObjectPtr &o)
{
  // Stays 0, the id that stands for no docstring, for types the switch does not handle.
  SQUnsignedInteger32 id = 0;
  switch (sq_type(o))
  {
    case OT_CLOSURE: id = _closure(o)->_function->GetDocStringId(); break;
    case OT_NATIVECLOSURE: id = _nativeclosure(o)->GetDocStringId(); break;
    case OT_CLASS: id = _class(o)->GetDocStringId(); break;
    case OT_INSTANCE: id = _instance(o)->_class->GetDocStringId(); break;
    default: break;
  }
  SQString *doc = ss->GetDocString(id);
  return doc ? SQObjectPtr(doc) : SQObjectPtr();
}

void set_signature_slot(SQSharedState *ss, SQTable *t, const SQChar *key, const SQObjectPtr &val)
{
  t->NewSlot(SQObjectPtr(SQString::Create(ss, key)), val);
}

SQObjectPtr signature_mask_array(SQSharedState *ss, const sqvector<SQUnsignedInteger32> &masks)
{
  SQArray *a = SQArray::Create(ss, 0);
  // Holds a reference while the array is filled and until the caller has taken it.
  SQObjectPtr hold(a);
  for (SQUnsignedInteger i = 0; i < masks.size(); i++)
    a->Append(SQObjectPtr(signature_mask(masks[i])));
  return hold;
}

SQObjectPtr signature_table(SQSharedState *ss, const SqFunctionType &ft, const SQObjectPtr &fn)
{
  // Twelve slots are set below; keep this number in step when adding or removing a key.
  SQTable *t = SQTable::Create(ss, 12);
  SQObjectPtr hold(t);
  set_signature_slot(ss, t, "functionName", ft.functionName);
  set_signature_slot(ss, t, "returnTypeMask", SQObjectPtr(signature_mask(ft.returnTypeMask)));
  set_signature_slot(ss, t, "objectTypeMask", SQObjectPtr(signature_mask(ft.objectTypeMask)));
  set_signature_slot(ss, t, "ellipsisArgTypeMask", SQObjectPtr(signature_mask(ft.ellipsisArgTypeMask)));
  set_signature_slot(ss, t, "requiredArgs", SQObjectPtr(ft.requiredArgs));
  set_signature_slot(ss, t, "native", SQObjectPtr(sq_type(fn) == OT_NATIVECLOSURE));
  set_signature_slot(ss, t, "pure", SQObjectPtr(ft.pure));
  set_signature_slot(ss, t, "nodiscard", SQObjectPtr(ft.nodiscard));
  set_signature_slot(ss, t, "fastcall", SQObjectPtr(ft.fastcall));
  set_signature_slot(ss, t, "doc", doc_string_of(ss, fn));
  SQArray *names = SQArray::Create(ss, 0);
  SQObjectPtr names_hold(names);
  for (SQUnsignedInteger i = 0; i < ft.argNames.size(); i++)
    names->Append(ft.argNames[i]);
  set_signature_slot(ss, t, "argNames", names_hold);
  set_signature_slot(ss, t, "argTypeMask", signature_mask_array(ss, ft.argTypeMask));
  return hold;
}
} // namespace

// Pushes one string on success. For a value that is not a function it fails with nothing pushed
// and no message raised.
SQRESULT sq_pushfunctiondecl(HSQUIRRELVM v, SQInteger idx)
{
  SQSharedState *ss = _ss(v);
  const SQObjectPtr &fn = sq_stackslot(v, idx);
  SqFunctionType ft(ss->_alloc_ctx);
  if (sq_type(fn) == OT_CLOSURE)
    closure_signature(_closure(fn), ft);
  else if (sq_type(fn) == OT_NATIVECLOSURE)
  {
    // A native bound from a declaration gets that text back word for word instead of one rebuilt
    // from its check.
    if (SQString *decl = ss->GetNativeDeclString(_nativeclosure(fn)->GetDocStringId()))
    {
      v->Push(SQObjectPtr(decl));
      return SQ_OK;
    }
    native_check_signature(ss, _nativeclosure(fn), ft, true);
  }
  else
    return SQ_ERROR;
  v->Push(sq_stringify_function_type(ss, ft));
  return SQ_OK;
}

// Fills the same SqFunctionType from one of three sources, a script prototype, a parsed
// declaration or a native's check, so the table has the same keys whichever was used.
SQRESULT sq_pushfunctionsignature(HSQUIRRELVM v, SQInteger idx)
{
  SQSharedState *ss = _ss(v);
  // A counted copy rather than a reference to the slot, so the function stays alive while strings,
  // arrays and the table are created.
  SQObjectPtr fn = sq_stackslot(v, idx);
  SqFunctionType ft(ss->_alloc_ctx);
  if (sq_type(fn) == OT_CLOSURE)
    closure_signature(_closure(fn), ft);
  else if (sq_type(fn) == OT_NATIVECLOSURE)
  {
    SQNativeClosure *nc = _nativeclosure(fn);
    if (SQString *decl = ss->GetNativeDeclString(nc->GetDocStringId()))
    {
      SQInteger pos = 0;
      SQObjectPtr err;
      // The declaration text is parsed again on each call. If that fails, only SQ_ERROR is
      // returned: the parser's err is not passed on and nothing is pushed.
      if (!sq_parse_function_type_string(ss, decl->_val, ft, pos, err))
        return SQ_ERROR;
    }
    else
      native_check_signature(ss, nc, ft, false);
  }
  else
    return SQ_ERROR;
  v->Push(signature_table(ss, ft, fn));
  return SQ_OK;
}

// One value is pushed in every case, null when there is no docstring, so the caller can pop
// without checking.
void sq_pushdocstring(HSQUIRRELVM v, SQInteger idx) { v->Push(doc_string_of(_ss(v), sq_stackslot(v, idx))); }

SQInteger sq_getdocstringcount(HSQUIRRELVM v) { return SQInteger(_ss(v)->GetDocStringCount()); }

// Fails, leaving *pos alone, when no constant is being evaluated. On success just these three
// fields are written.
SQRESULT sq_getconstevalpos(HSQUIRRELVM v, SQStackInfos *pos)
{
  const SQConstEvalPos *p = _ss(v)->_const_eval_pos;
  if (!p)
    return SQ_ERROR;
  pos->funcname = p->funcName;
  pos->source = p->sourceName;
  pos->line = p->line;
  return SQ_OK;
}

void sq_pushtypemasktext(HSQUIRRELVM v, SQUnsignedInteger32 mask)
{
  SQChar buf[TYPE_MASK_TEXT_SIZE];
  sq_stringify_type_mask(buf, TYPE_MASK_TEXT_SIZE, mask);
  // The length of -1 has the string measured up to its terminator; the text must be pushed before
  // buf goes out of scope.
  sq_pushstring(v, buf, -1);
}

SQInt32 sq_get_watchdog_timeout_msec(HSQUIRRELVM v) { return _ss(v)->_watchdog_timeout_msec; }

SQInt32 sq_get_watchdog_kick_time(HSQUIRRELVM v) { return _ss(v)->_watchdog_kick_time; }

// The slot is in the shared state, so a time set through one VM is what the other VMs of that
// state read.
void sq_set_watchdog_kick_time(HSQUIRRELVM v, SQInt32 msec) { _ss(v)->_watchdog_kick_time = msec; }
