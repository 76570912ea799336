/*
 * Drives the one callback queue and the release registry with real script closures, the test
 * thread acting as the main thread. The fixture starts each test with an emptied, open queue and a
 * registered VM; the tests then push records, run `process` and compare what the closures recorded
 * and what was logged. Worker behaviour is tried with threads that are joined at once, so the
 * order of events is fixed. The byte scaling is checked without a VM.
 */
#include "script_cb.h"
#include "log_file.h"
#include "test_vm.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
// Closures that append their name and arguments to the root array `calls`.
class ScriptCbTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    TestLogFile::instance().mark();
    // The queue outlives a single test, so records left behind or a closed state would otherwise
    // carry over.
    ScriptCbQueue::instance().clear();
    ScriptCbQueue::instance().reopen();
    // Without this the registry takes the VM for closed and frees holders without dropping their
    // references.
    script_vm_opened(t.v);
    t.recordCalls();
  }
  void TearDown() override
  {
    // Comes before the VM closes, so that owner records can still drop their references.
    ScriptCbQueue::instance().clear();
    ScriptCbQueue::instance().reopen();
    if (t.v)
      script_vm_closing(t.v);
  }
  void release(HSQOBJECT o) { t.release(o); }
  // A closure named `name` recording its argument as "name:arg".
  SqClosureHolderPtr closure(const char *name)
  {
    HSQOBJECT f = t.recorder(name);
    SqClosureHolderPtr h(new SqClosureHolder(t.v, f));
    // The holder added its own reference, so the one that came with the recorder can go.
    t.release(f);
    return h;
  }
  std::string joined() { return t.recordedCalls(); }
  TestVm t;
};

std::unique_ptr<ScriptCbBase> calleeString(SqClosureHolder *h, const char *v, bool dups = true)
{
  return std::make_unique<ScriptCbCalleeString>(h, dups, v);
}
} // namespace

TEST_F(ScriptCbTest, MainThreadDuplicatesTakeTheFirstPlaceAndWorkerPushesAppend)
{
  SqMainHolder a, b, c, d;
  // Three separate closures share a name, which is all that duplicate matching compares.
  SqClosureHolderPtr fa = closure("same"), fb = closure("other"), fc = closure("same"), fd = closure("same");
  HSQOBJECT objs[4] = {fa->value, fb->value, fc->value, fd->value};
  SqMainHolder *holders[4] = {&a, &b, &c, &d};
  for (int i = 0; i < 4; i++)
    holders[i]->assign(t.v, objs[i], false);
  struct Case
  {
    bool fromWorker;
    // On the main thread D takes A's place and C is dropped, two eaten; from a worker D goes to
    // the end and none is eaten.
    const char *expected;
    int eaten;
  } cases[] = {{false, "same:D,other:B", 2}, {true, "same:A,other:B,same:C,same:D", 0}};
  for (const Case &k : cases)
  {
    TestLogFile::instance().mark();
    t.recordCalls();
    ScriptCbQueue &q = ScriptCbQueue::instance();
    // False keeps A, B and C from replacing each other, though A and C share a name.
    EXPECT_EQ(q.push(calleeString(a.get(), "A", false)), nullptr);
    EXPECT_EQ(q.push(calleeString(b.get(), "B", false)), nullptr);
    EXPECT_EQ(q.push(calleeString(c.get(), "C", false)), nullptr);
    if (k.fromWorker)
      std::thread([&] { EXPECT_EQ(q.push(calleeString(d.get(), "D")), nullptr); }).join();
    else
      EXPECT_EQ(q.push(calleeString(d.get(), "D")), nullptr);
    while (q.process())
    {
    }
    EXPECT_EQ(joined(), k.expected);
    EXPECT_EQ(TestLogFile::instance().count("Velorn CB duplicates eaten"), k.eaten);
  }
}

