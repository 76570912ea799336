// A script thread with helpers for the value-operation tests: values
// described in tables, native closures as metamethods, and instances of
// classes made from (name, native) pairs.
#pragma once

#include "shared_state_fixture.h"

#include <sqarray.h>
#include <sqclass.h>
#include <sqnativeclosure.h>
#include <sqtable.h>
#include <sqvalueops.h>
#include <sqvm.h>

#include <initializer_list>
#include <string>
#include <utility>

// A value written in a case table.
struct Val
{
  enum Kind
  {
    NUL,
    INT,
    FLT,
    BOOL,
    STR,
    TABLE,
    ARRAY,
  } kind = NUL;
  SQInteger i = 0;
  double f = 0;
  const char *s = nullptr;
};
inline Val N() { return Val{}; }
inline Val I(SQInteger i) { return Val{Val::INT, i}; }
inline Val F(double f) { return Val{Val::FLT, 0, f}; }
inline Val B(bool b) { return Val{Val::BOOL, b ? 1 : 0}; }
inline Val S(const char *s) { return Val{Val::STR, 0, 0, s}; }
inline Val T() { return Val{Val::TABLE}; }
inline Val A() { return Val{Val::ARRAY}; }

// The argument i of the running native (0 is the receiver).
inline SQObjectPtr &native_arg(HSQUIRRELVM v, SQInteger i) { return v->_stack[v->_stackbase + i]; }

// Methods of the built-in type classes that the tests look up: the
// classes of tables, arrays and strings have "len".
SQInteger test_len_method(HSQUIRRELVM v);
const SQRegBuiltinMethod *const *test_type_methods();

class ValueOpsTest : public ::testing::Test
{
protected:
  SharedStateHolder state{test_type_methods()};
  SQSharedState *ss = state.ss;
  SQVM *vm = sq_vm_new<SQVM>(ss->_alloc_ctx, ss);
  SQObjectPtr vmhold = SQObjectPtr(vm);

  void SetUp() override
  {
    ASSERT_TRUE(state.ok);
    vm->_stack.resize(256);
  }
  SQObjectPtr str(const char *s, SQInteger len = -1) { return state.str(s, len); }

  SQObjectPtr make(const Val &v)
  {
    switch (v.kind)
    {
      case Val::INT: return SQObjectPtr(v.i);
      case Val::FLT: return SQObjectPtr(SQFloat(v.f));
      case Val::BOOL: return SQObjectPtr(v.i != 0);
      case Val::STR: return str(v.s);
      case Val::TABLE: return SQObjectPtr(SQTable::Create(ss, 0));
      case Val::ARRAY: return SQObjectPtr(SQArray::Create(ss, 0));
      default: return SQObjectPtr();
    }
  }
  SQObjectPtr native(SQFUNCTION f, const char *name = "native")
  {
    SQNativeClosure *nc = SQNativeClosure::Create(ss, f, 0);
    nc->_name = str(name);
    return SQObjectPtr(nc);
  }
  SQObjectPtr make_class(std::initializer_list<std::pair<const char *, SQFUNCTION>> methods)
  {
    SQClass *cls = SQClass::Create(vm, nullptr);
    SQObjectPtr hold(cls);
    for (auto &m : methods)
      EXPECT_TRUE(cls->NewSlot(ss, str(m.first), native(m.second, m.first), false));
    return hold;
  }
  SQObjectPtr make_instance(const SQObjectPtr &cls) { return SQObjectPtr(_class(cls)->CreateInstance(vm)); }
  SQObjectPtr instance_with(std::initializer_list<std::pair<const char *, SQFUNCTION>> methods)
  {
    return make_instance(make_class(methods));
  }
  std::string error() const
  {
    return sq_type(vm->_last_error) == OT_STRING ? std::string(_stringval(vm->_last_error)) : std::string("<not a string>");
  }
  static std::string text(const SQObjectPtr &o)
  {
    return sq_type(o) == OT_STRING ? std::string(_stringval(o), size_t(_string(o)->_len)) : std::string("<not a string>");
  }
  // The value as a test message shows it: type and payload.
  static std::string show(const SQObjectPtr &o)
  {
    switch (sq_type(o))
    {
      case OT_NULL: return "null";
      case OT_INTEGER: return "int " + std::to_string(_integer(o));
      case OT_FLOAT: return "float " + std::to_string(_float(o));
      case OT_BOOL: return _integer(o) ? "true" : "false";
      case OT_STRING: return "str " + text(o);
      default: return GetTypeName(o);
    }
  }
  static bool same_value(const SQObjectPtr &a, const SQObjectPtr &b)
  {
    if (sq_type(a) != sq_type(b))
      return false;
    if (sq_type(a) == OT_FLOAT)
      return _float(a) == _float(b) || (_float(a) != _float(a) && _float(b) != _float(b));
    return _rawval(a) == _rawval(b);
  }
};
