// Runs hand-assembled functions on a script thread.
#pragma once

#include "bytecode_assembler.h"
#include "shared_state_fixture.h"

#include <sqclosure.h>
#include <sqnativeclosure.h>
#include <sqstate.h>

#include <initializer_list>
#include <string>

class InterpreterTest : public ScriptThreadTest
{
protected:
  // A closure of the assembled text; null (and a test failure) on a bad text.
  SQObjectPtr closure(const char *text)
  {
    std::string err;
    SQFunctionProto *f = sq_test_assemble(ss, text, &err);
    EXPECT_NE(f, nullptr) << err;
    if (!f)
      return SQObjectPtr();
    SQObjectPtr proto(f);
    return SQObjectPtr(SQClosure::Create(ss, f));
  }
  SQObjectPtr native(SQFUNCTION fn, SQInteger paramscheck = 0, const char *name = "nat")
  {
    SQNativeClosure *nc = SQNativeClosure::Create(ss, fn, 0);
    nc->_nparamscheck = paramscheck;
    nc->_name = str(name);
    return SQObjectPtr(nc);
  }

  // Calls the callable with the root table as `this` and the arguments;
  // the stack top is back where it was afterwards.
  bool call(const SQObjectPtr &callee, std::initializer_list<SQObjectPtr> args, SQObjectPtr &result,
    SQBool raiseerror = SQFalse)
  {
    SQInteger top = vm->_top;
    vm->Push(vm->_root_table);
    for (const SQObjectPtr &a : args)
      vm->Push(a);
    SQObjectPtr c = callee;
    bool ok = vm->Call(c, SQInteger(args.size()) + 1, top, result, raiseerror);
    vm->Pop(SQInteger(args.size()) + 1);
    EXPECT_EQ(vm->_top, top);
    return ok;
  }
  // Runs the text and gives its result or, when it fails, its error text.
  SQObjectPtr run(const char *text, std::initializer_list<SQObjectPtr> args, bool *ok = nullptr)
  {
    SQObjectPtr res;
    bool done = call(closure(text), args, res);
    if (ok)
      *ok = done;
    return done ? res : vm->_last_error;
  }
  std::string error() const
  {
    return sq_type(vm->_last_error) == OT_STRING ? _stringval(vm->_last_error) : "<not a string>";
  }
};

inline std::string text_of(const SQObjectPtr &o) { return sq_type(o) == OT_STRING ? _stringval(o) : "<not a string>"; }
