// velorn SCRIPT [ARGS...]: compiles one script file and runs it, with the
// script's arguments as strings in its vargv. The script sees print, println
// and clock as compile-time bindings until the base library provides them.
// Output, errors included, goes to stdout in the form the script suite's
// expected outputs use (tests/scripts/README.md); the exit status is 1 after
// an error. The benchmark runner and the suite both run scripts through it.
#include "compiler.h"
#include "vmcompilerhost.h"

#include <sqbaselib.h>
#include <sqclosure.h>
#include <sqfuncproto.h>
#include <sqtrace.h>
#include <sqvm.h>
#include <velorn.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>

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

// The base library's print: every argument in its text form, one space
// between them.
SQInteger printArguments(HSQUIRRELVM v)
{
  SQInteger top = sq_gettop(v);
  for (SQInteger i = 2; i <= top; i++)
  {
    if (i > 2)
      fputs(" ", stdout);
    const SQChar *text = nullptr;
    if (sq_tostring(v, i) >= 0 && sq_getstring(v, -1, &text) >= 0)
      fputs(text, stdout);
    else
      fputs("< _tostring() call error >", stdout);
    sq_settop(v, top);
  }
  return 0;
}

SQInteger print(HSQUIRRELVM v) { return printArguments(v); }

SQInteger println(HSQUIRRELVM v)
{
  printArguments(v);
  fputs("\n", stdout);
  return 0;
}

SQInteger clockSeconds(HSQUIRRELVM v)
{
  sq_pushfloat(v, SQFloat(double(clock()) / CLOCKS_PER_SEC));
  return 1;
}

// A thrown string as it is; any other value by its short description.
std::string describeError(HSQUIRRELVM v, SQInteger idx)
{
  char buf[64];
  switch (sq_gettype(v, idx))
  {
    case OT_STRING:
    {
      const SQChar *s = "";
      sq_getstring(v, idx, &s);
      return s;
    }
    case OT_NULL: return "null";
    case OT_BOOL:
    {
      SQBool b = SQFalse;
      sq_getbool(v, idx, &b);
      return b ? "bool true" : "bool false";
    }
    case OT_INTEGER:
    {
      SQInteger i = 0;
      sq_getinteger(v, idx, &i);
      snprintf(buf, sizeof(buf), "integer %lld", (long long)i);
      return buf;
    }
    case OT_FLOAT:
    {
      SQFloat f = 0;
      sq_getfloat(v, idx, &f);
      snprintf(buf, sizeof(buf), "float %.14g", double(f));
      return buf;
    }
    default: snprintf(buf, sizeof(buf), "<%s>", sq_objtypestr(sq_gettype(v, idx))); return buf;
  }
}

// Runs for an error that no script code caught, with the failing frames
// still on the stack below this native one (level 0), down to the frame the
// host called.
SQInteger reportRuntimeError(HSQUIRRELVM v)
{
  failed = true;
  printf("runtime error: %s\n", describeError(v, 2).c_str());
  SQStackInfos si;
  for (SQInteger level = 1; sq_stackinfos(v, level, &si) == SQ_OK; level++)
  {
    if (si.line >= 0) // native frames have no line
      printf("  at %s (%s:%lld)\n", si.funcname, si.source, (long long)si.line);
    if (v->_frames[v->_frame_count - 1 - level]._is_root)
      break;
  }
  return 0;
}

const char kErrorSeverityPrefix[] = "ERROR: ";

void reportCompileError(HSQUIRRELVM, SQInteger severity, const SQChar *desc, const SQChar *, SQInteger line,
  SQInteger column, const SQChar *)
{
  if (severity != 2)
    return;
  failed = true;
  if (strncmp(desc, kErrorSeverityPrefix, sizeof(kErrorSeverityPrefix) - 1) == 0)
    desc += sizeof(kErrorSeverityPrefix) - 1;
  printf("compile error: %s (line %lld, column %lld)\n", desc, (long long)line, (long long)column);
}

bool readFile(const char *path, std::string &out)
{
  FILE *f = fopen(path, "rb");
  if (!f)
    return false;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
    out.append(buf, n);
  fclose(f);
  return true;
}

// What sq_compilebuffer will do once the API offers it: compile through the
// VM's compiler host and push a closure of the prototype.
bool compileScript(HSQUIRRELVM v, const std::string &source, const char *name, const SQObjectPtr &bindings)
{
  SQCompilation::VMCompilerHost host(v->_sharedstate, v, &v->_last_error);
  SQObjectPtr proto;
  if (!SQCompilation::compile(&host, v, source.data(), source.size(), &bindings, name, proto, true))
    return false;
  v->Push(SQObjectPtr(SQClosure::Create(v->_sharedstate, _funcproto(proto))));
  return true;
}

void bindNative(HSQUIRRELVM v, const char *name, SQFUNCTION fn)
{
  sq_pushstring(v, name, -1);
  sq_newclosure(v, fn, 0);
  sq_setnativeclosurename(v, -1, name);
  sq_newslot(v, -3, SQFalse);
}
} // namespace

int main(int argc, char **argv)
{
  if (argc < 2)
  {
    fprintf(stderr, "usage: velorn SCRIPT [ARGS...]\n");
    return 2;
  }
  std::string source;
  if (!readFile(argv[1], source))
  {
    fprintf(stderr, "velorn: cannot read %s\n", argv[1]);
    return 2;
  }
  const char *name = strrchr(argv[1], '/');
  name = name ? name + 1 : argv[1];

  HSQUIRRELVM v = sq_open(1024);
  if (!v)
  {
    fprintf(stderr, "velorn: cannot create a VM\n");
    return 2;
  }
  sq_setprintfunc(v, printToStdout, printToStdout);
  sq_setcompilererrorhandler(v, reportCompileError);
  sq_newclosure(v, reportRuntimeError, 0);
  sq_seterrorhandler(v);

  sq_newtable(v);
  sq_registerbaselib(v);
  bindNative(v, "print", print);
  bindNative(v, "println", println);
  bindNative(v, "clock", clockSeconds);
  HSQOBJECT table;
  sq_getstackobj(v, -1, &table);
  SQObjectPtr bindings(table);

  int status = 1;
  if (compileScript(v, source, name, bindings))
  {
    sq_pushroottable(v);
    for (int i = 2; i < argc; i++)
      sq_pushstring(v, argv[i], -1);
    if (sq_call(v, argc - 1, SQFalse, SQTrue) >= 0 && !failed)
      status = 0;
  }
  fflush(stdout);
  bindings.Null(); // the shared state that owns the table goes next
  sq_close(v);
  return status;
}
