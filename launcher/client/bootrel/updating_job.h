// The self-updater's one job, on its own thread: the update job (version
// check, download, signature, deployment and the hand-over of the post-
// install work) or the post-install job of a fresh instance. The main loop
// reads the job's status word (bootrel_status.h) once a turn.
//
// The update job's working folders lie in the launcher folder's "update":
// "latest.zip" (the last archive, kept for restoring missing files),
// "latest" (the extracted files) and "bak" (the files the deployment
// replaced); see deployJournal.h for how a deployment survives a kill.
#pragma once

#include "bootrel_settings.h"
#include "bootrel_status.h"
#include "update_archive.h"

#include <ioSys/kvl_dataBlock.h>
#include <ov_text.h>
#include <ov_threads.h>

#include <atomic>
#include <set>
#include <string>

namespace bootrel
{
class UpdatingJob : public OvBetterThread
{
public:
  explicit UpdatingJob(Settings &s, const char *name = "Bootrel updating job", int32_t initial = STATUS_UPDATE_RUNNING);
  // Asks a running job to stop and waits for it without limit.
  ~UpdatingJob() override;

  int32_t status() const { return statusWord.load(); }
  void run() override { doJob(); }

  // The version check, the download and then applyUpdate (updating_job.cpp).
  virtual void doJob();
  void initPaths();
  // Saves, extracts and deploys the archive, then hands the post-install
  // work over (update_apply.cpp); sets the status. The archive's memory is
  // given back once it is saved: the extraction reads the saved copy.
  bool applyUpdate(OvBytes archive);
  bool saveArchive(const OvBytes &archive);
  bool cleanUnpackFolder();
  // The post-install work (post_install.cpp); status 2 or 16.
  bool runPostInstall();
  // Re-extracts files of the kept archive that are missing (verify_install.cpp).
  void verifyInstall();
  // Moves what the manifest's `remove` and the removal list name into
  // ".obsolete" (obsolete_files.cpp).
  bool removeObsoleteFiles();
  bool executePostInstallTasks(const char *block);
  bool fixPermissions(const char *block);

protected:
  void setStatus(int32_t value) { statusWord.store(value); }
  // Waits for the launcher (and any other process of its program) to quit;
  // false (status 14 follows) when one still runs.
  bool waitForLauncherToQuit();
  bool deploy(const UpdateArchive &unpacked);
  bool startPostInstallInstance();

  Settings &settings;
  std::atomic<int32_t> statusWord;
  DataBlock package;
  OvPath contentsFolder, updateFolder, unpackFolder, backupFolder, archivePath;
  // Names and patterns to remove: the archive's removal list and `remove`.
  std::set<std::string> deleteSet;
};

class PostInstallJob final : public UpdatingJob
{
public:
  explicit PostInstallJob(Settings &s) : UpdatingJob(s, "Post install job", STATUS_POST_INSTALL_RUNNING) {}
  ~PostInstallJob() override;
  void doJob() override;
};
} // namespace bootrel
