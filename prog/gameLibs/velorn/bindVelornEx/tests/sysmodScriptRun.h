// Runs one script text as the main module of a module manager whose native
// modules a test registers, and returns everything it printed, followed by
// "runtime error: MESSAGE" for an error no script code caught. Shared by
// the tests of the script system modules.
#pragma once

#include <velornModulesTestVm.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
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
    text = script;
    open();
    testVm->printed.clear();
    std::string error;
    testVm->runMain("test" + std::to_string(++runs) + ".nut", error);
    const std::string out = testVm->printed;
    if (!keepOpen)
      close();
    return out;
  }

  HSQUIRRELVM vm() const { return testVm ? testVm->v : nullptr; }

  void close() { testVm.reset(); }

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
    if (testVm)
      return;
    testVm = std::make_unique<VelornModulesTestVm>(this);
    testVm->modules->registerIoStreamLib();
    registrar(testVm->modules.get());
  }

  Registrar registrar;
  bool keepOpen;
  std::string text;
  std::unique_ptr<VelornModulesTestVm> testVm;
  int runs = 0;
};
