// The package-description update of one download project, "Download ovp":
// on its own thread it fetches the project's newest package description
// through the online session, checks it, installs it (the previous one kept
// as the backup), lets the engine compare the two and move files, mounts the
// project's zip sections and rebuilds the game's resource packs with the
// patch the description carries. The script learns of it through four
// closures: state (7 while fetching, 8 to 11 while patching), progress,
// done (once, at the end) and error (once, and then nothing more).
//
// Threads: built and destroyed on the main thread; the body runs on its own.
// Closures are called only through the script-callback queue.
#pragma once

#include "ovp_update_description.h"
#include "script_cb.h"

#include <gameResPatcher.h>

#include <ov_path.h>
#include <ov_threads.h>

#include <set>
#include <stdint.h>
#include <string>
#include <vector>

class DownloaderProject;
namespace Vbind
{
class Object;
}

class DownloadOvp final : public OvBetterThread, public IGameResPatchProgressBar
{
public:
  // Main thread. Keeps its own reference to every closure given (other
  // values mean none). Not started here: the project's thread list starts it.
  DownloadOvp(DownloaderProject *owner, const OvPath &ovp_path, const std::string &project_name,
    const std::string &tag, const Vbind::Object &progress, const Vbind::Object &done, const Vbind::Object &error,
    const Vbind::Object &state);
  // Stops the thread and waits for it, then drops the closures together
  // with whatever the queue still holds for them.
  ~DownloadOvp() override;

  void setStage(int stage) override;
  void setProgress(int tenths_of_percent) override;
  bool isCancelled() override;
  // With a comparison that reported changed files, the packs it did not
  // report are left alone.
  bool skipPack(const char *pack_path) override;

private:
  void run() override;
  bool stopped() const { return stopEvent.isSet(); }
  // Fetches, checks and installs the description; false after an error.
  bool installDescription();
  bool parseDescription(const std::vector<uint8_t> &bytes);
  void compareWithPrevious();
  void patchResources();
  void patch(const OvPath &game_folder, const std::vector<uint8_t> &image, const std::string &mount);

  void postState(int32_t value);
  void reportError(int32_t code);

  DownloaderProject *const project;
  const std::string tag;
  const std::string name;
  const OvPath ovpPath;
  ResPatch resPatch;
  std::set<OvPath> changedFiles;
  SqClosureHolderPtr progress, done, error, state;
};
