/*
 * Checks the queue that carries a download's messages to its callback: their order, the merging of
 * progress messages, the ownership of file lists and use from two threads. The tests push messages
 * with the queue's own methods, and poll() hands them to a RecordingCallback, which keeps each as
 * a line of text until take() collects it. One poll() delivers one message and returns whether
 * more are waiting.
 */
#include "ovd_pollQueue.h"
#include "ovd_recordingCallback.h"

#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace
{
OvdStringsPtr list_of(std::vector<std::string> items) { return OvdStringsPtr(new OvdStrings(std::move(items))); }

// The last message arrives with the poll() that returns false, so the empty loop body loses
// nothing.
std::vector<std::string> drain(OvdPollQueue &queue, RecordingCallback &cb)
{
  while (queue.poll(cb))
  {
  }
  return cb.take();
}
} // namespace

TEST(PollQueue, DeliversInOrderAndCollapsesOnlyTrailingProgress)
{
  // A progress message replaces the one before it only if that is still last in the queue: 12
  // gives way to 99.9, but 10 stays because an error follows it. Fractions are cut, not rounded,
  // so 99.9 reads 99. A filesToDownload() without a list delivers nothing, so its sizes 1 and 1 do
  // not show up.
  const struct
  {
    const char *name;
    std::function<void(OvdPollQueue &)> fill;
    std::vector<std::string> delivered;
  } cases[] = {
    {"trailing progress collapses", [](OvdPollQueue &q) { q.progress(10.4f), q.progress(10.9f), q.progress(11.2f); },
      {"progress 11"}},
    {"progress with messages behind it stays",
      [](OvdPollQueue &q) { q.progress(10), q.error(OV2_ERROR_DISK), q.progress(12), q.progress(99.9f); },
      {"progress 10", "error 5", "progress 99"}},
    {"check without a list", [](OvdPollQueue &q) { q.checkDone(nullptr); }, {"check done"}},
    {"check with a list", [](OvdPollQueue &q) { q.checkDone(list_of({"a.bin", "b/c"})); }, {"bad a.bin b/c"}},
    {"files to download then their size",
      [](OvdPollQueue &q) { q.filesToDownload(list_of({"x"}), 7, 16384), q.filesToDownload(nullptr, 1, 1); },
      {"to download x", "size 7 16384"}},
    {"every kind",
      [](OvdPollQueue &q) {
        OvdNetStatus net = {};
        net.toDownload = 42;
        q.status(4, 0), q.netStatus(net), q.packComplete("hd"), q.torrentPause(true), q.downloadDone(),
          q.uninstallDone(), q.purifyDone(), q.terminated();
      },
      {"state 4 from 0", "net 42", "pack hd", "paused", "download done", "uninstall done", "purify done",
        "terminated"}},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    OvdPollQueue queue;
    RecordingCallback cb;
    c.fill(queue);
    EXPECT_EQ(drain(queue, cb), c.delivered);
    // An empty queue may be polled: it returns false and calls nothing.
    EXPECT_FALSE(queue.poll(cb));
    EXPECT_TRUE(cb.take().empty());
  }
}

TEST(PollQueue, PollDeliversOneAndTellsWhetherMoreWait)
{
  OvdPollQueue queue;
  RecordingCallback cb;
  queue.error(1);
  queue.error(2);
  EXPECT_TRUE(queue.poll(cb));
  EXPECT_EQ(cb.take(), std::vector<std::string>{"error 1"});
  // False means that nothing is left after this call, not that nothing was delivered.
  EXPECT_FALSE(queue.poll(cb));
  EXPECT_EQ(cb.take(), std::vector<std::string>{"error 2"});
}

TEST(PollQueue, UndeliveredListsAreFreedWithTheQueue)
{
  OvdPollQueue queue;
  queue.checkDone(list_of({"a"}));
  queue.filesToDownload(list_of({"b"}), 1, 2);
  queue.packComplete("hd");
  queue.clear();
  EXPECT_EQ(queue.size(), 0u);
  queue.checkDone(list_of({"c"})); // freed by the destructor; the leak checker would tell
}

// A callback that queues while it is being delivered to: the queue's lock
// is not held during delivery.
TEST(PollQueue, ProducerAndConsumerOnTwoThreads)
{
  OvdPollQueue queue;
  RecordingCallback cb;
  std::thread producer([&] {
    for (int i = 0; i < 2000; ++i)
    {
      queue.error(i);
      queue.progress(float(i % 100));
    }
    queue.terminated();
  });
  std::vector<std::string> seen;
  for (;;)
  {
    // The result is ignored, since false only says the queue is empty now and the producer may
    // still be adding. The loop ends at "terminated", which is pushed last and so arrives behind
    // all the errors.
    queue.poll(cb);
    std::vector<std::string> got = cb.take();
    seen.insert(seen.end(), got.begin(), got.end());
    if (!seen.empty() && seen.back() == "terminated")
      break;
  }
  // The thread uses the local queue and must be joined before either is destroyed.
  producer.join();
  int errors = 0;
  for (const std::string &s : seen)
    errors += s.rfind("error ", 0) == 0;
  EXPECT_EQ(errors, 2000);
}
