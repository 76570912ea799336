// velorn_bare SCRIPT [ARGS...]: the smallest host that runs a script as the
// velorn host does, the one the script benchmarks time. It runs the script
// as the main module of a module manager, with the arguments as strings in
// its vargv, and binds the VM's standard library modules (math, string, io,
// system, datetime, debug) and nothing else: none of the launcher's modules,
// no event loop, so none of the libraries behind them (HTTP, TLS, X11) is
// loaded at start-up. The VM, its compiler and the module manager are the
// ones every host links. Uncaught errors are printed as their message; the
// exit status is 1 after one.
//
//   run.py --velorn build/release/bench/scripts/velorn_bare
// runs the benchmark programs through it, as bench/run.sh does.
#include <osApiWrappers/kvl_basePath.h>
#include <sqmodules.h>
#include <velorn.h>

#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
bool failed = false;

void printToStdout(HSQUIRRELVM, const SQChar *fmt, ...)
{
  va_list a;
  va_start(a, fmt);
  vprintf(fmt, a);
  va_end(a);
}

// In the compilers' form, columns counted from 1 (the severity prefix stays).
void reportCompileError(HSQUIRRELVM, SQInteger severity, const SQChar *desc, const SQChar *source, SQInteger line,
  SQInteger column, const SQChar *)
{
  if (severity != 2)
    return;
  failed = true;
  printf("%s:%lld:%lld: %s\n", source ? source : "?", (long long)line, (long long)column + 1, desc);
}

SQInteger reportRuntimeError(HSQUIRRELVM v)
{
  failed = true;
  const SQChar *s = "(not a string)";
  sq_getstring(v, 2, &s);
  printf("runtime error: %s\n", s);
  return 0;
}

// The script's arguments as retained strings, for its vargv.
std::vector<SQRetainedObject> retainedStrings(HSQUIRRELVM v, char **first, char **end)
{
  std::vector<SQRetainedObject> out;
  for (char **a = first; a != end; a++)
  {
    sq_pushstring(v, *a, -1);
    HSQOBJECT text;
    sq_getstackobj(v, -1, &text);
    out.emplace_back(text);
    sq_pop(v, 1);
  }
  return out;
}
} // namespace

int main(int argc, char **argv)
{
  if (argc < 2 || access(argv[1], R_OK) != 0)
  {
    fprintf(stderr, argc < 2 ? "usage: velorn_bare SCRIPT [ARGS...]\n" : "velorn_bare: cannot read the script\n");
    return 2;
  }
  add_base_path(""); // relative names as they are
  HSQUIRRELVM v = sq_open(1024);
  if (!v)
    return 2;
  sq_setprintfunc(v, printToStdout, printToStdout);
  sq_setcompilererrorhandler(v, reportCompileError);
  sq_newclosure(v, reportRuntimeError, 0);
  sq_seterrorhandler(v);

  int status = 1;
  {
    SqModules modules(v, &SqModulesKorvelFileAccess::defaultAccess);
    modules.registerMathLib();
    modules.registerStringLib();
    modules.registerIoLib();
    modules.registerSystemLib();
    modules.registerDateTimeLib();
    modules.registerDebugLib();
    std::vector<SQRetainedObject> arguments = retainedStrings(v, argv + 2, argv + argc);
    SQRetainedObject exports;
    std::string error;
    bool ran = modules.requireModule(argv[1], true, SqModules::__main__, exports, error, &arguments);
    if (!ran && !failed)
      printf("error: %s\n", error.c_str());
    if (ran && !failed)
      status = 0;
  }
  fflush(stdout);
  sq_close(v);
  return status;
}
