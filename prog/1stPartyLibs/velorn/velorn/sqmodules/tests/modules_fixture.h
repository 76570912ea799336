// A VM with a module manager over an in-memory file access: each test
// writes its module files as texts, runs one of them as the main module and
// compares everything printed and reported.
#pragma once

#include <sqmodules.h>
#include <velorn.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdarg.h>
#include <stdio.h>
#include <string>

// Files by name; a name found in `aliases` resolves to another file's name.
class MemoryFileAccess : public ISqModulesFileAccess
{
public:
  std::map<std::string, std::string> files;
  std::map<std::string, std::string> aliases;
  int destroyed = 0;

  void destroy() override { destroyed++; }
  void resolveFileName(const char *requested, const char *, std::string &resolved) override
  {
    auto it = aliases.find(requested);
    resolved = it != aliases.end() ? it->second : requested;
  }
  bool readFile(const char *resolved, const char *, std::vector<char> &bytes, std::string &error) override
  {
    auto it = files.find(resolved);
    if (it == files.end())
    {
      error = std::string("no file ") + resolved;
      return false;
    }
    bytes.assign(it->second.begin(), it->second.end());
    bytes.push_back(0);
    return true;
  }
};

class ModulesTest : public ::testing::Test
{
protected:
  static inline std::string out;

  ModulesTest()
  {
    out.clear();
    v = sq_open(1024);
    sq_setprintfunc(v, capture, capture);
    sq_setcompilererrorhandler(v, [](HSQUIRRELVM, SQInteger, const SQChar *desc, const SQChar *, SQInteger line,
                                    SQInteger column, const SQChar *) {
      out += "compile error: " + std::string(desc) + " (" + std::to_string(line) + ":" + std::to_string(column) + ")\n";
    });
    sq_newclosure(v, runtimeError, 0);
    sq_seterrorhandler(v);
    modules = std::make_unique<SqModules>(v, &files);
  }
  ~ModulesTest() override
  {
    modules.reset();
    sq_close(v);
  }

  static void capture(HSQUIRRELVM, const SQChar *fmt, ...)
  {
    char buf[4096];
    va_list a;
    va_start(a, fmt);
    vsnprintf(buf, sizeof(buf), fmt, a);
    va_end(a);
    out += buf;
  }
  static SQInteger runtimeError(HSQUIRRELVM v)
  {
    const SQChar *s = "<not a string>";
    sq_getstring(v, 2, &s);
    out += "runtime error: " + std::string(s) + "\n";
    return 0;
  }

  // Everything printed and reported, then "failed: ERROR" when the load failed.
  std::string run(const char *name)
  {
    SQRetainedObject exports;
    std::string error;
    SQInteger top = sq_gettop(v);
    bool ok = modules->requireModule(name, true, SqModules::__main__, exports, error);
    EXPECT_EQ(sq_gettop(v), top) << name;
    return out + (ok ? "" : "failed: " + error);
  }

  HSQUIRRELVM v = nullptr;
  MemoryFileAccess files;
  std::unique_ptr<SqModules> modules;
};
