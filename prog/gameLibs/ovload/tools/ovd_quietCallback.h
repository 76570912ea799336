// A project callback that ignores every report: the command-line tools, the
// benchmark and the fuzz harness derive from it and override only the
// reports they wait for. Whether reports go through the poll queue is the
// deriving class's choice, fixed at construction.
#pragma once

#include <ovload/ovd_interfaces.h>

class OvdQuietCallback : public IOvmira2DownloaderProjectCB
{
public:
  explicit OvdQuietCallback(bool poll_queue = false) : pollQueue(poll_queue) {}

  void onStateChanged(int32_t, int32_t) override {}
  void onProgress(float) override {}
  void onNetworkStats(const OvdNetStatus *) override {}
  void onContentPackComplete(const char *) override {}
  void onFileComplete(const char *) override {}
  void onActionTerminated() override {}
  void onFilesCheckResult(IOvmira2Strings *) override {}
  void onFilesCheckDone() override {}
  void onDownloadDone() override {}
  void onUninstallDone() override {}
  void onPurifyDone() override {}
  void onError(int32_t) override {}
  void onTorrentPause(bool) override {}
  void onFilesToDownload(IOvmira2Strings *) override {}
  void onDownloadSize(uint64_t, uint64_t) override {}
  int32_t onFilesStatus(IOvmira2Strings *) override { return 0; }
  IOvmira2String *translateUnpackPath(const char *, const char *, int32_t) override { return nullptr; }
  bool usePollQueue() override { return pollQueue; }

private:
  const bool pollQueue;
};
