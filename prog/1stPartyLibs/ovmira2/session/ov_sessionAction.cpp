/*
 * Carries one session operation through an asynchronous HTTP request and reports its end to the
 * callback and to threads waiting on `done`. A start method calls the virtual method for its kind
 * of request, which goes straight to the client or, in the fallback class, through a new fallback
 * request; `started` then keeps the handle or ends the action. Later the answer or error handler
 * sets the status, and `onFinish` marks the action done. `resetDone` has to run before the start,
 * because a failed start or a quick request sets done itself.
 */
#include "ov_sessionAction.h"

#include <sched.h>

OvSession::AsyncAction::AsyncAction(OvSession *owner, int url_id, uint32_t action_id, IOvmira2Cb *cb) :
  session(owner), urlId(url_id), actionId(action_id), callback(cb)
{
  // An action that is never started counts as done, so neither a wait on it nor `destroy` blocks.
  done.set();
}

void OvSession::AsyncAction::resetDone()
{
  // Cleared before the event, so done is not seen reset while `doneSettled` still holds true from
  // before.
  doneSettled = false;
  done.reset();
  started = true;
}

void OvSession::AsyncAction::markDone()
{
  // A waiter may wake inside this call and go on to `destroy`. The store below is therefore the
  // last touch of the object, and nothing may be added after it.
  done.set();
  doneSettled.store(true, std::memory_order_release);
}

void OvSession::AsyncAction::destroy(AsyncAction *action)
{
  // Pairs with the release store in `markDone`. For a done action the wait covers just the gap
  // between setting the event and that store; for a running one it would spin until the request
  // ends.
  while (!action->doneSettled.load(std::memory_order_acquire))
    sched_yield();
  delete action;
}

void OvSession::AsyncAction::finish(uint32_t code, void *result_object)
{
  status = code;
  result = result_object;
  if (callback)
    callback->onDone(actionId, this, code, result_object);
}

void OvSession::AsyncHttpAction::cancel()
{
  // The lock stays held during the client's cancel, so `onFinish` cannot clear the handle and mark
  // the action done halfway through.
  OvCritSecGuard guard(requestLock);
  if (request)
    OvHttp::getClient()->cancel(request);
}

void OvSession::AsyncHttpAction::onAnswer(const char *, const OvBytes &body) { finish(parseStatus(body), nullptr); }

void OvSession::AsyncHttpAction::onError(const char *, int code) { finish(ov_curl_status(code), nullptr); }

void OvSession::AsyncHttpAction::onFinish(const char *)
{
  {
    // The inner scope releases the lock before `markDone`, since another thread may delete the
    // action, lock included, as soon as it is done.
    OvCritSecGuard guard(requestLock);
    request = nullptr;
    requestEnded = true;
  }
  markDone();
}

void OvSession::AsyncHttpAction::setRequest(OvHttp::Handle handle)
{
  OvCritSecGuard guard(requestLock);
  request = handle;
}

bool OvSession::AsyncHttpAction::started(OvHttp::Handle handle)
{
  if (!handle)
  {
    // Without a request no handler will run, so done is set here. `finish` is not called: the
    // callback hears nothing and the status keeps its earlier value, initially `OV_ST_FAIL`.
    markDone();
    return false;
  }
  OvCritSecGuard guard(requestLock);
  // A request that ended before its start function answered must not leave
  // its handle behind for a later cancel.
  if (!requestEnded)
    request = handle;
  return true;
}

bool OvSession::AsyncHttpAction::startGet(const std::string &url, const OvHttpFields &fields)
{
  // `get` is virtual, so the same start method serves both classes; the other start methods work
  // alike.
  return started(get(url, fields));
}

bool OvSession::AsyncHttpAction::startGetLimits(const std::string &url, const OvHttpFields &fields,
  int32_t connect_timeout, int32_t total_timeout)
{
  return started(getLimits(url, fields, connect_timeout, total_timeout));
}

bool OvSession::AsyncHttpAction::startPostHeaders(const std::string &url, const OvHttpFields &fields,
  const OvHttpFields &headers)
{
  return started(postHeaders(url, fields, headers));
}

