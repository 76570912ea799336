// A VM for binding tests (shared by the binding components' tests): runs script texts with the root table as `this`
// and gives their result or error as text; engine log errors are collected.
#pragma once

#include <vbind/vbindTypes.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>

class TestVm
{
public:
  TestVm()
  {
    v = sq_open(1024);
    sq_setforeignptr(v, this);
    sq_setprintfunc(v, print, print);
    sq_setcompilererrorhandler(v, [](HSQUIRRELVM vm, SQInteger, const SQChar *desc, const SQChar *, SQInteger line,
                                    SQInteger, const SQChar *) {
      static_cast<TestVm *>(sq_getforeignptr(vm))->printed += std::string(desc) + " line " + std::to_string(line) + "\n";
    });
  }
  ~TestVm() { sq_close(v); }
  TestVm(const TestVm &) = delete;
  TestVm &operator=(const TestVm &) = delete;

  // The text's result converted with tostring, or "error: " and the message.
  std::string eval(const std::string &text)
  {
    SQInteger top = sq_gettop(v);
    std::string r;
    // The root table's names are the script's known names.
    HSQOBJECT root;
    sq_pushroottable(v);
    sq_getstackobj(v, -1, &root);
    sq_poptop(v);
    if (SQ_FAILED(sq_compilebuffer(v, text.c_str(), SQInteger(text.size()), "test", SQTrue, &root)))
      r = "compile error: " + printed;
    else
    {
      sq_pushroottable(v);
      const SQChar *s = nullptr;
      if (SQ_FAILED(sq_call(v, 1, SQTrue, SQTrue)))
        r = "error: " + lastError();
      else if (SQ_SUCCEEDED(sq_tostring(v, -1)) && SQ_SUCCEEDED(sq_getstring(v, -1, &s)))
        r = s;
    }
    sq_settop(v, top);
    return r;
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
  std::string lastError()
  {
    sq_getlasterror(v);
    const SQChar *s = nullptr;
    std::string r = sq_tostring(v, -1) >= 0 && sq_getstring(v, -1, &s) >= 0 ? s : "<error>";
    sq_poptop(v);
    return r;
  }
  static void print(HSQUIRRELVM vm, const SQChar *fmt, ...)
  {
    char buf[1024];
    va_list a;
    va_start(a, fmt);
    vsnprintf(buf, sizeof(buf), fmt, a);
    va_end(a);
    static_cast<TestVm *>(sq_getforeignptr(vm))->printed += buf;
  }
};
