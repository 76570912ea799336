// What the launcher's silent check mode asks of the launcher: the project's
// fast files check here; the launcher and game version checks answer "no
// answer" (a failure) until the launcher has them.
#pragma once

#include "startup_checks.h"

class LauncherSilentChecks final : public ISilentCheckServices
{
public:
  int checkLauncherVersion() override;
  int checkGameVersion(const std::string &project, const std::string &tag) override;
  // The project in the current folder, the game folder of a silent check.
  // The main thread waits for this call, so the check delivers the engine's
  // reports on the calling thread.
  int checkProjectFiles(const std::string &project) override;
};
