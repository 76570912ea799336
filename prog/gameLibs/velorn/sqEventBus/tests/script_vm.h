// A bound VM for the bus tests: its root table holds `eb` (the module),
// `log` (an array handlers append to), `native_send(event, [source])` and
// `dump(value)`, a text of a payload with table keys in order.
#pragma once

#include <velorn/sqEventBus.h>
#include <sqmodules.h>
#include <sqmodulesfileaccess.h>
#include <velorn.h>

#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>

class ScriptVm
{
public:
  explicit ScriptVm(const char *id, bool freeze_delivered = false)
  {
    v = sq_open(1024);
    sq_setforeignptr(v, this);
    sq_setprintfunc(v, print, print);
    sq_setcompilererrorhandler(v, [](HSQUIRRELVM vm, SQInteger, const SQChar *desc, const SQChar *, SQInteger line,
                                    SQInteger column, const SQChar *) {
      static_cast<ScriptVm *>(sq_getforeignptr(vm))->printed += std::string(desc) + " line " + std::to_string(line) + "\n";
    });
    modules = std::make_unique<SqModules>(v, &SqModulesKorvelFileAccess::defaultAccess);
    bound = sqeventbus::bind(modules.get(), id, false, freeze_delivered);
    if (!bound)
      return;
    sq_newtable(v);
    sq_getstackobj(v, -1, &bindings);
    sq_addref(v, &bindings);
    sq_poptop(v);
    modules->bindRequireApi(bindings);
    EXPECT_EQ(run(PRELUDE), "");
  }
  ~ScriptVm()
  {
    if (bound)
      sq_release(v, &bindings);
    sqeventbus::unbind(v);
    modules.reset();
    sq_close(v);
  }

  // Runs the text with the root table as `this`; the error, if any, is the result.
  std::string run(const char *text)
  {
    SQInteger top = sq_gettop(v);
    std::string err;
    if (sq_compilebuffer(v, text, SQInteger(strlen(text)), "test", SQTrue, bound ? &bindings : nullptr) < 0)
      err = "compile error: " + printed;
    else
    {
      sq_pushroottable(v);
      if (sq_call(v, 1, SQFalse, SQTrue) < 0)
        err = lastError();
    }
    sq_settop(v, top);
    return err;
  }
  // The log's entries joined by spaces, emptied.
  std::string takeLog() { return eval("let s = \" \".join(::log); ::log.clear(); return s"); }
  std::string eval(const char *text)
  {
    SQInteger top = sq_gettop(v);
    std::string r = "<error>";
    if (sq_compilebuffer(v, text, SQInteger(strlen(text)), "test", SQTrue, bound ? &bindings : nullptr) >= 0)
    {
      sq_pushroottable(v);
      const SQChar *s = nullptr;
      if (sq_call(v, 1, SQTrue, SQTrue) >= 0 && sq_tostring(v, -1) >= 0 && sq_getstring(v, -1, &s) >= 0)
        r = s;
    }
    sq_settop(v, top);
    return r;
  }
  void process() { sqeventbus::process_events(v); }

  HSQUIRRELVM v = nullptr;
  std::unique_ptr<SqModules> modules;
  bool bound = false;
  HSQOBJECT bindings;
  std::string printed;

private:
  static constexpr const char *PRELUDE = R"(
    ::eb <- require("eventbus")
    ::log <- []
    ::dump <- function(x) {
      if (typeof x == "table") {
        let keys = x.keys()
        keys.sort()
        return "{" + ",".join(keys.map(@(k) $"{k}={::dump(x[k])}")) + "}"
      }
      if (typeof x == "array")
        return "[" + ",".join(x.map(@(e) ::dump(e))) + "]"
      return typeof x == "string" ? $"'{x}'" : $"{x}"
    }
  )";

  std::string lastError()
  {
    sq_getlasterror(v);
    const SQChar *s = nullptr;
    if (sq_gettype(v, -1) == OT_TABLE)
    {
      sq_pushstring(v, "errMsg", -1);
      sq_get(v, -2);
    }
    return sq_tostring(v, -1) >= 0 && sq_getstring(v, -1, &s) >= 0 ? s : "<error>";
  }
  static void print(HSQUIRRELVM vm, const SQChar *fmt, ...)
  {
    char buf[1024];
    va_list a;
    va_start(a, fmt);
    vsnprintf(buf, sizeof(buf), fmt, a);
    va_end(a);
    static_cast<ScriptVm *>(sq_getforeignptr(vm))->printed += buf;
  }
};
