// The client's process-wide state, the poll pass, aborts and shutdown.
//
// A request lives in exactly one place until it is delivered: the pending
// queue (queue lock), the active list (transfer lock, its easy handle in
// the multi handle) or a pass's local finished list. Handles are looked up
// in those lists and never dereferenced otherwise, so a stale or unknown
// handle is harmless.
#include "asyncHTTPClient.h"

#include "httpTrace.h"
#include "requestState.h"

#include <osApiWrappers/kvl_critSec.h>
#include <osApiWrappers/kvl_events.h>
#include <osApiWrappers/kvl_threads.h>
#include <startup/kvl_cmdline.h>
#include <util/kvl_delayedAction.h>
#include <util/kvl_fatal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <stdlib.h>

namespace httprequests
{
namespace
{
// Transfers at once; libcurl's cost per pass grows with them, and the
// rest wait in arrival order.
constexpr size_t MAX_ACTIVE_REQUESTS = 32;
// The poll thread's longest sleep between passes when nothing wakes it.
constexpr int POLL_THREAD_WAIT_MS = 10;

using StatePtr = std::unique_ptr<RequestState>;

// Runs passes on a thread of its own while useThread is set. Everyone else reaches it only through
// its event, so a pass on this thread looks the same as one made by a caller of poll.
class CurlPollThread final : public KvThread
{
public:
  CurlPollThread() : KvThread("CurlPollThread", 0x20000, 0, KvThread::ANY_PROCESSOR) { os_event_create(&wake, "CurlPollThread"); }
  // execute waits on the event until the thread ends, so the event is destroyed after the
  // terminate call.
  ~CurlPollThread() override
  {
    terminate(true, -1, &wake);
    os_event_destroy(&wake);
  }
  void execute() override;
  os_event_t wake;
};

struct Client
{
  // Null again once shutdown_async has freed it, which is why run_pass and wait_for_activity test
  // it although the Client itself stays.
  CURLM *multi = nullptr;
  // Carries DNS results, cookies and TLS sessions from one request to another; each RequestState
  // is made with it.
  CURLSH *share = nullptr;
  KvlCritSec transferLock{"http transfers"};
  KvlCritSec queueLock{"http queue"};
  std::deque<StatePtr> pending;
  std::vector<StatePtr> active;
  // Null when callers of poll run the passes themselves; poll, async_request and wait_for_activity
  // choose their way by this.
  std::unique_ptr<CurlPollThread> thread;
  bool idleActionRegistered = false;
  // This and caBundle are written with both locks held, so holding the queue lock alone is enough
  // to read them.
  std::string userAgent = "korvel2";
  std::string caBundle;
  std::atomic<bool> verbose{false};
  std::atomic<int> inFlight{0};
};

// Made once and never freed: requests may arrive from any thread at any
// time, even while statics are being destroyed at exit.
std::atomic<Client *> g_client{nullptr};
// Set once and never cleared: init_async then returns without doing anything and async_request
// answers SHUTDOWN.
std::atomic<bool> g_shut_down{false};
// Held through the whole of init_async, so two threads making the first request at once still
// create one Client.
std::mutex g_setup;
bool g_curl_global_ok = false;
bool g_exit_handler = false;

void poll_from_idle_cycle(void *) { poll(); }

void shutdown_at_exit() { shutdown_async(); }

// Under the transfer lock. Refused requests skip the multi handle.
void admit_pending(Client &c, std::vector<StatePtr> &finished)
{
  ScopedCritSec q(c.queueLock);
  // A refused request takes no slot. With 31 active and three pending, the first of them refused,
  // the first goes to finished, the second becomes the 32nd transfer and the third waits for a
  // later pass.
  while (c.active.size() < MAX_ACTIVE_REQUESTS && !c.pending.empty())
  {
    StatePtr s = std::move(c.pending.front());
    c.pending.pop_front();
    if (s->refused != CURLE_OK)
    {
      s->curlResult = s->refused;
      finished.push_back(std::move(s));
      continue;
    }
    s->firstAdmitted = std::chrono::steady_clock::now();
    curl_multi_add_handle(c.multi, s->curl);
    c.active.push_back(std::move(s));
  }
}

// For libcurl's times in seconds: 0.25 gives 250.0. It gives 0 when libcurl fills nothing in.
double info_ms(CURL *curl, CURLINFO what)
{
  double sec = 0;
  curl_easy_getinfo(curl, what, &sec);
  return sec * 1000.0;
}

// Under the transfer lock, for libcurl's "done" message of one transfer.
void finish_transfer(Client &c, CURL *curl, CURLcode result, std::vector<StatePtr> &finished)
{
  bool verbose = c.verbose.load();
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  if (verbose)
  {
    logmessage(LOGTAG_HTTP, "Curl error code: %s", curl_easy_strerror(result));
    logmessage(LOGTAG_HTTP, "Curl response code: %d", int(code));
  }
  char *priv = nullptr;
  curl_easy_getinfo(curl, CURLINFO_PRIVATE, &priv);
  // The private pointer is only compared by address. A handle with no entry in the active list is
  // taken out of the multi handle and nothing is delivered for it.
  auto it = std::find_if(c.active.begin(), c.active.end(), [priv](const StatePtr &s) { return (char *)s.get() == priv; });
  if (it == c.active.end())
  {
    curl_multi_remove_handle(c.multi, curl);
    return;
  }
  RequestState &s = **it;
  char *next = nullptr;
  curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &next);
  // An aborted request follows no further hop; it falls through and is finished here with what it
  // has.
  if (result == CURLE_OK && next && s.isRedirect(code) && !s.aborted.load())
  {
    // The same easy handle runs the next hop in the next pass.
    result = s.followRedirect(next, code);
    // On success the request stays in the active list and nothing is delivered yet. If
    // followRedirect refuses the hop, its error replaces the transfer's result and the request
    // ends below as a failure.
    if (result == CURLE_OK)
    {
      // libcurl runs a completed easy handle again only after it has been removed and added once
      // more.
      curl_multi_remove_handle(c.multi, curl);
      curl_multi_add_handle(c.multi, curl);
      return;
    }
  }
  char *effective = nullptr;
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
  const char *url = effective ? effective : !s.url.empty() ? s.url.c_str() : "<unknown url>";
  char *ip = nullptr;
  curl_easy_getinfo(curl, CURLINFO_PRIMARY_IP, &ip);
  // Copied, because the string libcurl returns belongs to the easy handle.
  s.primaryIp = ip ? ip : "";
  double total = info_ms(curl, CURLINFO_TOTAL_TIME), conn = info_ms(curl, CURLINFO_CONNECT_TIME),
         nl = info_ms(curl, CURLINFO_NAMELOOKUP_TIME);
  if (verbose)
  {
    logmessage(LOGTAG_HTTP, "Curl url: %s", url);
    logmessage(LOGTAG_HTTP, "Curl addr: %s", s.primaryIp.c_str());
    logmessage(LOGTAG_HTTP, "Curl totalTime: %f, connectTime: %f, nameLookupTime: %f", total / 1000.0, conn / 1000.0,
      nl / 1000.0);
  }
  curl_multi_remove_handle(c.multi, curl);
  int64_t size = int64_t(s.response.size());
  // The log is stricter than the delivered status. A 404 is logged as failed, but result stays
  // CURLE_OK, so the callback gets SUCCESS with http_code 404.
  if (result != CURLE_OK)
    logmessage(LOGTAG_HTTP, "request to '%s' ip: %s failed: %s. times: total %.2fms, conn %.2fms, nl %.2fms. size: %d", url,
      s.primaryIp.c_str(), curl_easy_strerror(result), total, conn, nl, size);
  else if (code < 200 || code >= 400)
    logmessage(LOGTAG_HTTP, "request to '%s' ip: %s failed with HTTP status %d. times: total %.2fms, conn %.2fms, nl %.2fms. size: %d",
      url, s.primaryIp.c_str(), int(code), total, conn, nl, size);
  else
    logmessage(LOGTAG_HTTP, "request to '%s' ip: %s succeed with code %d. times: total %.2fms, conn %.2fms, nl %.2fms. size: %d",
      url, s.primaryIp.c_str(), int(code), total, conn, nl, size);
  s.httpCode = int(code);
  s.curlResult = result;
  if (verbose)
    logmessage(LOGTAG_HTTP, "onRequestFinish http_code: %d, error: %s", s.httpCode, curl_easy_strerror(result));
  // The move leaves an empty pointer in the list, which the erase then drops; the state itself
  // lives on in finished.
  finished.push_back(std::move(*it));
  c.active.erase(it);
}

// With no lock held: the callbacks may start and abort requests.
void deliver(Client &c, std::vector<StatePtr> &finished)
{
  // The list belongs to the calling function, so a callback that calls poll and starts another
  // pass fills a different list and does not disturb this loop.
  for (StatePtr &s : finished)
  {
    if (c.verbose.load())
      logmessage(LOGTAG_HTTP, "sendResult result: %d", int(s->status()));
    s->sendResult();
    s.reset();
    // Lowered only after the state is gone, so a callback run from sendResult still finds its own
    // request counted in requests_in_flight.
    c.inFlight.fetch_sub(1);
  }
  finished.clear();
}

// One pass: admit, transfer, collect what is done, collect what was aborted, then unlock and
// deliver. The order matters, since finished requests must have left the active list and the lock
// must be free before callbacks run.
void run_pass(Client &c)
{
  if (!c.transferLock.tryLock())
    return;
  std::vector<StatePtr> finished;
  if (c.multi)
  {
    admit_pending(c, finished);
    int ready = 0;
    // The zero timeout makes this a check without blocking; waiting is left to wait_for_activity
    // or the poll thread's event.
    curl_multi_wait(c.multi, nullptr, 0, 0, &ready);
    if (ready > 0 || !c.active.empty())
    {
      int running = 0;
      curl_multi_perform(c.multi, &running);
    }
    int left = 0;
    while (CURLMsg *m = curl_multi_info_read(c.multi, &left))
    {
      if (m->msg != CURLMSG_DONE)
      {
        if (c.verbose.load())
          logmessage(LOGTAG_HTTP, "curl msg not done. msgInQueue: %d", left);
        continue;
      }
      // Handle and result are passed by value, because the message is no longer valid once
      // finish_transfer removes the handle.
      finish_transfer(c, m->easy_handle, m->data.result, finished);
    }
    // abort_request only marks an active transfer; here it leaves the multi handle. As this runs
    // after the messages are read, a transfer that completed in this same pass is already out of
    // the list and is not delivered twice.
    for (auto it = c.active.begin(); it != c.active.end();)
      if ((*it)->aborted.load())
      {
        curl_multi_remove_handle(c.multi, (*it)->curl);
        finished.push_back(std::move(*it));
        it = c.active.erase(it);
      }
      else
        ++it;
  }
  c.transferLock.unlock();
  deliver(c, finished);
}

void CurlPollThread::execute()
{
  while (!isThreadTerminating())
  {
    // Returns early when async_request or poll sets the event; otherwise a pass runs about every
    // 10 ms.
    os_event_wait(&wake, POLL_THREAD_WAIT_MS);
    if (Client *c = g_client.load())
      run_pass(*c);
  }
}

// A program that never called init_async gets a client without a poll thread on its first request,
// advanced by the idle cycle or by poll.
Client *client_for_request()
{
  if (Client *c = g_client.load())
    return c;
  InitAsyncParams defaults;
  defaults.maxConnections = 10;
  init_async(defaults);
  return g_client.load();
}
} // namespace

