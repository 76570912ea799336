// The base functions, their registration and the module `types`.
#include "sqbaselib_shared.h"

#include "sqarray.h"
#include "sqclass.h"
#include "sqclosure.h"
#include "sqfuncproto.h"
#include "sqtable.h"
#include "sqvalueops.h"

namespace
{
SQInteger base_getroottable(HSQUIRRELVM v) { return sqbl_push(v, v->_root_table); }

SQInteger base_getconsttable(HSQUIRRELVM v) { return sqbl_push(v, _ss(v)->_consts); }

// A message that cannot be produced still fails the assertion, with the
// generic text, rather than replacing it by the message's own error.
SQInteger base_assert(HSQUIRRELVM v)
{
  // The message is looked at only after the condition has failed, so a message function costs
  // nothing when the assertion holds.
  if (!IsFalse(sqbl_arg(v, 2)))
    return 0;
  if (sqbl_nargs(v) < 3)
    return sq_throwerror(v, "assertion failed");
  SQObjectPtr message = sqbl_arg(v, 3);
  if (sq_type(message) == OT_CLOSURE || sq_type(message) == OT_NATIVECLOSURE)
  {
    // `message` receives the call's result, so the function needs a reference of its own. The root
    // table pushed as `this` is the call's single argument and is popped whether or not the call
    // worked.
    SQObjectPtr fn = message;
    v->Push(v->_root_table);
    bool ok = v->Call(fn, 1, v->_top - 1, message, SQFalse);
    v->Pop();
    if (!ok)
      return sq_throwerror(v, "assertion failed");
  }
  SQObjectPtr text;
  if (!v->ToString(message, text))
    return sq_throwerror(v, "assertion failed");
  v->_last_error = text;
  return SQ_ERROR;
}

// Starts at 2 because slot 1 is `this`: print(7, "a") writes "7", " " and "a" in three calls. Text
// goes through "%s" so that percent signs in a script's string are not read as a format. An
// argument whose conversion fails gets a placeholder and the rest still print.
void write_arguments(HSQUIRRELVM v, SQPRINTFUNCTION f)
{
  SQInteger top = sqbl_nargs(v);
  for (SQInteger i = 2; i <= top; i++)
  {
    if (i > 2)
      f(v, " ");
    SQObjectPtr text;
    if (v->ToString(sqbl_arg(v, i), text))
      f(v, "%s", _stringval(text));
    else
      f(v, "< _tostring() call error >");
  }
}

SQInteger base_print(HSQUIRRELVM v)
{
  if (SQPRINTFUNCTION f = _ss(v)->_print_func)
    write_arguments(v, f);
  return 0;
}

SQInteger base_println(HSQUIRRELVM v)
{
  if (SQPRINTFUNCTION f = _ss(v)->_print_func)
  {
    write_arguments(v, f);
    f(v, "\n");
  }
  return 0;
}

SQInteger base_error(HSQUIRRELVM v)
{
  if (SQPRINTFUNCTION f = _ss(v)->_error_func)
    write_arguments(v, f);
  return 0;
}

SQInteger base_errorln(HSQUIRRELVM v)
{
  if (SQPRINTFUNCTION f = _ss(v)->_error_func)
  {
    write_arguments(v, f);
    f(v, "\n");
  }
  return 0;
}

SQInteger base_compilestring(HSQUIRRELVM v)
{
  SQInteger nargs = sqbl_nargs(v);
  SQObjectPtr source = sqbl_arg(v, 2);
  const SQChar *name = nargs >= 3 ? _stringval(sqbl_arg(v, 3)) : "unnamedbuffer";
  // An omitted argument gives a fresh table, which then receives the base functions. A table
  // passed in is itself extended with them, and an explicit null skips registration and reaches
  // the compiler as no bindings at all.
  SQObjectPtr bindings = nargs >= 4 ? sqbl_arg(v, 4) : SQObjectPtr(SQTable::Create(_ss(v), 0));
  if (sq_type(bindings) == OT_TABLE)
  {
    v->Push(bindings);
    sq_registerbaselib(v);
    v->Pop();
  }
  // Every closure comes from the compiler, which left its entry here.
  if (!_ss(v)->_compile_buffer)
    return sq_throwerror(v, "no compiler in this program");
  // A plain handle without a count; `bindings` keeps the table alive through the compilation.
  HSQOBJECT b = bindings;
  if (_ss(v)->_compile_buffer(v, _stringval(source), _string(source)->_len, name, SQFalse,
        sq_type(bindings) == OT_TABLE ? &b : nullptr) < 0)
    return SQ_ERROR;
  return 1;
}

SQInteger base_newthread(HSQUIRRELVM v)
{
  SQObjectPtr func = sqbl_arg(v, 2);
  if (sq_type(func) != OT_CLOSURE)
    return sq_throwerror(v, "newthread expects a non-native closure");
  // Twice the function's own frame plus 2, with a floor of 17: a frame of 5 gives 12 and so 17,
  // one of 20 gives 42. Native closures are refused above because this size is read from a script
  // function.
  SQInteger stacksize = 2 * SQInteger(_closure(func)->_function->_stacksize) + 2;
  HSQUIRRELVM thread = sq_newthread(v, stacksize < 17 ? 17 : stacksize);
  if (!thread)
    return SQ_ERROR;
  thread->Push(func);
  return 1;
}

SQInteger base_suspend(HSQUIRRELVM v)
{
  if (sqbl_nargs(v) < 2)
    v->Push(SQObjectPtr());
  return sq_suspendvm(v);
}

SQInteger base_type(HSQUIRRELVM v) { return sqbl_push(v, *_ss(v)->GetTypeNameString(sq_type(sqbl_arg(v, 2)))); }

SQInteger base_callee(HSQUIRRELVM v) { return sq_getcallee(v) < 0 ? SQ_ERROR : 1; }

SQInteger base_freeze(HSQUIRRELVM v)
{
  switch (sq_type(sqbl_arg(v, 2)))
  {
    case OT_TABLE:
    case OT_ARRAY:
    case OT_USERDATA:
    case OT_CLASS:
    case OT_INSTANCE:
    {
      // The flag belongs to the reference, not to the container: after `b = freeze(a)` only the
      // result carries it, and a change made through `a` is still visible through `b`.
      SQObjectPtr frozen = sqbl_arg(v, 2);
      frozen._flags |= SQOBJ_FLAG_IMMUTABLE;
      return sqbl_push(v, frozen);
    }
    default: return v->RaiseError("Cannot freeze %s", GetTypeName(sqbl_arg(v, 2))), SQ_ERROR;
  }
}

SQInteger base_getobjflags(HSQUIRRELVM v) { return sqbl_push(v, SQObjectPtr(SQInteger(sqbl_arg(v, 2)._flags))); }

SQInteger base_classof(HSQUIRRELVM v)
{
  const SQObjectPtr &o = sqbl_arg(v, 2);
  // Instances come first because they have a type class too; here they answer with the class they
  // were made from. A class as argument is no instance and gets the type class of classes.
  if (sq_type(o) == OT_INSTANCE)
    return sqbl_push(v, SQObjectPtr(_instance(o)->_class));
  if (SQClass *cls = v->GetDefaultDelegate(sq_type(o)))
    return sqbl_push(v, SQObjectPtr(cls));
#ifndef NDEBUG
  // Only user pointers lack a type class; a script asking for theirs is
  // worth a developer's look, and gets null.
  KVL_ASSERTF(false, "classof of a %s, which has no type class", _stringval(*_ss(v)->GetTypeNameString(sq_type(o))));
#endif
  return 0;
}

struct BaseFunction
{
  SQFUNCTION f;
  const SQChar *decl;
};

// classof is left out because it belongs to the module `types`. Bracketed parameters are optional,
// so the functions compare sqbl_nargs before reading them.
const BaseFunction base_functions[] = {
  {base_getroottable, "getroottable(): table"},
  {base_getconsttable, "getconsttable(): table"},
  {base_assert, "assert(condition, [message: function|string])"},
  {base_print, "print(...)"},
  {base_println, "println(...)"},
  {base_error, "error(...)"},
  {base_errorln, "errorln(...)"},
  {base_compilestring, "compilestring(source: string, [name: string, bindings: table|null]): function"},
  {base_newthread, "newthread(func: function): thread"},
  {base_suspend, "suspend(...): any"},
  {sqbl_array_new, "array(size: int, [default_value]): array"},
  {base_type, "pure fastcall type(obj): string"},
  {base_callee, "callee(): function"},
  {base_freeze, "pure freeze(obj): any"},
  {sqbl_deduplicate_object, "deduplicate_object(obj: table|array|null): table|array|null"},
  {base_getobjflags, "getobjflags(obj): int"},
};
} // namespace

