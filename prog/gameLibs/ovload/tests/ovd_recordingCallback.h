// A project callback that writes every call it receives as one line, so a
// test compares the notifications with a list of expected lines.
#pragma once

#include <ovload/ovd_interfaces.h>

#include <mutex>
#include <string>
#include <vector>

// Recording and take() hold the same mutex, so callbacks may arrive on one thread while the test
// collects lines on another. Lines stand in the order in which their callbacks got the lock.
class RecordingCallback : public IOvmira2DownloaderProjectCB
{
public:
  void onStateChanged(int32_t state, int32_t previous) override
  {
    add("state " + std::to_string(state) + " from " + std::to_string(previous));
  }
  // The cast drops the fraction: 99.9 is recorded as "progress 99".
  void onProgress(float percent) override { add("progress " + std::to_string(int(percent))); }
  void onNetworkStats(const OvdNetStatus *status) override { add("net " + std::to_string(status->toDownload)); }
  void onContentPackComplete(const char *pack) override { add(std::string("pack ") + pack); }
  void onFileComplete(const char *path) override { add(std::string("file ") + path); }
  void onActionTerminated() override { add("terminated"); }
  void onFilesCheckResult(IOvmira2Strings *bad) override { add("bad" + joined(bad)); }
  void onFilesCheckDone() override { add("check done"); }
  void onDownloadDone() override { add("download done"); }
  void onUninstallDone() override { add("uninstall done"); }
  void onPurifyDone() override { add("purify done"); }
  void onError(int32_t code) override { add("error " + std::to_string(code)); }
  void onTorrentPause(bool paused) override { add(paused ? "paused" : "unpaused"); }
  void onFilesToDownload(IOvmira2Strings *files) override { add("to download" + joined(files)); }
  void onDownloadSize(uint64_t files_size, uint64_t pieces_size) override
  {
    add("size " + std::to_string(files_size) + " " + std::to_string(pieces_size));
  }
  // A null list gets its own line here; the other list callbacks hand theirs straight to joined(),
  // which dereferences it.
  int32_t onFilesStatus(IOvmira2Strings *files) override
  {
    add(files ? "status" + joined(files) : "status null");
    return 0;
  }
  IOvmira2String *translateUnpackPath(const char *, const char *, int32_t) override { return nullptr; }
  bool usePollQueue() override { return queued; }

  // Swapping empties the record under the lock, so a line is returned by one take() and not by the
  // next.
  std::vector<std::string> take()
  {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<std::string> out;
    out.swap(calls);
    return out;
  }

  // Read without the lock, so set it before another thread can call usePollQueue().
  bool queued = true;

private:
  // Puts a space before each entry: "a" and "b" give " a b", recorded as "bad a b", and an empty
  // list leaves the bare "bad".
  static std::string joined(IOvmira2Strings *list)
  {
    std::string out;
    for (uint32_t i = 0; i < list->count(); ++i)
      out.append(" ").append(list->at(i));
    return out;
  }
  void add(std::string line)
  {
    std::lock_guard<std::mutex> guard(lock);
    calls.push_back(std::move(line));
  }

  std::mutex lock;
  std::vector<std::string> calls;
};