bool OvSession::AsyncHttpAction::startPost(const std::string &url, const OvHttpFields &fields)
{
  return started(post(url, fields));
}

bool OvSession::AsyncHttpAction::startPostLimits(const std::string &url, const OvHttpFields &fields,
  int32_t connect_timeout, int32_t total_timeout)
{
  return started(postLimits(url, fields, connect_timeout, total_timeout));
}

bool OvSession::AsyncHttpAction::startPostBody(const std::string &url, const OvBytes &body)
{
  return started(postBody(url, body));
}

bool OvSession::AsyncHttpAction::startPostMultipart(const std::string &url, const OvHttp::HttpReq::Parts &parts)
{
  return started(postMultipart(url, parts));
}

OvHttp::Handle OvSession::AsyncHttpAction::postLimits(const std::string &url, const OvHttpFields &fields,
  int32_t connect_timeout, int32_t total_timeout)
{
  // The action passes itself as the callback, so it must outlive the request, up to `onFinish`.
  return OvHttp::getClient()->postAsyncLimits(url, fields, connect_timeout, total_timeout, this);
}

OvHttp::Handle OvSession::AsyncHttpAction::postBody(const std::string &url, const OvBytes &body)
{
  return OvHttp::getClient()->postBodyAsync(url, body, this);
}

OvHttp::Handle OvSession::AsyncHttpAction::postMultipart(const std::string &url, const OvHttp::HttpReq::Parts &parts)
{
  return OvHttp::getClient()->postMultipartAsync(url, parts, this);
}

OvHttp::Handle OvSession::AsyncHttpAction::postHeaders(const std::string &url, const OvHttpFields &fields,
  const OvHttpFields &headers)
{
  return OvHttp::getClient()->postHeadersAsync(url, fields, headers, this);
}

OvHttp::Handle OvSession::AsyncHttpAction::post(const std::string &url, const OvHttpFields &fields)
{
  return OvHttp::getClient()->postAsync(url, fields, this);
}

OvHttp::Handle OvSession::AsyncHttpAction::getLimits(const std::string &url, const OvHttpFields &fields,
  int32_t connect_timeout, int32_t total_timeout)
{
  return OvHttp::getClient()->getAsyncLimits(url, fields, connect_timeout, total_timeout, this);
}

OvHttp::Handle OvSession::AsyncHttpAction::get(const std::string &url, const OvHttpFields &fields)
{
  return OvHttp::getClient()->getAsync(url, fields, this);
}

void OvSession::AsyncHttpAction::addCommonFields(OvHttpFields &fields, const std::string &game_id)
{
  fields["game"] = session->gameOr(game_id);
  const uint32_t app = session->appId();
  // Both 0 and 0xffffffff leave the field out; an id of 1234 is sent as "1234".
  if (app != 0 && app != 0xffffffffu)
    fields["gapp_id"] = std::to_string(app);
  const std::string tag = session->distrTag();
  if (!tag.empty())
    fields["distr"] = tag;
  if (session->metaWanted())
    fields.insert_or_assign("meta", std::string("1"));
}

void OvSession::AsyncHttpAction::addCommonParts(OvHttp::HttpReq::Parts &parts, const std::string &game_id)
{
  OvHttpFields fields;
  addCommonFields(fields, game_id);
  // Each common field becomes a part of the same name, replacing one already there.
  for (const auto &field : fields)
    parts[field.first] = OvHttp::HttpReq::Part{std::string(), OvBytes(field.second.begin(), field.second.end())};
}

uint32_t OvSession::AsyncHttpAction::parseStatus(const OvBytes &body)
{
  // A body that does not parse gives `OV_ST_FAIL`. One that parses to something other than a
  // dictionary, such as `[1]`, is judged by an empty status word instead.
  if (!answer.parse(body))
    return OV_ST_FAIL;
  const OvParserVal &word = answer.root.getMember("status");
  return ov_json_status(answer.root.isDict() ? word.getStr() : std::string());
}

