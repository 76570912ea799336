// A VM on the test's main thread with helpers to compile snippets into
// closures. Output of print goes nowhere; errors are remembered.
#pragma once

#include <osApiWrappers/kvl_threadId.h>
#include <sqstdaux.h>
#include <velorn.h>

#include <gtest/gtest.h>
#include <stdarg.h>
#include <string>

class TestVm
{
public:
  TestVm()
  {
    init_main_thread_id();
    vm = sq_open(1024);
    sqstd_seterrorhandlers(vm);
    sq_setprintfunc(vm, print, print);
    errors().clear();
  }
  ~TestVm()
  {
    if (vm)
      sq_close(vm);
  }
  void close()
  {
    sq_close(vm);
    vm = nullptr;
  }
  // Runs the text and returns its result (a referenced object; release it).
  HSQOBJECT eval(const std::string &text)
  {
    HSQOBJECT result = {};
    result = sq_nullhandle();
    const SQInteger top = sq_gettop(vm);
    EXPECT_EQ(sq_compilebuffer(vm, text.c_str(), SQInteger(text.size()), "test", SQTrue, nullptr), SQ_OK) << text << errors();
    sq_pushroottable(vm);
    EXPECT_EQ(sq_call(vm, 1, SQTrue, SQTrue), SQ_OK) << text << errors();
    sq_getstackobj(vm, -1, &result);
    if (sq_isrefcounted(sq_type(result)))
      sq_addref(vm, &result);
    sq_settop(vm, top);
    return result;
  }
  // The value of the root table's slot `name` as text.
  std::string global(const char *name)
  {
    HSQOBJECT o = eval(std::string("return ::") + name + ".tostring()");
    sq_pushobject(vm, o);
    const SQChar *s = "";
    sq_getstring(vm, -1, &s);
    std::string out = s;
    sq_poptop(vm);
    sq_release(vm, &o);
    return out;
  }
  void release(HSQOBJECT o)
  {
    if (sq_isrefcounted(sq_type(o)))
      sq_release(vm, &o);
  }

  // Closures made by `recorder` note each call as "name:argument" in the
  // root array that `recordCalls` empties; `recordedCalls` joins them with
  // commas.
  void recordCalls()
  {
    HSQOBJECT o = eval("::calls <- []; ::calls.len()");
    release(o);
  }
  HSQOBJECT recorder(const char *name)
  {
    return eval(std::string("return function ") + name + "(a = \"-\") { ::calls.append(\"" + name +
                ":\" + a.tostring()) }");
  }
  std::string recordedCalls()
  {
    HSQOBJECT s = eval("return \",\".join(::calls)");
    sq_pushobject(vm, s);
    const SQChar *text = "";
    sq_getstring(vm, -1, &text);
    std::string out = text;
    sq_poptop(vm);
    release(s);
    return out;
  }

  static std::string &errors()
  {
    static std::string e;
    return e;
  }
  HSQUIRRELVM vm = nullptr;

private:
  static void print(HSQUIRRELVM, const SQChar *fmt, ...)
  {
    char buf[1024];
    va_list a;
    va_start(a, fmt);
    vsnprintf(buf, sizeof(buf), fmt, a);
    va_end(a);
    errors() += buf;
  }
};
