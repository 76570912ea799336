// A VM with a module manager over an in-memory file access: each test
// writes its module files as texts, runs one of them as the main module and
// compares everything printed and reported.
#pragma once

#include <velornModulesTestVm.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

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
  // Everything printed and reported, then "failed: ERROR" when the load failed.
  std::string run(const char *name)
  {
    std::string error;
    SQInteger top = sq_gettop(v);
    bool ok = vm.runMain(name, error);
    EXPECT_EQ(sq_gettop(v), top) << name;
    return out + (ok ? "" : "failed: " + error);
  }

  // Before the VM, whose manager reads through it.
  MemoryFileAccess files;
  VelornModulesTestVm vm{&files};
  HSQUIRRELVM v = vm.v;
  std::string &out = vm.printed;
  std::unique_ptr<SqModules> &modules = vm.modules;
};