TEST_F(ScriptCbTest, RemovingAnOwnerKeepsOtherClosuresOfTheSameName)
{
  SqMainHolder first, second;
  // Same name, different objects: the removal must go by identity.
  SqClosureHolderPtr f1 = closure("handler"), f2 = closure("handler");
  first.assign(t.v, f1->value, false);
  second.assign(t.v, f2->value, false);
  ScriptCbQueue &q = ScriptCbQueue::instance();
  q.push(calleeString(first.get(), "1", false));
  q.push(calleeString(second.get(), "2", false));
  // Owns a third closure of that name, so resetting `first` leaves it queued.
  q.push(std::make_unique<ScriptCbOwnerString>(closure("handler"), "3"));
  first.reset();
  EXPECT_EQ(q.size(), 2u);
  EXPECT_EQ(TestLogFile::instance().count("Velorn CB removed from queue due to its owner reset"), 1);
  while (q.process())
  {
  }
  EXPECT_EQ(joined(), "handler:2,handler:3");
  // Reassigning drops the callbacks of the closure it held.
  q.push(calleeString(second.get(), "4", false));
  second.assign(t.v, f1->value, false);
  // False because the queue was already empty: record 4 went with the reassignment.
  EXPECT_FALSE(q.process());
  EXPECT_EQ(joined(), "handler:2,handler:3");
}

TEST_F(ScriptCbTest, ProcessRunsOneAtATimeAndFailuresDoNotStopTheQueue)
{
  ScriptCbQueue &q = ScriptCbQueue::instance();
  EXPECT_FALSE(q.process());
  HSQOBJECT bad = t.evalObject("return function broken(x) { throw \"no\" }");
  q.push(std::make_unique<ScriptCbOwnerInt>(SqClosureHolderPtr(new SqClosureHolder(t.v, bad)), 5));
  // The holder's own reference keeps the closure alive until the record has run.
  release(bad);
  q.push(std::make_unique<ScriptCbOwnerString>(closure("ok"), "x"));
  // True although the closure threw: the second record is still waiting.
  EXPECT_TRUE(q.process());
  EXPECT_NE(t.printed.find("Failed to call velorn function broken"), std::string::npos) << t.printed;
  EXPECT_EQ(TestLogFile::instance().count("Script callback broken call failed"), 1);
  EXPECT_FALSE(q.process());
  EXPECT_EQ(joined(), "ok:x");

  // Values of other types than closures are logged by type and dropped.
  HSQOBJECT table = t.evalObject("return {}");
  SqMainHolder odd;
  odd.assign(t.v, table, true);
  release(table);
  q.push(calleeString(odd.get(), "y"));
  EXPECT_FALSE(q.process());
  EXPECT_EQ(TestLogFile::instance().count("Script callback of invalid type 0x"), 1);
}

TEST_F(ScriptCbTest, AClosedQueueHandsTheCallbackBackAndItsClosureIsReleasedOnTheMainThread)
{
  ScriptCbQueue &q = ScriptCbQueue::instance();
  HSQOBJECT f = t.evalObject("return function tracked() {}");
  // Adds a second reference; `f` keeps the one from `evalObject` for the final check.
  SqClosureHolderPtr h(new SqClosureHolder(t.v, f));
  q.close();
  std::unique_ptr<ScriptCbBase> back = q.push(std::make_unique<ScriptCbOwnerVoid>(std::move(h)));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(TestLogFile::instance().count("Attempt to post Velorn CB into inactive queue"), 1);
  // The pusher drops it on a worker; the main thread lets the reference go,
  // after which the test's own reference is the last one.
  std::thread([&] { back.reset(); }).join();
  // Without this the handed-over reference would still count, and the `sq_release` below would not
  // drop the last one.
  release_pending_closures();
  EXPECT_TRUE(sq_release(t.v, &f));

  // A holder outliving its VM is freed without touching it (the sanitizer
  // build reports a touch of the freed VM).
  HSQOBJECT g = t.evalObject("return function late() {}");
  auto lateCb = std::make_unique<ScriptCbOwnerVoid>(SqClosureHolderPtr(new SqClosureHolder(t.v, g)));
  release(g);
  // Unregistered before the VM is closed, so the later release on the worker finds no open VM and
  // only deletes the holder.
  script_vm_closing(t.v);
  t.close();
  std::thread([&] { lateCb.reset(); }).join();
  lateCb.reset();
}

