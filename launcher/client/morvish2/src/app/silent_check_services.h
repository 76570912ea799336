// The launcher's own answers to the silent check's questions, for the game
// in the launcher's current folder.
#pragma once

#include "startup_checks.h"

struct LauncherRunState;

class LauncherSilentChecks final : public ISilentCheckServices
{
public:
  explicit LauncherSilentChecks(LauncherRunState &state) : runState(state) {}
  int checkLauncherVersion() override;
  int checkGameVersion(const std::string &project, const std::string &tag) override;
  // The main thread waits for this call, so the check delivers the engine's
  // reports on the calling thread.
  int checkProjectFiles(const std::string &project) override;

private:
  LauncherRunState &runState;
};
