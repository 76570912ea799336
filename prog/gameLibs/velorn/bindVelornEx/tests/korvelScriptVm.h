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
#include <startup/kvl_settingsBlk.h>
#include <sqmodulesfileaccess.h>
#include <velornModulesTestVm.h>

#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>

class KorvelScriptVm : public VelornModulesTestVm
{
public:
  explicit KorvelScriptVm(bool bind_datablock = true) :
    VelornModulesTestVm(&SqModulesKorvelFileAccess::defaultAccess)
  {
    modules->registerMathLib();
    init_settings_blk_getters();
    bindvelorn::vbind_bind_korvel_math(modules.get());
    if (bind_datablock)
      bindvelorn::vbind_bind_datablock(modules.get(), false);
    bindvelorn::bind_korvel_localize(modules.get());
    bindvelorn::bind_korvel_time(modules.get());
    bindvelorn::bind_korvel_fs(modules.get());
    bindvelorn::bind_korvel_workcycle(modules.get(), false, "test");
    bindvelorn::bind_korvel_system(modules.get());
    bindvelorn::bind_korvel_shell(modules.get());
    bindvelorn::bind_korvel_clipboard(modules.get());
  }
  ~KorvelScriptVm()
  {
    bindvelorn::clear_workcycle(v);
    close();
  }

  // Runs the script; `after` (when given) runs once it has returned.
  std::string runFile(const std::string &path, const std::function<void()> &after = {})
  {
    std::string error;
    if (!runMain(path, error) && printed.find("error") == std::string::npos)
      printed += "error: " + error + "\n";
    else if (after)
      after();
    return printed;
  }

  // Runs a script text written to a temporary file.
  std::string runText(const std::string &text)
  {
    char path[] = "/tmp/korvel_script_XXXXXX";
    const int fd = mkstemp(path);
    const bool written = fd >= 0 && write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (fd >= 0)
      ::close(fd);
    const std::string r = written ? runFile(path) : "cannot write the script\n";
    unlink(path);
    return r;
  }
};
