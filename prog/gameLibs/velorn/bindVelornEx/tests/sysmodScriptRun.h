// Runs one script text as the main module of a module manager whose native
// modules a test registers, and returns everything it printed, followed by
// "runtime error: MESSAGE" for an error no script code caught. Shared by
// the tests of the script system modules.
#pragma once

#include <sqmodules.h>
#include <velorn.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdarg.h>
#include <stdio.h>
#include <string>
#include <vector>

class SysmodScriptRun : public ISqModulesFileAccess
{
public:
  using Registrar = std::function<void(SqModules *)>;

  // A new VM and manager, with the registrar's modules, for every run;
  // with keepOpen they stay for the next runs until close().
  explicit SysmodScriptRun(Registrar registrar, bool keep_open = false) :
    registrar(std::move(registrar)), keepOpen(keep_open)
  {}
  ~SysmodScriptRun() override { close(); }

  std::string operator()(const std::string &script)
  {
    output().clear();
    text = script;
    open();
    SQRetainedObject exports;
    std::string error;
    const std::string name = "test" + std::to_string(++runs) + ".nut";
    modules->requireModule(name.c_str(), true, SqModules::__main__, exports, error);
    if (!keepOpen)
      close();
    return output();
  }

  HSQUIRRELVM vm() const { return v; }

  void close()
  {
    if (!v)
      return;
    modules.reset();
    sq_close(v);
    v = nullptr;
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
  void open()
  {
    if (v)
      return;
    v = sq_open(1024);
    sq_setprintfunc(v, capture, capture);
    sq_setcompilererrorhandler(v, [](HSQUIRRELVM, SQInteger, const SQChar *desc, const SQChar *, SQInteger line,
                                    SQInteger column, const SQChar *) {
      output() += "compile error: " + std::string(desc) + " (" + std::to_string(line) + ")\n";
    });
    sq_newclosure(v, runtimeError, 0);
    sq_seterrorhandler(v);
    modules = std::make_unique<SqModules>(v, this);
    modules->registerIoStreamLib();
    registrar(modules.get());
  }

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
  bool keepOpen;
  std::string text;
  HSQUIRRELVM v = nullptr;
  std::unique_ptr<SqModules> modules;
  int runs = 0;
};
