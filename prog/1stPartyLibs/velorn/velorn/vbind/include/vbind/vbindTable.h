// Table: a held script table, the usual home of a native module's exports.
#pragma once

#include <vbind/vbindObject.h>

namespace Vbind
{
class TableBase : public Object
{
public:
  using Object::Object;
  TableBase() = default;
  TableBase(const Object &o) : Object(o) {}

  // Binds `func` under the name, parameter checks and result type of its
  // declaration, e.g. "parse_json(string: string): any"; the free variables
  // are pushed in order and become the closure's outer values.
  template <class... FreeVars>
  TableBase &VelornFuncDeclString(SQFUNCTION func, const char *decl, const char *doc = nullptr,
    const FreeVars &...freeVars)
  {
    sq_pushobject(vm, obj);
    (sq_pushobject(vm, freeVars.GetObject()), ...);
    KVL_VERIFY(SQ_SUCCEEDED(sq_new_closure_slot_from_decl_string(vm, func, SQInteger(sizeof...(FreeVars)), decl, doc)));
    sq_poptop(vm);
    return *this;
  }
  TableBase &SetValue(const char *name, SQInteger value)
  {
    sq_pushobject(vm, obj);
    sq_pushstring(vm, name, -1);
    sq_pushinteger(vm, value);
    KVL_VERIFY(SQ_SUCCEEDED(sq_newslot(vm, -3, false)));
    sq_poptop(vm);
    return *this;
  }
};

class Table : public TableBase
{
public:
  // A new empty table of the VM.
  explicit Table(HSQUIRRELVM v)
  {
    sq_newtable(v);
    HSQOBJECT o;
    sq_getstackobj(v, -1, &o);
    static_cast<Object &>(*this) = Object(v, o);
    sq_poptop(v);
  }
};
} // namespace Vbind
