// The entry protocol under concurrency: asynchronous calls and their
// handles, one action per kind across threads and from its own callback, a
// start that fails, and release and stopAction against slow and polling
// actions. Run under ThreadSanitizer too.
#include "ov_file.h"
#include "ov_sessionAction.h"
#include "ov_sessionTestKit.h"

#include <osApiWrappers/kvl_shellExecute.h>

#include <chrono>

namespace
{
// Exercises how calls on one session overlap: a slot starts an action, the action reports through
// the handle's callback, and a second call of the same kind is answered with 1 while the first
// still runs. DoneRecorder captures the callback's arguments and thread, so the tests can tell
// request-thread callbacks from those made inside the slot. Slow answers from the test service
// hold actions open long enough to overlap, release or replace them, and elapsed time shows
// whether they were cut short.
class SessionEntry : public SessionTest
{
};

// Uses the steady clock, so a change of the system time cannot upset the limits.
double seconds_since(std::chrono::steady_clock::time_point start)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
} // namespace

TEST_F(SessionEntry, AsyncCallReportsOnTheRequestThreadAndKeepsItsAnswerUntilTheNextCall)
{
  DoneRecorder done;
  // The action pointer starts as null, so the check after the call proves that the slot filled it
  // in.
  OvAsyncHandle handle{&done, nullptr};
  ASSERT_EQ(session->loginAsync(alice, alice_pw, true, &handle, nullptr), 0u);
  ASSERT_NE(handle.action, nullptr);
  ASSERT_TRUE(done.wait());
  EXPECT_EQ(done.calls, 1);
  EXPECT_EQ(done.actionId, 1u);
  EXPECT_EQ(done.doneStatus, 0u);
  // A login has no result object; what it learned is stored in the session.
  EXPECT_EQ(done.doneResult, nullptr);
  EXPECT_EQ(done.doneAction, handle.action);
  EXPECT_NE(done.thread, std::this_thread::get_id());
  // The action lives on until the next entry call; its answer with it.
  static_cast<OvSession::AsyncAction *>(handle.action)->done.wait(OV_WAIT_INFINITE);
  // Read only after the wait above, because onDone runs while the action still counts as busy.
  IOvmira2Answer *answer = session->getAnswer(handle.action);
  ASSERT_NE(answer, nullptr);
  EXPECT_FALSE(answer->isEmpty());
  const char *key = nullptr;
  std::map<std::string, std::string> members;
  while (IOvmira2AnswerValue *v = answer->nextRootMember(&key))
    members[key] = v->getString();
  EXPECT_EQ(members["status"], "OK");
  EXPECT_EQ(members["login"], alice);
  EXPECT_EQ(session->getAnswer(nullptr), nullptr);
  // The same kind again is not refused once the first one is done.
  EXPECT_EQ(session->login(alice, alice_pw, true, nullptr), 0u);
  // Without a handle this slot refuses the call, whereas some others run synchronously.
  EXPECT_EQ(session->loginAsync(alice, alice_pw, true, nullptr, nullptr), 2u);
}

TEST_F(SessionEntry, OneActionPerKindAcrossThreads)
{
  ASSERT_TRUE(service->fault("/login.php", "*", "slow", 1, "1.5"));
  uint32_t first = 0, second = 0;
  std::thread a([&] { first = session->login(alice, alice_pw, true, nullptr); });
  // Gives the first login time to start, well inside its 1.5 seconds.
  ov_sleep(300);
  std::thread b([&] { second = session->login(alice, alice_pw, true, nullptr); });
  b.join();
  // Both results are plain integers, so each is read only after its thread has been joined.
  EXPECT_EQ(second, 1u);
  // Another kind is not held up by the running one.
  std::string gsid;
  EXPECT_EQ(session->getWebLoginSessionId(gsid), 0u);
  a.join();
  EXPECT_EQ(first, 0u);
}

TEST_F(SessionEntry, SameKindFromItsOwnCallbackIsBusy)
{
  struct Again : DoneRecorder
  {
    OvSession *session = nullptr;
    uint32_t nested = 0;
    // The nested call comes before the base onDone, which wakes the test, so nested is already
    // written when wait() returns.
    void onDone(uint32_t id, void *action, uint32_t status, void *result) override
    {
      // Points at the same recorder, so a nested login that did start would show up as a second
      // call.
      OvAsyncHandle inner{this, nullptr};
      nested = session->loginAsync(alice, alice_pw, true, &inner, nullptr);
      DoneRecorder::onDone(id, action, status, result);
    }
  } again;
  // Set before the login starts, since the callback may arrive on another thread at once.
  again.session = session.get();
  OvAsyncHandle handle{&again, nullptr};
  ASSERT_EQ(session->loginAsync(alice, alice_pw, true, &handle, nullptr), 0u);
  ASSERT_TRUE(again.wait());
  EXPECT_EQ(again.nested, 1u);
  EXPECT_EQ(again.calls, 1);
}

