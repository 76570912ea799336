// velorn_bare SCRIPT [ARGS...]: the smallest host over the VM's API, the
// yardstick for what the velorn host adds on top. It compiles the script
// with sq_compilebuffer, with the base library as its bindings, and runs its
// main function with the root table as `this` and the arguments as strings
// in its vargv; no module manager, so a script that imports a module does
// not compile here. Uncaught errors are
// printed as their message; the exit status is 1 after one.
//
//   run.py --velorn build/release/bench/scripts/velorn_bare
// runs the benchmark programs that import nothing through it.
#include <velorn.h>

#include <stdarg.h>
#include <stdio.h>

#include <string>

namespace
{
void printToStdout(HSQUIRRELVM, const SQChar *fmt, ...)
{
  va_list a;
  va_start(a, fmt);
  vprintf(fmt, a);
  va_end(a);
}

void reportCompileError(HSQUIRRELVM, SQInteger severity, const SQChar *desc, const SQChar *, SQInteger line,
  SQInteger column, const SQChar *)
{
  if (severity == 2)
    printf("compile error: %s (line %lld, column %lld)\n", desc, (long long)line, (long long)column);
}

SQInteger reportRuntimeError(HSQUIRRELVM v)
{
  const SQChar *s = "(not a string)";
  sq_getstring(v, 2, &s);
  printf("runtime error: %s\n", s);
  return 0;
}

bool readFile(const char *path, std::string &text)
{
  FILE *f = fopen(path, "rb");
  if (!f)
    return false;
  char buf[65536];
  size_t got;
  while ((got = fread(buf, 1, sizeof(buf), f)) > 0)
    text.append(buf, got);
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}
} // namespace

int main(int argc, char **argv)
{
  std::string text;
  if (argc < 2 || !readFile(argv[1], text))
  {
    fprintf(stderr, argc < 2 ? "usage: velorn_bare SCRIPT [ARGS...]\n" : "velorn_bare: cannot read the script\n");
    return 2;
  }
  HSQUIRRELVM v = sq_open(1024);
  if (!v)
    return 2;
  sq_setprintfunc(v, printToStdout, printToStdout);
  sq_setcompilererrorhandler(v, reportCompileError);
  sq_newclosure(v, reportRuntimeError, 0);
  sq_seterrorhandler(v);
  sq_newtable(v);
  sq_registerbaselib(v);
  HSQOBJECT bindings;
  sq_getstackobj(v, -1, &bindings);

  int status = 1;
  if (sq_compilebuffer(v, text.data(), SQInteger(text.size()), argv[1], SQTrue, &bindings) >= 0)
  {
    sq_pushroottable(v);
    for (int i = 2; i < argc; i++)
      sq_pushstring(v, argv[i], -1);
    if (sq_call(v, argc - 1, SQFalse, SQTrue) >= 0)
      status = 0;
    sq_pop(v, 1);
  }
  fflush(stdout);
  sq_close(v);
  return status;
}