void init_async(const InitAsyncParams &params)
{
  bool verbose = params.verbose || has_cmdline_switch("verbose-http-requests");
  std::lock_guard<std::mutex> setup(g_setup);
  if (g_shut_down.load())
    return;
  Client *c = g_client.load();
  // The choice between thread and idle cycle is made only here. Later calls change settings but
  // leave useThread without effect.
  if (!c)
  {
    if (g_curl_global_ok)
      logmessage(LOGLEVEL_DEBUG, "[CURL_GLOBAL] is already initialized, skipping init");
    else
    {
      g_curl_global_ok = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
      logmessage(LOGLEVEL_DEBUG, "[CURL_GLOBAL] init: %d", int(g_curl_global_ok));
    }
    if (!g_exit_handler)
      g_exit_handler = atexit(shutdown_at_exit) == 0;
    c = new Client;
    c->multi = curl_multi_init();
    curl_multi_setopt(c->multi, CURLMOPT_PIPELINING, long(CURLPIPE_MULTIPLEX));
    c->share = curl_share_init();
    // The transfer lock serialises every use of the share, so it needs no
    // lock functions of its own.
    curl_share_setopt(c->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(c->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(c->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    // Stored before the thread starts, because execute finds the client through this pointer.
    g_client.store(c);
    if (params.useThread)
    {
      c->thread = std::make_unique<CurlPollThread>();
      if (!c->thread->start())
      {
        logerr("AsyncHTTPClient: the poll thread did not start; requests advance on the threads that call poll");
        c->thread.reset();
      }
    }
    if (!c->thread)
    {
      register_regular_action_to_idle_cycle(poll_from_idle_cycle, nullptr, true);
      c->idleActionRegistered = true;
    }
  }
  {
    // Both locks, in the required order: the connection limit touches the multi handle, the
    // strings are read under the queue lock.
    ScopedCritSec t(c->transferLock);
    curl_multi_setopt(c->multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, long(params.maxConnections));
    ScopedCritSec q(c->queueLock);
    if (params.userAgent)
      c->userAgent = params.userAgent;
    if (params.caBundle)
      c->caBundle = params.caBundle;
  }
  // Set afresh on every call: a later call with verbose false turns tracing off, unless the
  // command line switch is present.
  c->verbose.store(verbose);
  logmessage(LOGTAG_HTTP, "AsyncHTTPClient ca bundle: '%s'", c->caBundle.c_str());
}

RequestState *async_request(const AsyncRequestParams &params)
{
  if (!params.callback)
  {
    logerr("async_request: a request to '%s' has no callback; nothing is sent", params.url ? params.url : "");
    return nullptr;
  }
  Client *c = client_for_request();
  if (!c || g_shut_down.load())
  {
    // After shutdown nothing runs again; the callback still hears once.
    ResponseHeaders none;
    // These calls run on the caller's thread before null is returned; no state is made and
    // inFlight is not touched.
    params.callback->onPrimaryIp("");
    params.callback->onRequestDone(SHUTDOWN, 0, {}, none);
    params.callback->release();
    return nullptr;
  }
  StatePtr s;
  {
    // The request's options read the client's settings, which init_async
    // writes under the transfer lock; a copy keeps that lock out of here.
    std::string agent, ca;
    {
      ScopedCritSec q(c->queueLock);
      agent = c->userAgent;
      ca = c->caBundle;
    }
    s = std::make_unique<RequestState>(params, c->share, c->verbose.load(), agent, ca);
  }
  // Taken before the move. Once the request is queued another thread may deliver and free it, so
  // from there on the handle is only returned, and the log line reads params instead.
  RequestState *handle = s.get();
  // Counted before it is queued; otherwise a fast pass could deliver it first and bring the count
  // to -1.
  c->inFlight.fetch_add(1);
  {
    ScopedCritSec q(c->queueLock);
    c->pending.push_back(std::move(s));
  }
  logmessage(LOGTAG_HTTP, "send request to '%s'", params.url ? params.url : "");
  if (c->thread)
    os_event_set(&c->thread->wake);
  return handle;
}

void abort_request(RequestState *request)
{
  Client *c = g_client.load();
  // Carries a pending request out of the locked block, so that its callback runs with no lock
  // held.
  StatePtr taken;
  if (c)
  {
    ScopedCritSec t(c->transferLock);
    auto it = std::find_if(c->active.begin(), c->active.end(), [request](const StatePtr &s) { return s.get() == request; });
    if (it != c->active.end())
    {
      logmessage(LOGTAG_HTTP, "request to '%s' aborted", (*it)->url.c_str());
      (*it)->aborted.store(true);
      return;
    }
    // The transfer lock is still held here. admit_pending runs under it, so a request cannot slip
    // from pending to active between the two searches.
    ScopedCritSec q(c->queueLock);
    auto p = std::find_if(c->pending.begin(), c->pending.end(), [request](const StatePtr &s) { return s.get() == request; });
    if (p != c->pending.end())
    {
      taken = std::move(*p);
      c->pending.erase(p);
    }
  }
  // Also reached for a request that a pass has finished but not yet delivered, since it is in
  // neither list.
  if (!taken)
  {
    logmessage(LOGTAG_HTTP, "HTTP: trying to abort non-existent http request %p", (const void *)request);
    return;
  }
  logmessage(LOGTAG_HTTP, "request to '%s' aborted", taken->url.c_str());
  taken->aborted.store(true);
  std::vector<StatePtr> finished;
  finished.push_back(std::move(taken));
  deliver(*c, finished);
}

void poll()
{
  Client *c = g_client.load();
  if (!c)
    return;
  if (c->thread)
    os_event_set(&c->thread->wake);
  else
    run_pass(*c);
}

void wait_for_activity(int timeout_ms)
{
  Client *c = g_client.load();
  if (!c || c->thread || !c->transferLock.tryLock())
    return;
  bool admissible;
  {
    ScopedCritSec q(c->queueLock);
    // Waiting would hold up a request that the next pass can start. With 31 active and one pending
    // this is true and the call returns at once; with 32 active it is false and waiting for a
    // transfer is right.
    admissible = !c->pending.empty() && c->active.size() < MAX_ACTIVE_REQUESTS;
  }
  if (c->multi && !c->active.empty() && !admissible)
    curl_multi_poll(c->multi, nullptr, 0, timeout_ms, nullptr);
  c->transferLock.unlock();
}

int requests_in_flight()
{
  Client *c = g_client.load();
  return c ? c->inFlight.load() : 0;
}

void abort_all_requests(bool shutdown)
{
  Client *c = g_client.load();
  if (!c)
    return;
  std::vector<StatePtr> taken;
  {
    // Waits for a running pass to let go, so no transfer is in progress while the handles are
    // taken out.
    ScopedCritSec t(c->transferLock);
    for (StatePtr &s : c->active)
    {
      curl_multi_remove_handle(c->multi, s->curl);
      taken.push_back(std::move(s));
    }
    c->active.clear();
  }
  {
    ScopedCritSec q(c->queueLock);
    for (StatePtr &s : c->pending)
      taken.push_back(std::move(s));
    c->pending.clear();
  }
  for (StatePtr &s : taken)
    if (shutdown)
      s->shutdown = true;
    else
    {
      logmessage(LOGTAG_HTTP, "request to '%s' aborted", s->url.c_str());
      s->aborted.store(true);
    }
  deliver(*c, taken);
}

void shutdown_async()
{
  Client *c = g_client.load();
  // The exchange lets one caller through, so the run at process exit does nothing after an
  // explicit shutdown. The flag is set before the requests are collected, so that new ones are
  // turned away.
  if (!c || g_shut_down.exchange(true))
    return;
  abort_all_requests(true);
  // Done before the multi handle is freed, and with no lock held, because callbacks in the
  // thread's last delivery may need the locks.
  c->thread.reset();
  if (c->idleActionRegistered)
    unregister_regular_action_to_idle_cycle(poll_from_idle_cycle, nullptr);
  // Requests handed in while the thread stopped are still owed their one call.
  std::vector<StatePtr> late;
  {
    ScopedCritSec t(c->transferLock);
    {
      ScopedCritSec q(c->queueLock);
      for (StatePtr &s : c->pending)
      {
        s->shutdown = true;
        late.push_back(std::move(s));
      }
      c->pending.clear();
    }
    curl_multi_cleanup(c->multi);
    // A later poll still finds the Client; the null makes its pass skip libcurl.
    c->multi = nullptr;
  }
  deliver(*c, late);
  // The share goes once no transfer uses it; one a caller still holds (an
  // abort on its way from another thread) keeps it, reachable, until exit.
  ScopedCritSec t(c->transferLock);
  if (curl_share_cleanup(c->share) == CURLSHE_OK)
    c->share = nullptr;
}
} // namespace httprequests
