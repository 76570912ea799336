#include "silent_check_services.h"

#include "launcher_version_check.h"

#include <util/kvl_log.h>

namespace
{
// The failure answer of a check (the silent check ends with 100).
constexpr int CHECK_FAILED = 2;

class LauncherSilentCheckServices final : public ISilentCheckServices
{
public:
  int checkLauncherVersion() override { return check_launcher_version(nullptr); }
  int checkGameVersion(const std::string &, const std::string &) override
  {
    logdbg("The game version check isn't part of this build");
    return CHECK_FAILED;
  }
  int checkProjectFiles(const std::string &) override
  {
    logdbg("The game files check isn't part of this build");
    return CHECK_FAILED;
  }
};
} // namespace

ISilentCheckServices &launcher_silent_check_services()
{
  static LauncherSilentCheckServices services;
  return services;
}
