// The bases of every session action. An action carries one operation of the
// session: its identity (slot and callback id), a manual-reset done event,
// the parsed answer, the final status and result, and the caller's
// callback. Life: made by an entry method (done set), stored in its slot,
// `resetDone` (started), the build step starts one request, the request's
// thread calls an answer or error handler (each calls `finish` once) and
// `onFinish` (done set again); then the synchronous caller, the reap or the
// release deletes it. `finish` stores status and result before the callback
// runs and done is set after it, so whoever saw done reads them unlocked.
//
// AsyncHttpAction sends its request through the HTTP client; FallbackAction
// through an OvFallbackRequest that moves on to the group's fallback hosts
// and address. `requestLock` keeps a cancel from another thread away from a
// request that has ended.
#pragma once

#include "ov_apiAnswer.h"
#include "ov_http.h"
#include "ov_ovpmaster.h"
#include "ov_session.h"

#include <atomic>

class OvSession::AsyncAction
{
public:
  AsyncAction(OvSession *owner, int url_id, uint32_t action_id, IOvmira2Cb *cb);
  virtual ~AsyncAction() = default;
  AsyncAction(const AsyncAction &) = delete;
  AsyncAction &operator=(const AsyncAction &) = delete;

  // Speeds a running action towards its end; any thread.
  virtual void cancel() {}

  void resetDone();
  // Sets done; whoever deletes the action after seeing done waits for the
  // setter to have left the event (`destroy`).
  void markDone();
  // Deletes a done action once its last setter is out of `done`.
  static void destroy(AsyncAction *action);
  // Stores status and result, then tells the callback.
  void finish(uint32_t code, void *result_object);

  OvSession *session;
  int urlId;
  uint32_t actionId;
  OvEvent done;
  OvApiAnswer answer;
  bool started = false;
  // Made for a call with a handle: the reap deletes it once done.
  bool asyncCall = false;
  void *result = nullptr;
  IOvmira2Cb *callback;
  uint32_t status = OV_ST_FAIL;
  // Threads that still use the action (its entry method until it returns,
  // stopAction callers until the action is done): reap leaves it alone.
  std::atomic<int> holders{0};
  std::atomic<bool> doneSettled{true};
};

class OvSession::AsyncHttpAction : public OvSession::AsyncAction, public IHttpCallback
{
public:
  using AsyncAction::AsyncAction;

  void cancel() override;

  bool isAlive(const char *) override { return true; }
  void onAnswer(const char *url, const OvBytes &body) override;
  void onError(const char *url, int code) override;
  void onFinish(const char *url) override;
  void onProgress(const char *, int) override {}
  bool acceptAnswer(const char *, const OvHttpHeaders &) override { return true; }

  void setRequest(OvHttp::Handle handle);
  // Each starts one request for this action; false (done set, nothing will
  // be called back) when it did not start. A 0 time-out is the client's.
  bool startGet(const std::string &url, const OvHttpFields &fields);
  bool startGetLimits(const std::string &url, const OvHttpFields &fields, int32_t connect_timeout,
    int32_t total_timeout);
  bool startPostHeaders(const std::string &url, const OvHttpFields &fields, const OvHttpFields &headers);
  bool startPost(const std::string &url, const OvHttpFields &fields);
  bool startPostLimits(const std::string &url, const OvHttpFields &fields, int32_t connect_timeout,
    int32_t total_timeout);
  bool startPostBody(const std::string &url, const OvBytes &body);
  bool startPostMultipart(const std::string &url, const OvHttp::HttpReq::Parts &parts);

  // "game" (the given one, else the session's), "gapp_id", "distr", "meta".
  void addCommonFields(OvHttpFields &fields, const std::string &game_id);
  void addCommonParts(OvHttp::HttpReq::Parts &parts, const std::string &game_id);
  // The body's JSON into `answer` and its "status" word as a code.
  uint32_t parseStatus(const OvBytes &body);

protected:
  virtual OvHttp::Handle postLimits(const std::string &url, const OvHttpFields &fields, int32_t connect_timeout,
    int32_t total_timeout);
  virtual OvHttp::Handle postBody(const std::string &url, const OvBytes &body);
  virtual OvHttp::Handle postMultipart(const std::string &url, const OvHttp::HttpReq::Parts &parts);
  virtual OvHttp::Handle postHeaders(const std::string &url, const OvHttpFields &fields, const OvHttpFields &headers);
  virtual OvHttp::Handle post(const std::string &url, const OvHttpFields &fields);
  virtual OvHttp::Handle getLimits(const std::string &url, const OvHttpFields &fields, int32_t connect_timeout,
    int32_t total_timeout);
  virtual OvHttp::Handle get(const std::string &url, const OvHttpFields &fields);
  bool started(OvHttp::Handle handle);

  OvCritSec requestLock;
  OvHttp::Handle request = nullptr;
  bool requestEnded = false;
};

class OvSession::FallbackAction : public OvSession::AsyncHttpAction
{
public:
  // `with_address`: the group's use flag when the action was made.
  FallbackAction(OvSession *owner, int url_id, uint32_t action_id, IOvmira2Cb *cb, OvFallbackGroup fallback_group,
    bool with_address);

  void cancel() override;
  void onFinish(const char *url) override;

protected:
  // From an answer handler: the answer is not usable, so the fallback
  // request asks its next host (or reports the error when none is left).
  void rejectAnswer();

  OvHttp::Handle postLimits(const std::string &url, const OvHttpFields &fields, int32_t connect_timeout,
    int32_t total_timeout) override;
  OvHttp::Handle postBody(const std::string &url, const OvBytes &body) override;
  OvHttp::Handle postMultipart(const std::string &url, const OvHttp::HttpReq::Parts &parts) override;
  OvHttp::Handle postHeaders(const std::string &url, const OvHttpFields &fields,
    const OvHttpFields &headers) override;
  OvHttp::Handle post(const std::string &url, const OvHttpFields &fields) override;
  OvHttp::Handle getLimits(const std::string &url, const OvHttpFields &fields, int32_t connect_timeout,
    int32_t total_timeout) override;
  OvHttp::Handle get(const std::string &url, const OvHttpFields &fields) override;

private:
  // A new fallback request with the group's data, read now.
  OvFallbackRequest *makeRequest();
  // Runs `start` on a new fallback request; the request deletes itself after
  // its onFinish, or here when it did not start.
  template <class F>
  OvHttp::Handle through(F start);

  OvFallbackGroup group;
  bool withAddress;
  OvFallbackRequest *fallbackRequest = nullptr; // guarded by requestLock
};
