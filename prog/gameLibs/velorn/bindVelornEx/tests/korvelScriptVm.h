// Runs a script file as the main module of a module manager that has the
// korvel.* modules and (unless asked not to) the DataBlock class registered;
// collects what it prints and, for an error no script code catches,
// "runtime error: MESSAGE".
#pragma once

#include <fsModule.h>
#include <localizeModule.h>
#include <systemModule.h>
#include <timeModule.h>
#include <vbindDataBlock.h>
#include <vbindKorvelMath.h>
#include <workcycleModule.h>
#include <osApiWrappers/kvl_basePath.h>
#include <startup/kvl_settingsBlk.h>
#include <sqmodules.h>
#include <sqmodulesfileaccess.h>
#include <velorn.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>

class KorvelScriptVm
{
public:
  explicit KorvelScriptVm(bool bind_datablock = true)
  {
    v = sq_open(1024);
    current = this;
    sq_setprintfunc(v, print, print);
    sq_setcompilererrorhandler(v, [](HSQUIRRELVM, SQInteger, const SQChar *desc, const SQChar *, SQInteger line,
                                    SQInteger column, const SQChar *) {
      current->out += std::string("compile error: ") + desc + " line " + std::to_string(line) + "\n";
    });
    sq_newclosure(v, on_error, 0);
    sq_seterrorhandler(v);
    modules = new SqModules(v, &fileAccess);
    modules->registerMathLib();
    init_settings_blk_getters();
    bindvelorn::vbind_bind_korvel_math(modules);
    if (bind_datablock)
      bindvelorn::vbind_bind_datablock(modules, false);
    bindvelorn::bind_korvel_localize(modules);
    bindvelorn::bind_korvel_time(modules);
    bindvelorn::bind_korvel_fs(modules);
    bindvelorn::bind_korvel_workcycle(modules, false, "test");
    bindvelorn::bind_korvel_system(modules);
    bindvelorn::bind_korvel_shell(modules);
    bindvelorn::bind_korvel_clipboard(modules);
  }
  ~KorvelScriptVm()
  {
    bindvelorn::clear_workcycle(v);
    delete modules;
    sq_close(v);
    current = nullptr;
  }

  // Runs the script; `after` (when given) runs once it has returned.
  std::string runFile(const std::string &path, const std::function<void()> &after = {})
  {
    SQRetainedObject exports;
    std::string error;
    if (!modules->requireModule(path.c_str(), true, SqModules::__main__, exports, error) && out.find("error") == std::string::npos)
      out += "error: " + error + "\n";
    else if (after)
      after();
    return out;
  }

  // Runs a script text written to a temporary file.
  std::string runText(const std::string &text)
  {
    char path[] = "/tmp/korvel_script_XXXXXX";
    const int fd = mkstemp(path);
    const bool written = fd >= 0 && write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (fd >= 0)
      close(fd);
    const std::string r = written ? runFile(path) : "cannot write the script\n";
    unlink(path);
    return r;
  }

  HSQUIRRELVM v;
  SqModules *modules;
  std::string out;

private:
  SqModulesKorvelFileAccess fileAccess;
  static inline KorvelScriptVm *current = nullptr;

  static void print(HSQUIRRELVM, const SQChar *fmt, ...)
  {
    va_list a;
    va_start(a, fmt);
    char buf[4096];
    vsnprintf(buf, sizeof(buf), fmt, a);
    va_end(a);
    current->out += buf;
  }
  static SQInteger on_error(HSQUIRRELVM vm)
  {
    const SQChar *s = "<not a string>";
    if (sq_gettype(vm, 2) == OT_STRING)
      sq_getstring(vm, 2, &s);
    current->out += std::string("runtime error: ") + s + "\n";
    return 0;
  }
};
