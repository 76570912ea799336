// The callback of one download of the launcher's update installer: the
// done callback as soon as the file is in, the error callback when the
// download failed, the progress callback once per new percentage. A file
// that carries the maker's signature is saved into the download folder and
// started with the installer's command line; any other is never written.
//
// Ownership: deletes itself at the request's onFinish; its closures go back
// to the main thread then, behind the records already queued for them.
// Threads: every slot on a request thread; nothing is reported once the
// script shutdown began.
#pragma once

#include "script_cb.h"

#include <ov_http.h>
#include <ov_path.h>

#include <atomic>

struct LauncherRunState;

class LauncherUpdateCb final : public IHttpCallback
{
public:
  // The installer's name and command line come from `state`, which
  // outlives the request.
  LauncherUpdateCb(SqClosureHolderPtr progress, SqClosureHolderPtr done, SqClosureHolderPtr error, OvPath install,
    OvPath download, const LauncherRunState &state);

  bool isAlive(const char *) override;
  bool acceptAnswer(const char *, const OvHttpHeaders &) override { return true; }
  void onProgress(const char *url, int percent) override;
  void onError(const char *url, int code) override;
  void onAnswer(const char *url, const OvBytes &body) override;
  void onFinish(const char *url) override;

private:
  const LauncherRunState &runState;
  SqClosureHolderPtr progressCb, doneCb, errorCb;
  const OvPath installFolder, downloadFolder;
  std::atomic<int> lastPercent{0};
};