// The target table must be on top of the stack; restoring the top after each function brings it
// back there for the next one.
SQRESULT sq_registerbaselib(HSQUIRRELVM v)
{
  SQInteger top = sq_gettop(v);
  for (const BaseFunction &bf : base_functions)
  {
    sq_new_closure_slot_from_decl_string(v, bf.f, 0, bf.decl, nullptr);
    sq_settop(v, top);
  }
  return SQ_OK;
}

void sqbaselib_register_constants(HSQUIRRELVM v)
{
  sq_pushroottable(v);
  sq_registerbaselib(v);
  sq_pop(v, 1);
  sq_pushconsttable(v);
  sq_pushstring(v, "SQOBJ_FLAG_IMMUTABLE", -1);
  sq_pushinteger(v, SQOBJ_FLAG_IMMUTABLE);
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 1);
}

// The constant doubles as the marker of a finished registration, so dropping or renaming it in
// sqbaselib_register_constants alone would make this answer false.
bool sqbaselib_constants_registered(HSQUIRRELVM v)
{
  SQObjectPtr val;
  return _table(_ss(v)->_consts)->Get(SQObjectPtr(SQString::Create(_ss(v), "SQOBJ_FLAG_IMMUTABLE")), val);
}

SQRESULT sq_registertypeslib(HSQUIRRELVM v)
{
  SQInteger top = sq_gettop(v);
  sq_new_closure_slot_from_decl_string(v, base_classof, 0, "pure fastcall classof(obj): class", nullptr);
  // The table has to be on top again, since the loop below addresses it as -3, under the key and
  // the value.
  sq_settop(v, top);
  static const struct
  {
    const SQChar *name;
    SQBuiltinTypeClass idx;
  } slots[] = {{"Integer", SQ_BTC_INTEGER}, {"Float", SQ_BTC_FLOAT}, {"Bool", SQ_BTC_BOOL}, {"String", SQ_BTC_STRING},
    {"Array", SQ_BTC_ARRAY}, {"Table", SQ_BTC_TABLE}, {"Function", SQ_BTC_FUNCTION}, {"Generator", SQ_BTC_GENERATOR},
    {"Thread", SQ_BTC_THREAD}, {"Class", SQ_BTC_CLASS}, {"Instance", SQ_BTC_INSTANCE}, {"WeakRef", SQ_BTC_WEAKREF},
    {"UserData", SQ_BTC_USERDATA}, {"Null", SQ_BTC_NULL}};
  for (const auto &s : slots)
  {
    sq_pushstring(v, s.name, -1);
    sq_pushobject(v, _ss(v)->_type_classes[s.idx]);
    sq_newslot(v, -3, SQFalse);
  }
  return SQ_OK;
}

const SQRegBuiltinMethod *const *sqbaselib_type_methods()
{
  // Matched to classes by position alone, unlike the slots above that name their index: a table
  // out of SQBuiltinTypeClass order would give one type another type's methods.
  static const SQRegBuiltinMethod *const tables[SQ_BUILTIN_TYPE_CLASS_COUNT] = {sqbaselib_null_methods,
    sqbaselib_integer_methods, sqbaselib_float_methods, sqbaselib_bool_methods, sqbaselib_string_methods,
    sqbaselib_array_methods, sqbaselib_table_methods, sqbaselib_function_methods, sqbaselib_generator_methods,
    sqbaselib_thread_methods, sqbaselib_class_methods, sqbaselib_instance_methods, sqbaselib_weakref_methods,
    sqbaselib_userdata_methods};
  return tables;
}
