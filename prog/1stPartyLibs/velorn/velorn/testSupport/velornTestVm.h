// A VM on the test's thread, written against the public API alone: texts run
// with the root table as `this` and give their result or error as text;
// what scripts print and the compiler's errors ("MESSAGE line N") gather,
// whole at any length, in `printed`. Texts know the root table's names at
// compile time, or those of a bindings table the test makes (where a module
// manager puts its require API). Shared by the tests of the VM's users: the
// standard library, the module manager, the bindings, the script modules,
// the event bus, the launcher's window; <velornModulesTestVm.h> adds a module
// manager.
#pragma once

#include <velorn.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

class VelornTestVm
{
public:
  // `stack_size` is the VM's first stack size.
  explicit VelornTestVm(SQInteger stack_size = 1024)
  {
    v = sq_open(stack_size);
    sq_setforeignptr(v, this);
    sq_setprintfunc(v, print, print);
    sq_setcompilererrorhandler(v, [](HSQUIRRELVM vm, SQInteger, const SQChar *desc, const SQChar *, SQInteger line,
                                    SQInteger, const SQChar *) {
      of(vm)->printed +=
        std::string(desc) + " line " + std::to_string(line) + "\n";
    });
  }
  ~VelornTestVm() { close(); }
  VelornTestVm(const VelornTestVm &) = delete;
  VelornTestVm &operator=(const VelornTestVm &) = delete;

  // Releases the bindings and closes the VM; again, it does nothing.
  void close()
  {
    if (!v)
      return;
    if (madeBindings)
      sq_release(v, &bindings);
    madeBindings = false;
    sq_close(v);
    v = nullptr;
  }

  // A new table whose names the texts compiled from now on know; the VM
  // holds it until it closes.
  HSQOBJECT makeBindings()
  {
    sq_newtable(v);
    sq_getstackobj(v, -1, &bindings);
    sq_addref(v, &bindings);
    sq_poptop(v);
    madeBindings = true;
    return bindings;
  }

  // Runs the text; "" or its error (a compile error with what the compiler
  // said).
  std::string run(const std::string &text)
  {
    const SQInteger top = sq_gettop(v);
    std::string err;
    call(text, SQFalse, "", err);
    sq_settop(v, top);
    return err;
  }
  // The text's result converted with tostring, or "error: " and the message.
  std::string eval(const std::string &text)
  {
    const SQInteger top = sq_gettop(v);
    std::string r;
    const SQChar *s = nullptr;
    if (call(text, SQTrue, "error: ", r) && sq_tostring(v, -1) >= 0 && sq_getstring(v, -1, &s) >= 0)
      r = s;
    sq_settop(v, top);
    return r;
  }
  // From now on an error no script code catches is noted in `printed` as
  // "runtime error: MESSAGE" (a message that is no string as "<not a string>").
  void noteRuntimeErrors()
  {
    sq_newclosure(v, noteRuntimeError, 0);
    sq_seterrorhandler(v);
  }

  // Sets name in the root table to the value on top, popped.
  void setRoot(const char *name)
  {
    sq_pushroottable(v);
    sq_pushstring(v, name, -1);
    sq_push(v, -3);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 2);
  }

  HSQUIRRELVM v = nullptr;
  std::string printed;

private:
  // Compiles the text and calls it; false with `error` set when either
  // fails (a failed call's message after `callFailure`).
  bool call(const std::string &text, SQBool result, const char *callFailure, std::string &error)
  {
    if (!compile(text))
    {
      error = "compile error: " + printed;
      return false;
    }
    sq_pushroottable(v);
    if (sq_call(v, 1, result, SQTrue) >= 0)
      return true;
    error = callFailure + lastError();
    return false;
  }
  bool compile(const std::string &text)
  {
    HSQOBJECT known = bindings;
    if (!madeBindings)
    {
      sq_pushroottable(v);
      sq_getstackobj(v, -1, &known);
      sq_poptop(v);
    }
    return sq_compilebuffer(v, text.c_str(), SQInteger(text.size()), "test", SQTrue, &known) >= 0;
  }
  // The message of the last error: a thrown table's errMsg, else the value
  // as text.
  std::string lastError()
  {
    sq_getlasterror(v);
    if (sq_gettype(v, -1) == OT_TABLE)
    {
      sq_pushstring(v, "errMsg", -1);
      sq_get(v, -2);
    }
    const SQChar *s = nullptr;
    return sq_tostring(v, -1) >= 0 && sq_getstring(v, -1, &s) >= 0 ? s : "<error>";
  }
  static void print(HSQUIRRELVM vm, const SQChar *fmt, ...)
  {
    va_list a;
    va_start(a, fmt);
    va_list b;
    va_copy(b, a);
    const int len = vsnprintf(nullptr, 0, fmt, a);
    va_end(a);
    std::vector<char> buf(size_t(len > 0 ? len : 0) + 1);
    vsnprintf(buf.data(), buf.size(), fmt, b);
    va_end(b);
    of(vm)->printed.append(buf.data(), size_t(len > 0 ? len : 0));
  }

  // The test VM of any VM of the family: threads print and fail too.
  static VelornTestVm *of(HSQUIRRELVM vm) { return static_cast<VelornTestVm *>(sq_getforeignptr(sq_getrootvm(vm))); }
  static SQInteger noteRuntimeError(HSQUIRRELVM vm)
  {
    const SQChar *s = "<not a string>";
    if (sq_gettype(vm, 2) == OT_STRING)
      sq_getstring(vm, 2, &s);
    of(vm)->printed += std::string("runtime error: ") + s + "\n";
    return 0;
  }

  HSQOBJECT bindings = {};
  bool madeBindings = false;
};
