// Native closures, their checks, names and docstrings; closure inspection,
// environments and purity.
#include "sqapiutil.h"
#include "sqclosure.h"
#include "sqnativeclosure.h"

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

SQRESULT sq_setparamscheck(HSQUIRRELVM v, SQInteger nparamscheck, const SQChar *typemask)
{
  SQObjectPtr &o = v->_stack[v->_top - 1];
  if (sq_type(o) != OT_NATIVECLOSURE)
  {
    v->RaiseError("native closure expected");
    return SQ_ERROR;
  }
  SQNativeClosure *nc = _nativeclosure(o);
  sqvector<SQInteger> masks(v->_sharedstate->_alloc_ctx);
  if (typemask && !CompileTypemask(masks, typemask))
  {
    v->RaiseError("invalid typemask");
    return SQ_ERROR;
  }
  nc->_typecheck.copy(masks);
  nc->TypeMasksChanged();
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
  SQString *decl = ss->GetNativeDeclString(nc->GetDocStringId());
  SQUnsignedInteger32 id = ss->AddNativeDocString(docstring, decl ? decl->_val : nullptr);
  if (!id)
  {
    v->RaiseError("too many docstrings in the shared state");
    return SQ_ERROR;
  }
  nc->SetDocStringId(id);
  return SQ_OK;
}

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
SQWeakRef *env_weakref(HSQUIRRELVM v, const SQObject &env)
{
  SQWeakRef *w = _refcounted(env)->GetWeakRef(v->_sharedstate->_alloc_ctx, sq_type(env), env._flags);
  w->_uiRef++; // the closure's own reference
  return w;
}
} // namespace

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
    for (SQInteger i = 0; i < f->_noutervalues; i++)
      c->_outervalues[i] = src->_outervalues[i];
    for (SQInteger i = 0; i < f->_ndefaultparams; i++)
      c->_defaultparams[i] = src->_defaultparams[i];
    c->_env = env_weakref(v, env);
    c->_plain_nargs = -1; // every call replaces `this`
  }
  else
  {
    SQNativeClosure *nc = _nativeclosure(o)->Clone();
    copy = nc;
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
  v->Pop();
  v->Push(copy);
  return SQ_OK;
}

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
