// Runs one script text as the main module of a module manager whose native
// modules a test registers, and returns everything it printed, followed by
// "runtime error: MESSAGE" for an error no script code caught. Shared by
// the tests of the script system modules.
#pragma once

#include <sqmodules.h>
#include <sqvm.h>
#include <velorn.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdarg.h>
#include <stdio.h>
#include <string>
#include <vector>

class SysmodScriptRun : public ISqModulesFileAccess
{
public:
  using Registrar = std::function<void(SqModules *)>;

  // A new VM and manager, with the registrar's modules, for every run.
  explicit SysmodScriptRun(Registrar registrar) : registrar(std::move(registrar)) {}

  std::string operator()(const std::string &script)
  {
    output().clear();
    text = script;
    HSQUIRRELVM v = sq_open(1024);
    sq_setprintfunc(v, capture, capture);
    sq_setcompilererrorhandler(v, [](HSQUIRRELVM, SQInteger, const SQChar *desc, const SQChar *, SQInteger line,
                                    SQInteger column, const SQChar *) {
      output() += "compile error: " + std::string(desc) + " (" + std::to_string(line) + ")\n";
    });
    sq_newclosure(v, runtimeError, 0);
    sq_seterrorhandler(v);
    {
      SqModules modules(v, this);
      modules.registerIoStreamLib();
      registrar(&modules);
      SQObjectPtr exports;
      std::string error;
      modules.requireModule("test.nut", true, SqModules::__main__, exports, error);
    }
    sq_close(v);
    return output();
  }

  void destroy() override {}
  void resolveFileName(const char *requested, const char *, std::string &resolved) override { resolved = requested; }
  bool readFile(const char *, const char *, std::vector<char> &bytes, std::string &) override
  {
    bytes.assign(text.begin(), text.end());
    bytes.push_back(0);
    return true;
  }

private:
  static std::string &output()
  {
    static std::string out;
    return out;
  }
  static void capture(HSQUIRRELVM, const SQChar *fmt, ...)
  {
    va_list a;
    va_start(a, fmt);
    va_list b;
    va_copy(b, a);
    int len = vsnprintf(nullptr, 0, fmt, a);
    va_end(a);
    std::vector<char> buf(size_t(len > 0 ? len : 0) + 1);
    vsnprintf(buf.data(), buf.size(), fmt, b);
    va_end(b);
    output().append(buf.data(), size_t(len > 0 ? len : 0));
  }
  static SQInteger runtimeError(HSQUIRRELVM v)
  {
    const SQChar *s = "<not a string>";
    sq_getstring(v, 2, &s);
    output() += "runtime error: " + std::string(s) + "\n";
    return 0;
  }

  Registrar registrar;
  std::string text;
};
