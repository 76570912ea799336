// The project the launcher uses: its notifications wait in a queue until
// the launcher's main thread takes them with poll. onFileComplete, the
// package comparison result and the unpack-path translation still reach the
// callback at once on the action thread.
#pragma once

#include "ovd_pollQueue.h"
#include "ovd_project.h"

class OvdProjectPoll final : public OvdProject
{
public:
  using OvdProject::OvdProject;
  ~OvdProjectPoll() override;

  bool poll() override { return queue.poll(*callback); }

  void onStatus(int32_t state, int32_t previous) override { queue.status(state, previous); }
  void onProgress(float percent) override { queue.progress(percent); }
  void onError(int32_t code) override { queue.error(code); }
  void onNetStatus(const OvdNetStatus *status) override { queue.netStatus(*status); }
  void onTerminated() override;
  void onCheckDone(OvdStrings *bad_files) override { queue.checkDone(OvdStringsPtr(bad_files)); }
  void onDownloadDone() override { queue.downloadDone(); }
  void onUninstallDone() override { queue.uninstallDone(); }
  void onPurifyDone() override { queue.purifyDone(); }
  void onFilesToDownload(OvdStrings *files, uint64_t files_size, uint64_t pieces_size) override
  {
    queue.filesToDownload(OvdStringsPtr(files), files_size, pieces_size);
  }
  void onPackComplete(const std::string &pack) override { queue.packComplete(pack); }
  void onTorrentPause(bool paused) override { queue.torrentPause(paused); }

private:
  OvdPollQueue queue;
};