TEST_F(ScriptCbTest, CdnTableExchangeWritesBackUnlessCancelled)
{
  // The answer covers text, integer, float, bool, an array that becomes an empty string, and an
  // integer key that is skipped.
  HSQOBJECT f = t.evalObject(
    "return function cdn(t) { return { host = t.host + \"!\", n = 7, f = 0.5, b = true, o = [], [3] = \"skip\" } }");
  for (bool cancelled : {false, true})
  {
    TableScriptCbOwnerCdnTable::TextMap map = {{"host", "a"}};
    OvEvent done;
    // The record points at the two locals; `process` below deletes it within the same round,
    // before they go.
    auto cb = std::make_unique<TableScriptCbOwnerCdnTable>(SqClosureHolderPtr(new SqClosureHolder(t.v, f)), &map, &done);
    if (cancelled)
      cb->cancel();
    ScriptCbQueue::instance().push(std::move(cb));
    EXPECT_FALSE(ScriptCbQueue::instance().process());
    // `process` deletes the record, whose destructor sets the event only if it was not cancelled.
    EXPECT_EQ(done.isSet(), !cancelled);
    if (cancelled)
      EXPECT_EQ(map, (TableScriptCbOwnerCdnTable::TextMap{{"host", "a"}}));
    else
      EXPECT_EQ(map, (TableScriptCbOwnerCdnTable::TextMap{{"b", "1"}, {"f", "0.5"}, {"host", "a!"}, {"n", "7"}, {"o", ""}}));
  }
  release(f);
}

// 524288 is exactly half a MiB and moves up to that unit. 1996 is about 1.949 KiB and shows 1.9,
// the tenths being cut.
TEST(ScaledBytes, LargerUnitsFromHalfOfThemAndKibibytesFromMoreThanOne)
{
  struct Case
  {
    int64_t bytes;
    float value;
    int unit;
  } cases[] = {
    {1610612736, 1.5f, 3}, {600, 600, 0}, {1024, 1024, 0}, {1025, 1.0f, 1}, {536870912, 0.5f, 3},
    {536870911, 511.9f, 2}, {524288, 0.5f, 2}, {1996, 1.9f, 1}, {0, 0, 0},
  };
  for (const Case &c : cases)
  {
    const ScaledBytes b = scale_bytes(c.bytes);
    EXPECT_NEAR(b.value, c.value, 1e-4) << c.bytes;
    EXPECT_EQ(b.unit, c.unit) << c.bytes;
  }
}

TEST_F(ScriptCbTest, TheNetworkStatusReachesTheScriptAsItsTable)
{
  SqMainHolder owner;
  HSQOBJECT f = t.evalObject("return function onNet(s) { ::calls.append("
                       "$\"{s.total}/{s.total_m} {s.downloaded}/{s.downloaded_m} {s.speed}/{s.speed_m} "
                       "{s.uspeed}/{s.uspeed_m} {s.rest}/{s.rest_m} {s.p2p}/{s.p2p_m} {s.http}/{s.http_m} "
                       "{s.p2p_seeds} {s.http_seeds} {s.eta} {s.active}\") }");
  owner.assign(t.v, f, false);
  release(f);
  OvdNetStatus status = {};
  status.projectSize = 999; // not shown: the wanted bytes are the total
  status.wanted = 1610612736;
  status.downloaded = 600;
  // About 1.4999994 GiB, so the cut to tenths gives 1.4 and not 1.5.
  status.toDownload = 1610612136;
  // With the HTTP speed below this makes 4 MiB, so `speed` shows 4/2 beside 3/2 and 1/2.
  status.p2pDownloadSpeed = 3 << 20;
  status.httpDownloadSpeed = 1 << 20;
  status.uploadSpeed = 2048;
  status.p2pPeers = 7;
  status.httpPeers = 2;
  status.eta = 125;
  status.activeTime = 3600;
  ScriptCbQueue::instance().push(std::make_unique<ScriptCbCalleeNetwork>(owner.get(), false, &status));
  EXPECT_FALSE(ScriptCbQueue::instance().process());
  EXPECT_EQ(joined(), "1.5/3 600/0 4/2 2/1 1.4/3 3/2 1/2 7 2 125 3600");
}
