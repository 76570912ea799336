/*
 * Turns each notification into a small message object that holds its own copy of the data or its
 * share of the list, and later makes the matching callback. The posting methods append under the
 * lock; poll takes the front message out under the lock and delivers it after letting go. Messages
 * are therefore delivered in the order they were queued, except that waiting progress at the end
 * gives way to newer progress.
 */
#include "ovd_pollQueue.h"

namespace
{
class PollMessageStatus final : public PollMessage
{
public:
  PollMessageStatus(int32_t s, int32_t p) : state(s), previous(p) {}
  void deliver(IOvmira2DownloaderProjectCB &cb) override { cb.onStateChanged(state, previous); }

private:
  int32_t state, previous;
};

class PollMessageProgress final : public PollMessage
{
public:
  explicit PollMessageProgress(int32_t p) : percent(p) {}
  // Lets the queue recognise progress among its messages; the result serves as a yes or no there.
  OvdRtti *rtti(int kind) override { return kind == KIND_PROGRESS ? this : nullptr; }
  void deliver(IOvmira2DownloaderProjectCB &cb) override { cb.onProgress(float(percent)); }

private:
  int32_t percent;
};

class PollMessageNetStatus final : public PollMessage
{
public:
  explicit PollMessageNetStatus(const OvdNetStatus &r) : record(r) {}
  void deliver(IOvmira2DownloaderProjectCB &cb) override { cb.onNetworkStats(&record); }

private:
  OvdNetStatus record;
};

class PollMessagePackComplete final : public PollMessage
{
public:
  explicit PollMessagePackComplete(std::string n) : name(std::move(n)) {}
  // The pointer is good only during the callback, as the name goes away with the message.
  void deliver(IOvmira2DownloaderProjectCB &cb) override { cb.onContentPackComplete(name.c_str()); }

private:
  std::string name;
};

// The messages without data, by the callback slot they call.
class PollMessageSignal final : public PollMessage
{
public:
  // A pointer to a callback method without arguments, so one class serves all such notifications.
  typedef void (IOvmira2DownloaderProjectCB::*Slot)();
  explicit PollMessageSignal(Slot s) : slot(s) {}
  void deliver(IOvmira2DownloaderProjectCB &cb) override { (cb.*slot)(); }

private:
  Slot slot;
};

class PollMessageCheckDone final : public PollMessage
{
public:
  explicit PollMessageCheckDone(OvdStringsPtr l) : list(std::move(l)) {}
  void deliver(IOvmira2DownloaderProjectCB &cb) override
  {
    // Without a list the plain "done" callback is made, with one the result callback; never both.
    if (!list)
      return cb.onFilesCheckDone();
    cb.onFilesCheckResult(list.get());
    // The message lets go of the list as soon as the callback returns, so the callback must not
    // count on this message to keep it.
    list.reset();
  }

private:
  OvdStringsPtr list;
};

class PollMessageError final : public PollMessage
{
public:
  explicit PollMessageError(int32_t c) : code(c) {}
  void deliver(IOvmira2DownloaderProjectCB &cb) override { cb.onError(code); }

private:
  int32_t code;
};

class PollMessageTorrentPause final : public PollMessage
{
public:
  explicit PollMessageTorrentPause(bool p) : paused(p) {}
  void deliver(IOvmira2DownloaderProjectCB &cb) override { cb.onTorrentPause(paused); }

private:
  bool paused;
};

class PollMessageFilesToDownload final : public PollMessage
{
public:
  PollMessageFilesToDownload(OvdStringsPtr l, uint64_t f, uint64_t p) : list(std::move(l)), filesSize(f), piecesSize(p)
  {}
  // Makes two callbacks in one poll, the list first and then the sizes, so nothing else from the
  // queue comes between them.
  void deliver(IOvmira2DownloaderProjectCB &cb) override
  {
    cb.onFilesToDownload(list.get());
    list.reset();
    cb.onDownloadSize(filesSize, piecesSize);
  }

private:
  OvdStringsPtr list;
  uint64_t filesSize, piecesSize;
};
} // namespace