OvSession::FallbackAction::FallbackAction(OvSession *owner, int url_id, uint32_t action_id, IOvmira2Cb *cb,
  OvFallbackGroup fallback_group, bool with_address) :
  AsyncHttpAction(owner, url_id, action_id, cb), group(fallback_group), withAddress(with_address)
{}

OvFallbackRequest *OvSession::FallbackAction::makeRequest()
{
  OvStringList hosts;
  std::string address;
  session->fallbackData(group, withAddress, hosts, address);
  if (!hosts.empty())
    return new OvFallbackRequest(hosts, address, true);
  return new OvFallbackRequest(address, true);
}

template <class F>
OvHttp::Handle OvSession::FallbackAction::through(F start)
{
  OvFallbackRequest *fallback = makeRequest();
  {
    // Stored before the start because the request's thread may call `rejectAnswer` or `onFinish`
    // before `start` returns. Storing it afterwards could put back a pointer that `onFinish` had
    // already cleared.
    OvCritSecGuard guard(requestLock);
    fallbackRequest = fallback;
  }
  OvHttp::Handle handle = start(fallback);
  // With a null handle no `onFinish` will come, so the request is freed here, and the pointer is
  // cleared under the lock to keep a concurrent `cancel` off it. With a valid handle `fallback`
  // must not be touched again, as it may already have deleted itself.
  if (!handle)
  {
    OvCritSecGuard guard(requestLock);
    fallbackRequest = nullptr;
    delete fallback;
  }
  return handle;
}

void OvSession::FallbackAction::cancel()
{
  // Goes to the fallback request and not to the handle in `request`, which `started` stores for
  // this class too.
  OvCritSecGuard guard(requestLock);
  if (fallbackRequest)
    fallbackRequest->cancel();
}

void OvSession::FallbackAction::rejectAnswer()
{
  OvCritSecGuard guard(requestLock);
  if (fallbackRequest)
    fallbackRequest->rejectAnswer();
}

void OvSession::FallbackAction::onFinish(const char *url)
{
  {
    // The fallback request deletes itself after this call, so the pointer is dropped first. The
    // base call comes last because it marks the action done, after which the action may be gone.
    OvCritSecGuard guard(requestLock);
    fallbackRequest = nullptr;
  }
  AsyncHttpAction::onFinish(url);
}

OvHttp::Handle OvSession::FallbackAction::postLimits(const std::string &url, const OvHttpFields &fields,
  int32_t connect_timeout, int32_t total_timeout)
{
  // Capturing by reference works because `through` runs the lambda before it returns, while the
  // arguments still exist.
  return through([&](OvFallbackRequest *r) { return r->postLimits(url, fields, connect_timeout, total_timeout, this); });
}

OvHttp::Handle OvSession::FallbackAction::postBody(const std::string &url, const OvBytes &body)
{
  return through([&](OvFallbackRequest *r) { return r->postBody(url, body, this); });
}

OvHttp::Handle OvSession::FallbackAction::postMultipart(const std::string &url, const OvHttp::HttpReq::Parts &parts)
{
  return through([&](OvFallbackRequest *r) { return r->postMultipart(url, parts, this); });
}

OvHttp::Handle OvSession::FallbackAction::postHeaders(const std::string &url, const OvHttpFields &fields,
  const OvHttpFields &headers)
{
  return through([&](OvFallbackRequest *r) { return r->postHeaders(url, fields, headers, this); });
}

OvHttp::Handle OvSession::FallbackAction::post(const std::string &url, const OvHttpFields &fields)
{
  return through([&](OvFallbackRequest *r) { return r->post(url, fields, this); });
}

OvHttp::Handle OvSession::FallbackAction::getLimits(const std::string &url, const OvHttpFields &fields,
  int32_t connect_timeout, int32_t total_timeout)
{
  return through([&](OvFallbackRequest *r) { return r->getLimits(url, fields, connect_timeout, total_timeout, this); });
}

// Reached from `startGet`: `through` returns the handle, or null after freeing the fallback
// request, and `started` turns that null into a done action and false.
OvHttp::Handle OvSession::FallbackAction::get(const std::string &url, const OvHttpFields &fields)
{
  return through([&](OvFallbackRequest *r) { return r->get(url, fields, this); });
}
