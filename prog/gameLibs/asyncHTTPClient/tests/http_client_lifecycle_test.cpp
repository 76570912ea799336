// Aborts from every place, the poll thread with main-thread delivery, and
// shutdown with transfers in flight: each callback hears exactly once.
// The client is process-wide, so the poll-thread and exit cases run in
// child processes of their own.
#include "http_client_test.h"

#include <osApiWrappers/kvl_dbgStr.h>

#include <gtest/gtest.h>

namespace
{
// Googletest builds a new fixture for each test, so each has a server of its own; SetUp ends the
// test at once when that server is not running.
class HttpClientLifecycle : public ::testing::Test
{
protected:
  void SetUp() override { ASSERT_TRUE(server.running()); }
  PythonTestServer server{KV_HTTP_TEST_DIR};
};

TEST_F(HttpClientLifecycle, AbortsFromEveryPlaceDeliverOnce)
{
  // Pending: delivered before abort_request returns.
  auto pending = std::make_shared<Outcome>();
  httprequests::RequestState *h = httprequests::async_request(get_params(server.url("/slow"), pending));
  // Nothing has polled since async_request, so the abort finds the request still waiting to start.
  httprequests::abort_request(h);
  EXPECT_EQ(pending->released.load(), 1);
  EXPECT_EQ(pending->status, httprequests::ABORTED);
  httprequests::abort_request(h); // delivered already: only logged

  // Active, from another thread: delivered by the next pass.
  auto active = std::make_shared<Outcome>();
  h = httprequests::async_request(get_params(server.url("/slow"), active));
  // A body chunk has arrived once "data." shows up in the order, which proves the transfer is
  // active.
  ASSERT_TRUE(pump_until([&] { return active->order.find("data.") != std::string::npos; }));
  // The join makes sure the abort has been asked for before the check. released is still 0 because
  // this thread, which does the polling, has not run a pass since.
  std::thread([h] { httprequests::abort_request(h); }).join();
  EXPECT_EQ(active->released.load(), 0);
  ASSERT_TRUE(pump_until([&] { return active->released.load() > 0; }));
  EXPECT_EQ(active->status, httprequests::ABORTED);

  // From inside the request's own body callback.
  auto own = std::make_shared<Outcome>();
  httprequests::RequestState *ownHandle = nullptr;
  // ownHandle is captured by reference because the handle is known only after async_request
  // returns; the callback first runs later, inside pump_until.
  own->onData = [&] { httprequests::abort_request(ownHandle); };
  ownHandle = httprequests::async_request(get_params(server.url("/slow"), own));
  ASSERT_TRUE(pump_until([&] { return own->released.load() > 0; }));
  EXPECT_EQ(own->status, httprequests::ABORTED);

  // Finished and made-up handles change nothing.
  auto finished = std::make_shared<Outcome>();
  h = httprequests::async_request(get_params(server.url("/text"), finished));
  ASSERT_TRUE(pump_until([&] { return finished->released.load() > 0; }));
  // The request behind h is finished and the next two handles never named one, so abort_request
  // has to recognise a handle without reading through it.
  httprequests::abort_request(h);
  httprequests::abort_request(reinterpret_cast<httprequests::RequestState *>(uintptr_t(0x1234)));
  httprequests::abort_request(nullptr);
  for (auto *o : {pending.get(), active.get(), own.get(), finished.get()})
  {
    EXPECT_EQ(o->done.load(), 1);
    EXPECT_EQ(o->released.load(), 1);
  }
  EXPECT_EQ(httprequests::requests_in_flight(), 0);
}

TEST_F(HttpClientLifecycle, RequestsStartedFromADeliveryRun)
{
  auto second = std::make_shared<Outcome>();
  std::string url = server.url("/text");
  httprequests::AsyncRequestParams p;
  p.url = url.c_str();
  p.reqType = httprequests::ReqType::GET;
  // The callback starts another request while its own is being delivered, so the client must allow
  // async_request to be called from there. url and second are captured by reference and outlive
  // the pumping below.
  p.callback = httprequests::make_http_callback(
    [&](httprequests::RequestStatus, int, std::span<const char>, const httprequests::ResponseHeaders &) {
      httprequests::async_request(get_params(url, second));
    });
  httprequests::async_request(p);
  EXPECT_TRUE(pump_until([&] { return second->released.load() > 0; }));
  EXPECT_EQ(second->body, "hello");
}

// Child process: the poll thread runs the transfers without polling from here.
void deliver_through_poll_thread(const std::string &url)
{
  httprequests::InitAsyncParams init;
  init.useThread = true;
  httprequests::init_async(init);
  auto onMain = std::make_shared<Outcome>();
  auto onPoll = std::make_shared<Outcome>();
  httprequests::AsyncRequestParams p = get_params(url, onMain);
  // The two requests differ in this flag alone, so a difference in the delivering thread comes
  // from it.
  p.sendResultInMainThread = true;
  httprequests::async_request(p);
  httprequests::async_request(get_params(url, onPoll));
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while ((!onMain->released.load() || !onPoll->released.load()) && std::chrono::steady_clock::now() < end)
  {
    // Runs the deliveries moved to this thread. The loop never calls poll, so the transfers
    // themselves depend on the poll thread.
    perform_delayed_actions();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The order string also fixes the sequence of a moved delivery: body data, then the address, the
  // outcome and the release.
  bool ok = onMain->body == "hello" && onPoll->body == "hello" && onMain->doneThread == std::this_thread::get_id() &&
            onPoll->doneThread != std::this_thread::get_id() && onMain->order == "data.ip done release";
  if (ok)
    fprintf(stderr, "deliveries where asked\n");
  else
    fprintf(stderr, "main %s, poll %s\n", onMain->order.c_str(), onPoll->order.c_str());
  exit(ok ? 0 : 1);
}

TEST_F(HttpClientLifecycle, PollThreadMovesFlaggedDeliveriesToTheMainThread)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh client in the child
  std::string url = server.url("/text");
  // The child must both exit with 0 and print the text; when it fails, its stderr shows the two
  // orders it saw.
  EXPECT_EXIT(deliver_through_poll_thread(url), ::testing::ExitedWithCode(0), "deliveries where asked");
}

std::atomic<int> shut_down_callbacks{0};
constexpr int IN_FLIGHT_AT_EXIT = 40; // more than run at once, so some are still queued

// Child process: exits with requests active and queued.
void exit_while_in_flight(const std::string &url, int passes)
{
  for (int i = 0; i < IN_FLIGHT_AT_EXIT; i++)
  {
    httprequests::AsyncRequestParams p;
    p.url = url.c_str();
    p.reqType = httprequests::ReqType::GET;
    p.callback = httprequests::make_http_callback(
      [](httprequests::RequestStatus status, int, std::span<const char>, const httprequests::ResponseHeaders &) {
        // Only SHUTDOWN is counted, so the line is printed when the fortieth such delivery comes;
        // a single request that ends in another way keeps it from appearing.
        if (status == httprequests::SHUTDOWN && ++shut_down_callbacks == IN_FLIGHT_AT_EXIT)
          fprintf(stderr, "every request shut down\n");
      });
    httprequests::async_request(p);
  }
  for (int i = 0; i < passes; i++)
  {
    httprequests::poll();
    httprequests::wait_for_activity(5);
  }
  // exit still runs exit handlers and static destructors, and the SHUTDOWN deliveries have to come
  // from there, since nothing before it ends the client.
  exit(0);
}

TEST_F(HttpClientLifecycle, ExitWithTransfersInFlightDeliversShutdownOnce)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string url = server.url("/slow");
  // With 0 passes the child exits before it has polled at all; the larger counts give transfers
  // time to start.
  for (int passes : {0, 20, 60})
    EXPECT_EXIT(exit_while_in_flight(url, passes), ::testing::ExitedWithCode(0), "every request shut down") << passes;
}
// Child process: threads start and abort requests while this thread polls;
// every callback must hear exactly once.
void race_requests_and_aborts(const std::string &url)
{
  constexpr int THREADS = 4, PER_THREAD = 60;
  std::vector<std::shared_ptr<Outcome>> all(THREADS * PER_THREAD);
  for (auto &o : all)
    o = std::make_shared<Outcome>();
  std::atomic<int> startersLeft{THREADS};
  std::vector<std::thread> starters;
  // t is captured by value because the loop changes it while the threads run.
  for (int t = 0; t < THREADS; t++)
    starters.emplace_back([&, t] {
      for (int i = 0; i < PER_THREAD; i++)
      {
        // Each thread has 60 slots of its own, from t * 60 on, so the last thread ends at 3 * 60 +
        // 59 = 239 and no two share one.
        auto &o = all[t * PER_THREAD + i];
        httprequests::RequestState *h = httprequests::async_request(get_params(url, o));
        // A third of the requests is aborted by the thread that started them, a third by a
        // detached thread, and the rest run undisturbed. An abort may come after the delivery, so
        // only the number of deliveries is checked later, not their status.
        if (i % 3 == 0)
          httprequests::abort_request(h);
        else if (i % 3 == 1)
          std::thread([h] { httprequests::abort_request(h); }).detach();
      }
      startersLeft--;
    });
  // The polling goes on while the starters work, and they are joined only afterwards.
  bool delivered = pump_until([&] {
    if (startersLeft.load() > 0)
      return false;
    for (auto &o : all)
      if (!o->released.load())
        return false;
    return true;
  }, 30000);
  for (std::thread &t : starters)
    t.join();
  // Aborts from the detached threads may still be on their way.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  int wrong = 0;
  // Each outcome adds at most one, whether its done count, its release count or both are off.
  for (auto &o : all)
    wrong += o->done.load() != 1 || o->released.load() != 1;
  // The exit code is 0 either way; this line is what tells the parent that the run was good.
  if (delivered && wrong == 0 && httprequests::requests_in_flight() == 0)
    fprintf(stderr, "each request delivered once\n");
  exit(0);
}

TEST_F(HttpClientLifecycle, RequestsAndAbortsFromManyThreadsDeliverOnce)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string url = server.url("/text");
  EXPECT_EXIT(race_requests_and_aborts(url), ::testing::ExitedWithCode(0), "each request delivered once");
}
} // namespace