void OvdPollQueue::push(std::unique_ptr<PollMessage> message)
{
  OvCritSecGuard guard(lock);
  queue.push_back(std::move(message));
}

void OvdPollQueue::status(int32_t state, int32_t previous) { push(std::make_unique<PollMessageStatus>(state, previous)); }

void OvdPollQueue::progress(float percent)
{
  // Dropping the old progress and adding the new happen under one hold of the lock, so no other
  // message can slip in between. With status, 41 waiting, a new 42.9 leaves status, 42; with 41,
  // status waiting, the 41 stays and 42 goes to the end.
  OvCritSecGuard guard(lock);
  while (!queue.empty() && queue.back()->rtti(OvdRtti::KIND_PROGRESS))
    queue.pop_back();
  queue.push_back(std::make_unique<PollMessageProgress>(int32_t(percent)));
}

void OvdPollQueue::error(int32_t code) { push(std::make_unique<PollMessageError>(code)); }
void OvdPollQueue::netStatus(const OvdNetStatus &record) { push(std::make_unique<PollMessageNetStatus>(record)); }
void OvdPollQueue::terminated()
{
  push(std::make_unique<PollMessageSignal>(&IOvmira2DownloaderProjectCB::onActionTerminated));
}
void OvdPollQueue::checkDone(OvdStringsPtr bad_files)
{
  push(std::make_unique<PollMessageCheckDone>(std::move(bad_files)));
}
void OvdPollQueue::downloadDone()
{
  push(std::make_unique<PollMessageSignal>(&IOvmira2DownloaderProjectCB::onDownloadDone));
}
void OvdPollQueue::uninstallDone()
{
  push(std::make_unique<PollMessageSignal>(&IOvmira2DownloaderProjectCB::onUninstallDone));
}
void OvdPollQueue::purifyDone() { push(std::make_unique<PollMessageSignal>(&IOvmira2DownloaderProjectCB::onPurifyDone)); }

void OvdPollQueue::filesToDownload(OvdStringsPtr files, uint64_t files_size, uint64_t pieces_size)
{
  // Neither the list nor the sizes are reported when there is no list.
  if (files)
    push(std::make_unique<PollMessageFilesToDownload>(std::move(files), files_size, pieces_size));
}

void OvdPollQueue::packComplete(const std::string &pack) { push(std::make_unique<PollMessagePackComplete>(pack)); }
void OvdPollQueue::torrentPause(bool paused) { push(std::make_unique<PollMessageTorrentPause>(paused)); }

// The message leaves the queue before its delivery, so other threads can post while the callback
// runs, and the callback itself may post too.
bool OvdPollQueue::poll(IOvmira2DownloaderProjectCB &callback)
{
  std::unique_ptr<PollMessage> message;
  {
    OvCritSecGuard guard(lock);
    if (queue.empty())
      return false;
    message = std::move(queue.front());
    queue.pop_front();
  }
  message->deliver(callback);
  // Destroyed before the lock is taken again, so that freeing its data does not hold up the
  // posting threads.
  message.reset();
  OvCritSecGuard guard(lock);
  // Looked up anew after the callback, so messages posted during it count. False may also follow a
  // delivery, when that was the last message.
  return !queue.empty();
}

void OvdPollQueue::clear()
{
  // Declared outside the locked block: the swap is quick, and the messages are destroyed only
  // after the lock is released.
  std::deque<std::unique_ptr<PollMessage>> dropped;
  {
    OvCritSecGuard guard(lock);
    dropped.swap(queue);
  }
}

size_t OvdPollQueue::size()
{
  OvCritSecGuard guard(lock);
  // Only a snapshot: other threads may change the queue once the lock is released.
  return queue.size();
}
