// The notifications of a queued project: the action thread stores each one
// as a PollMessage and the launcher's main thread takes them one per poll,
// delivering each to its callback outside the queue's lock. A new progress
// message replaces the progress messages waiting at the end of the queue
// (never one that has other messages behind it), so the launcher always
// sees the newest percentage and the queue does not grow with progress.
#pragma once

#include <ovload/ovd_interfaces.h>

#include <ov_threads.h>

#include <deque>
#include <memory>
#include <string>

class PollMessage : public OvdRtti
{
public:
  virtual ~PollMessage() = default;
  virtual void deliver(IOvmira2DownloaderProjectCB &callback) = 0;
};

class OvdPollQueue
{
public:
  // Any thread.
  void status(int32_t state, int32_t previous);
  // Truncated to a whole percent.
  void progress(float percent);
  void error(int32_t code);
  void netStatus(const OvdNetStatus &record);
  void terminated();
  // A null list reports a check that found nothing.
  void checkDone(OvdStringsPtr bad_files);
  void downloadDone();
  void uninstallDone();
  void purifyDone();
  // Nothing is queued for a null list.
  void filesToDownload(OvdStringsPtr files, uint64_t files_size, uint64_t pieces_size);
  void packComplete(const std::string &pack);
  void torrentPause(bool paused);

  // Delivers at most one message on the calling thread; true when more wait.
  bool poll(IOvmira2DownloaderProjectCB &callback);
  // Deletes every waiting message without delivery.
  void clear();
  size_t size();

private:
  void push(std::unique_ptr<PollMessage> message);

  OvCritSec lock;
  std::deque<std::unique_ptr<PollMessage>> queue;
};