TEST_F(SessionEntry, LocalActionCallsBackBeforeTheSlotReturns)
{
  ASSERT_EQ(session->login(alice, alice_pw, true, nullptr), 0u);
  DoneRecorder done;
  OvAsyncHandle handle{&done, nullptr};
  ASSERT_EQ(session->getBasicUserInfoAsync(&handle), 0u);
  // Checked without waiting: the callback must already have run on this thread.
  EXPECT_TRUE(done.called.isSet());
  EXPECT_EQ(done.thread, std::this_thread::get_id());
  EXPECT_EQ(done.actionId, 2u);
  ASSERT_NE(done.doneResult, nullptr);
  // The void pointer goes back to the concrete class first, and only then converts to the
  // interface.
  IOvmira2UserInfo *user = static_cast<OvBasicUserInfo *>(done.doneResult);
  EXPECT_STREQ(user->getLogin(), alice);
  // The receiver of the result owns this reference and has to release it.
  user->release();
  EXPECT_EQ(session->getBasicUserInfoAsync(nullptr), 2u);
}

TEST_F(SessionEntry, FailedStartAnswers0xffffWithoutCallbackAndFreesTheKind)
{
  DoneRecorder done;
  // A non-null marker, so a failed start that cleared or replaced the handle's action would be
  // noticed.
  void *const untouched = &done;
  OvAsyncHandle handle{&done, untouched};
  EXPECT_EQ(session->getTwoStepCodeAsync(&handle), 0xffffu);
  EXPECT_EQ(handle.action, untouched);
  EXPECT_FALSE(done.called.isSet());
  // A kind still held by the failed start would answer 1 here.
  EXPECT_EQ(session->getTwoStepCodeAsync(&handle), 0xffffu);
  // The forms that take no handle run to the end before returning.
  EXPECT_EQ(session->getTwoStepCodeAsync(nullptr), 0xffffu);
  // Status 4 means that the session has no token to renew.
  EXPECT_EQ(session->renewTokenAsync(nullptr), 4u);
}

TEST_F(SessionEntry, ReleaseCancelsASlowActionAndWaitsForIt)
{
  ASSERT_TRUE(service->fault("/login.php", "*", "slow", 1, "20"));
  // A session of its own, so that it can be released in mid-action without touching the fixture's.
  SessionPtr other = ov_test_session(service);
  DoneRecorder done;
  OvAsyncHandle handle{&done, nullptr};
  ASSERT_EQ(other->loginAsync(alice, alice_pw, true, &handle, nullptr), 0u);
  ov_sleep(300);
  const auto start = std::chrono::steady_clock::now();
  other.reset();
  EXPECT_LT(seconds_since(start), 5.0);
  // No wait is needed: releasing the session returns only after the callback, which also keeps
  // done valid for as long as the action uses it.
  ASSERT_TRUE(done.called.isSet());
  EXPECT_EQ(done.doneStatus, 0xffffu);
}

TEST_F(SessionEntry, NewWebLoginStopsThePollingOne)
{
  std::string gsid;
  ASSERT_EQ(session->getWebLoginSessionId(gsid), 0u);
  ASSERT_TRUE(service->control("gsid", "{\"delay\": 30}"));
  // A program that exits at once takes the place of the browser.
  set_shell_open_program("/bin/true");
  DoneRecorder first;
  OvAsyncHandle handle{&first, nullptr};
  ASSERT_EQ(session->webLoginAsync(gsid.c_str(), &handle), 0u);
  ov_sleep(500);
  // The first login is by now held in a delayed poll. Lifting the delay and confirming the id lets
  // the second one finish at once, so staying under five seconds means the first was stopped, not
  // waited out.
  ASSERT_TRUE(service->control("gsid", "{\"delay\": 0}"));
  ASSERT_TRUE(service->control("gsid", "{\"gsid\": \"" + gsid + "\", \"login\": \"" + alice + "\"}"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(session->webLogin(gsid.c_str()), 0u);
  EXPECT_LT(seconds_since(start), 5.0);
  // The stopped login heard back, with the failure status.
  ASSERT_TRUE(first.called.isSet());
  EXPECT_EQ(first.doneStatus, 0xffffu);
  // The setting is global and is put back for later tests.
  set_shell_open_program(nullptr);
}

TEST_F(SessionEntry, ConcurrentKindsFromManyThreadsStartOneActionEach)
{
  ASSERT_EQ(session->login(alice, alice_pw, true, nullptr), 0u);
  ASSERT_TRUE(service->fault("/user_stoken.php", "*", "slow", 1, "1"));
  std::atomic<int> started{0}, busy{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; i++)
    threads.emplace_back([&] {
      std::string out;
      const uint32_t code = session->getStoken(out);
      (code == 1 ? busy : started)++;
      std::string ignored;
      // Reads the session while other threads run actions, which gives ThreadSanitizer an access
      // to check against them.
      session->getToken(ignored);
    });
  for (std::thread &t : threads)
    t.join();
  // Not exactly one: a thread that arrives after the first action has ended may start another.
  EXPECT_GE(started.load(), 1);
  EXPECT_GE(busy.load(), 1);
  EXPECT_EQ(started + busy, 8);
}
