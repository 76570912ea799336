// A test VM with a module manager over the file access the test gives: runs
// a file as the main module, the manager's native modules registered by the
// test first. Errors no script code caught are noted in `printed` as
// "runtime error: MESSAGE", after what the scripts printed.
#pragma once

#include "velornTestVm.h"

#include <sqmodules.h>

#include <memory>
#include <string>

class VelornModulesTestVm : public VelornTestVm
{
public:
  // `files` must outlive the VM.
  explicit VelornModulesTestVm(ISqModulesFileAccess *files) : modules(std::make_unique<SqModules>(v, files))
  {
    noteRuntimeErrors();
  }
  ~VelornModulesTestVm() { close(); }

  // Releases the manager, then closes the VM; again, it does nothing.
  void close()
  {
    modules.reset();
    VelornTestVm::close();
  }

  // Runs `name` as the main module; false with `error` set when it could
  // not be loaded or ran into an error.
  bool runMain(const std::string &name, std::string &error)
  {
    SQRetainedObject exports;
    return modules->requireModule(name.c_str(), true, SqModules::__main__, exports, error);
  }

  std::unique_ptr<SqModules> modules;
};
