// httpRequest, httpFetch, httpAbort and poll, the module table and the end
// of a VM's use of the module.
#include "httpModuleState.h"
#include <velorn/korvelHttp.h>

#include <asyncHTTPClient.h>
#include <osApiWrappers/kvl_sleep.h>
#include <sqCrossCall.h>
#include <velorn/sqEventBus.h>
#include <sqmodules.h>
#include <sqstdio.h>
#include <util/kvl_fatal.h>
#include <util/kvl_log.h>
#include <util/kvl_timeBase.h>

#include <algorithm>
#include <string.h>

namespace bindvelorn
{
namespace
{
// How long a closing VM waits for its aborted fetches to settle.
constexpr int FETCH_SHUTDOWN_WAIT_MS = 5000;
// Passed to sq_async_processpending on each turn of the wait loop in http_vm_shutdown.
constexpr SQInteger SETTLE_BATCH = 1024;

// Copies names and values into strings of their own, because a fetch reads them in
// settle_fetch_on_vm, after the client's callback has returned.
std::vector<std::pair<std::string, std::string>> owned_headers(const httprequests::ResponseHeaders &headers)
{
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto &[name, value] : headers)
    out.emplace_back(std::string(name), std::string(value));
  return out;
}

// Moves the value on top into the table just below it, under key. The stack goes from [table,
// value] to [table, value, key, value], then to [table, key, value] once the lower copy is
// removed, and sq_newslot leaves [table]. The table must therefore sit directly under the value.
void set_slot(HSQUIRRELVM vm, const char *key)
{
  sq_pushstring(vm, key, -1);
  sq_push(vm, -2);
  sq_remove(vm, -3);
  sq_newslot(vm, -3, SQFalse);
}

// The response table of an httpRequest, with its context, on top of vm.
void push_request_response(HSQUIRRELVM vm, const RequestRecord &r, int status, int code, std::span<const char> body,
  const std::vector<std::pair<std::string, std::string>> &headers)
{
  push_response_table(vm, status, code, body, headers);
  // A null context is pushed as null whatever the VM. After http_vm_shutdown has cleared r.vm the
  // context is null too, so the branch below never runs with a null r.vm.
  if (r.context.IsNull() || vm == r.vm)
    sq_pushobject(vm, r.context.GetObject());
  else
  {
    // Another VM gets its own copy of the context, or null.
    r.context.Push();
    if (!sq_cross_push(r.vm, -1, vm, nullptr))
      sq_pushnull(vm);
    // Takes off the context that Push put on the stack of the request's own VM. The copy, or the
    // null, is on vm.
    sq_poptop(r.vm);
  }
  set_slot(vm, "context");
}

// The client's body lives through this call: the blobs are its only copies.
void complete_request(RequestRecord *rec, httprequests::RequestStatus status, int code, std::span<const char> body,
  const httprequests::ResponseHeaders &headers)
{
  HttpModuleState &st = module_state();
  auto owned = owned_headers(headers);
  // On SHUTDOWN neither the callback nor the event is delivered, but the record is still dropped
  // from the list below.
  if (status != httprequests::SHUTDOWN)
  {
    // rec->vm is null once http_vm_shutdown has run for it. The closure is skipped then, while the
    // event below is still sent, with a null context.
    if (rec->vm && !rec->callback.IsNull())
    {
      HSQUIRRELVM vm = rec->vm;
      SQInteger top = sq_gettop(vm);
      rec->callback.Push();
      sq_pushnull(vm);
      push_request_response(vm, *rec, status, code, body, owned);
      // Two arguments are on the stack: null as the callee's "this" and the response table. No
      // return value is asked for, and the saved top clears the closure whether or not the call
      // succeeds.
      if (sq_call(vm, 2, SQFalse, SQTrue) < 0)
      {
        SQFunctionInfo fi{};
        const char *name = sq_ext_getfuncinfo(&rec->callback.GetObject(), &fi) >= 0 && fi.name ? fi.name : "<unknown>";
        if (SQPRINTFUNCTION pf = sq_geterrorfunc(vm))
          pf(vm, "Failed to call velorn function %s\n", name);
        logerr("Failed to call HTTP request callback");
      }
      sq_settop(vm, top);
    }
    // Independent of the callback: a request that has both gets both. The bus hands over a value
    // on a VM that may not be the request's, which is why push_request_response can copy the
    // context across.
    if (!rec->respEventId.empty())
      sqeventbus::write_event_main_thread(rec->respEventId.c_str(), [&](sqeventbus::Value &v) {
        HSQUIRRELVM vm = v.getVM();
        push_request_response(vm, *rec, status, code, body, owned);
        // The null is the start iterator for sq_next, with the response table right below it at
        // -2. Each turn must end with just these two on the stack: setFromStack has to consume the
        // value, as only the key is popped after it. The final pop of 2 removes iterator and
        // table.
        sq_pushnull(vm);
        // Copy the response table's slots into the bus's payload table.
        while (sq_next(vm, -2) >= 0)
        {
          const SQChar *key = nullptr;
          sq_getstring(vm, -2, &key);
          std::string k = key;
          v.setFromStack(k.c_str());
          sq_poptop(vm);
        }
        sq_pop(vm, 2);
      });
  }
  // Finds the unique_ptr that owns rec. Erasing it frees the record along with its callback,
  // context and parameter texts, so rec must not be used after this.
  auto it = std::find_if(st.activeRequests.begin(), st.activeRequests.end(),
    [rec](const std::unique_ptr<RequestRecord> &r) { return r.get() == rec; });
  KVL_ASSERTF(it != st.activeRequests.end(), "it != active_requests.end()");
  if (it != st.activeRequests.end())
    st.activeRequests.erase(it);
}

// Second half of an httpFetch, posted by complete_fetch and run by the VM's async runtime, where
// touching the VM's stack is allowed. It resolves the future and then removes the context from
// activeFetches, and that removal is what the loop in http_vm_shutdown waits for.
void settle_fetch_on_vm(void *p)
{
  FetchCtx *ctx = static_cast<FetchCtx *>(p);
  // An abandoned context was already released from activeFetches, so nobody else owns it and it is
  // freed here.
  if (ctx->abandoned.load())
  {
    delete ctx;
    return;
  }
  HttpModuleState &st = module_state();
  HSQUIRRELVM vm = ctx->holder;
  // The future is null when http_vm_shutdown released it. Nothing is resolved then, but the
  // context still has to leave the list.
  if (!ctx->future.IsNull())
  {
    SQInteger top = sq_gettop(vm);
    push_response_table(vm, ctx->status, ctx->httpCode, ctx->body, ctx->headers);
    HSQOBJECT value;
    sq_getstackobj(vm, -1, &value);
    // The future is resolved with a table for failed and aborted fetches as well, so a script
    // tells them apart by "status". value is only a handle to the table on the stack, so the stack
    // is restored after this call, not before.
    sq_async_resolvefuture(vm, &ctx->future.GetObject(), &value);
    sq_settop(vm, top);
    ctx->future.Release();
  }
  auto it = std::find_if(st.activeFetches.begin(), st.activeFetches.end(),
    [ctx](const std::unique_ptr<FetchCtx> &c) { return c.get() == ctx; });
  KVL_ASSERTF(it != st.activeFetches.end(), "it != active_fetches.end()");
  if (it != st.activeFetches.end())
    st.activeFetches.erase(it);
}

// First half of an httpFetch's end. It may run off the VM's thread, so it makes no stack calls: it
// copies the outcome into ctx and posts settle_fetch_on_vm. Ownership stays with activeFetches,
// and only the raw pointer travels.
void complete_fetch(FetchCtx *ctx, httprequests::RequestStatus status, int code, std::span<const char> body,
  const httprequests::ResponseHeaders &headers)
{
  if (ctx->abandoned.load())
  {
    delete ctx;
    return;
  }
  ctx->status = status;
  ctx->httpCode = code;
  // The span is the client's memory, while the settlement reads the body later, so the bytes have
  // to be copied.
  ctx->body.assign(body.begin(), body.end());
  ctx->headers = owned_headers(headers);
  if (sq_async_post(ctx->holder, settle_fetch_on_vm, ctx) < 0)
    logerr("[httpFetch] the async runtime of VM %p refused the settlement", (const void *)ctx->holder);
}

// Reads the parameter table at stack index 2, index 1 being "this". Until the record is moved into
// activeRequests, each early return frees it through the unique_ptr.
SQInteger request(HSQUIRRELVM vm)
{
  if (sq_gettype(vm, 2) != OT_TABLE)
    return sq_throwerror(vm, "First (and only) argument shall be table");
  auto rec = std::make_unique<RequestRecord>();
  httprequests::AsyncRequestParams params;
  // parse_http_params has already thrown its own message, so only the error code is passed on.
  if (!parse_http_params(vm, 2, params, rec->texts))
    return SQ_ERROR;
  SQInteger top = sq_gettop(vm);
  sq_pushstring(vm, "callback", -1);
  if (sq_get(vm, 2) >= 0)
  {
    // A null callback counts as none. Classes and instances pass this check too, so whether an
    // instance can really be called shows only at delivery.
    SQObjectType t = sq_gettype(vm, -1);
    if (t != OT_NULL && t != OT_CLOSURE && t != OT_NATIVECLOSURE && t != OT_CLASS && t != OT_INSTANCE)
      return sq_throwerror(vm, "Provided callback is not of callable type");
    HSQOBJECT cb;
    sq_getstackobj(vm, -1, &cb);
    rec->callback = Vbind::Object(vm, cb);
  }
  sq_settop(vm, top);
  sq_pushstring(vm, "respEventId", -1);
  if (sq_get(vm, 2) >= 0)
  {
    SQObjectType t = sq_gettype(vm, -1);
    if (t != OT_NULL && t != OT_STRING)
      return sq_throwerror(vm, "'respEventId' must be a string");
    const SQChar *id = nullptr;
    if (t == OT_STRING && sq_getstring(vm, -1, &id) >= 0)
      rec->respEventId = id;
  }
  sq_settop(vm, top);
  sq_pushstring(vm, "context", -1);
  if (sq_get(vm, 2) >= 0)
  {
    HSQOBJECT ctx;
    sq_getstackobj(vm, -1, &ctx);
    rec->context = Vbind::Object(vm, ctx);
  }
  sq_settop(vm, top);
  rec->vm = vm;
  // The raw pointer is taken before the move because the client's callback captures it. The heap
  // record stays put when the vector of unique_ptrs grows.
  RequestRecord *r = rec.get();
  HttpModuleState &st = module_state();
  // The record is listed before async_request starts, since complete_request looks it up in this
  // list to free it.
  st.activeRequests.push_back(std::move(rec));
  params.callback = httprequests::make_http_callback(
    [r](httprequests::RequestStatus s, int code, std::span<const char> body, const httprequests::ResponseHeaders &h) {
      complete_request(r, s, code, body, h);
    });
  r->handle = httprequests::async_request(params);
  // The handle's address goes to the script as an integer, the form httpAbort takes and casts
  // back.
  sq_pushinteger(vm, SQInteger(intptr_t(r->handle)));
  return 1;
}

// Starts a request whose outcome arrives through a future, which is returned at once.
// complete_fetch and settle_fetch_on_vm carry it on from there.
SQInteger fetch(HSQUIRRELVM vm)
{
  if (sq_gettype(vm, 2) != OT_TABLE)
    return sq_throwerror(vm, "httpFetch: first argument must be a table");
  auto texts = std::make_shared<std::deque<std::string>>();
  httprequests::AsyncRequestParams params;
  if (!parse_http_params(vm, 2, params, *texts))
    return SQ_ERROR;
  auto ctx = std::make_unique<FetchCtx>();
  ctx->holder = vm;
  HSQOBJECT future;
  if (sq_async_newfuture(vm, &future) < 0)
    return SQ_ERROR;
  ctx->future = Vbind::Object(vm, future);
  // ctx->future holds its own reference by now, so the one that came with sq_async_newfuture is
  // given back.
  sq_release(vm, &future);
  // Leaves the future on the stack as the return value, which the final return of 1 refers to.
  ctx->future.Push();
  FetchCtx *c = ctx.get();
  module_state().activeFetches.push_back(std::move(ctx));
  // The callback keeps the parameter texts alive with the request.
  params.callback = httprequests::make_http_callback(
    [c, texts](httprequests::RequestStatus s, int code, std::span<const char> body, const httprequests::ResponseHeaders &h) {
      complete_fetch(c, s, code, body, h);
    });
  c->handle = httprequests::async_request(params);
  return 1;
}

SQInteger http_abort(HSQUIRRELVM vm)
{
  SQInteger id = 0;
  sq_getinteger(vm, 2, &id);
  httprequests::abort_request(reinterpret_cast<httprequests::RequestState *>(intptr_t(id)));
  return 0;
}

SQInteger http_poll(HSQUIRRELVM)
{
  httprequests::poll();
  return 0;
}

struct ModuleFunction
{
  SQFUNCTION fn;
  const char *decl;
};
// Each declaration string supplies the function's script name and its types. "poll" is bound
// separately in bind_korvel_http, without such a string.
const ModuleFunction FUNCTIONS[] = {
  {request, "httpRequest(params: table): int"},
  {fetch, "httpFetch(params: table): instance"},
  {http_abort, "httpAbort(request_id: int): null"},
  {http_download, "httpDownload(params: table): int"},
};
} // namespace

HttpModuleState &module_state()
{
  static HttpModuleState *state = new HttpModuleState;
  return *state;
}

void push_response_table(HSQUIRRELVM vm, int status, int http_code, std::span<const char> body,
  const std::vector<std::pair<std::string, std::string>> &headers)
{
  // Four slots are the deepest this function goes: in set_slot the table, the value, the key and
  // the value's copy, and in the header loop the two tables, a name and a value.
  sq_reservestack(vm, 4);
  sq_newtable(vm);
  sq_pushinteger(vm, status);
  set_slot(vm, "status");
  sq_pushinteger(vm, http_code);
  set_slot(vm, "http_code");
  if (!headers.empty())
  {
    sq_newtable(vm);
    // Names are table keys, so if the list repeats a name exactly, the later value replaces the
    // earlier one.
    for (const auto &[name, value] : headers)
    {
      sq_pushstring(vm, name.data(), SQInteger(name.size()));
      sq_pushstring(vm, value.data(), SQInteger(value.size()));
      sq_newslot(vm, -3, SQFalse);
    }
    set_slot(vm, "headers");
  }
  if (!body.empty())
  {
    // sqstd_createblob pushes the blob and returns its memory, so the body is copied straight into
    // the object that set_slot then stores.
    SQUserPointer p = sqstd_createblob(vm, SQInteger(body.size()));
    KVL_ASSERTF(p, "sqstd_createblob");
    if (p)
    {
      memcpy(p, body.data(), body.size());
      set_slot(vm, "body");
    }
  }
}

SQRESULT check_http_url(HSQUIRRELVM vm, const char *url)
{
  HttpModuleState &st = module_state();
  // find is used rather than operator[], which would insert an empty set and turn a VM without a
  // host set into one that has it. A missing set reaches http_url_allowed as a null pointer.
  auto it = st.allowedHosts.find(vm);
  std::string err;
  if (http_url_allowed(url, it == st.allowedHosts.end() ? nullptr : &it->second, err))
    return 0;
  return sq_throwerror(vm, err.c_str());
}

std::function<bool(const char *)> http_redirect_filter(HSQUIRRELVM vm)
{
  HttpModuleState &st = module_state();
  auto it = st.allowedHosts.find(vm);
  if (it == st.allowedHosts.end())
    return {};
  // The set is captured by value, so a later set_http_allowed_hosts, or the erase in
  // http_vm_shutdown, does not change the filter of a request already started.
  return [hosts = it->second](const char *url) {
    std::string err;
    if (http_url_allowed(url, &hosts, err))
      return true;
    logwarn("korvel.http: redirect refused: %s", err.c_str());
    return false;
  };
}

// One limit for all VMs. parse_http_params reads it for each request, so requests already started
// keep the old value.
void set_http_max_body_bytes(uint64_t bytes) { module_state().maxBodyBytes = bytes; }

void set_http_allowed_hosts(HSQUIRRELVM vm, const std::vector<std::string> &hosts)
{
  HttpModuleState &st = module_state();
  // An empty list removes the VM's set, which means "no host set" and not "no host allowed".
  if (hosts.empty())
    st.allowedHosts.erase(vm);
  else
    st.allowedHosts[vm] = HostSet(hosts.begin(), hosts.end());
}

void bind_korvel_http(SqModules *module_mgr)
{
  module_state();
  HSQUIRRELVM vm = module_mgr->getVM();
  SQInteger top = sq_gettop(vm);
  sq_reservestack(vm, 4);
  sq_newtable(vm);
  for (const ModuleFunction &f : FUNCTIONS)
    sq_new_closure_slot_from_decl_string(vm, f.fn, 0, f.decl, nullptr);
  sq_pushstring(vm, "poll", -1);
  sq_newclosure(vm, http_poll, 0);
  sq_newslot(vm, -3, SQFalse);
  // These are the numbers that arrive in the response table's "status", so scripts can compare
  // against them by name.
  const std::pair<const char *, int> constants[] = {{"HTTP_SUCCESS", httprequests::SUCCESS},
    {"HTTP_FAILED", httprequests::FAILED}, {"HTTP_ABORTED", httprequests::ABORTED}, {"HTTP_SHUTDOWN", httprequests::SHUTDOWN}};
  for (const auto &[name, value] : constants)
  {
    sq_pushstring(vm, name, -1);
    sq_pushinteger(vm, value);
    sq_newslot(vm, -3, SQFalse);
  }
  // exports is a bare handle without a reference of its own, so the table stays on the stack until
  // addNativeModule has returned.
  HSQOBJECT exports;
  sq_getstackobj(vm, -1, &exports);
  module_mgr->addNativeModule("korvel.http", exports);
  sq_settop(vm, top);
}

// Ends the VM's use of the module. Its httpRequest records are only cut loose and go on until the
// client delivers them, while its fetches are aborted and waited for, because their settlement
// needs the VM.
void http_vm_shutdown(HSQUIRRELVM vm)
{
  HttpModuleState &st = module_state();
  for (auto &r : st.activeRequests)
    if (r->vm == vm)
    {
      r->callback.Release();
      r->context.Release();
      r->vm = nullptr;
    }
  // Handles are gathered first so that no abort runs while activeFetches is being walked.
  std::vector<httprequests::RequestState *> aborted;
  for (auto &c : st.activeFetches)
    if (c->holder == vm)
    {
      c->future.Release();
      aborted.push_back(c->handle);
    }
  for (httprequests::RequestState *h : aborted)
    httprequests::abort_request(h);
  if (!aborted.empty())
  {
    sq_async_beginshutdown(vm);
    int64_t t0 = get_time_msec_64();
    auto pending = [&] {
      return std::any_of(st.activeFetches.begin(), st.activeFetches.end(),
        [vm](const std::unique_ptr<FetchCtx> &c) { return c->holder == vm; });
    };
    // Each turn lets the client deliver, which posts settlements, and then runs those settlements,
    // which empty the list. The check comes before the sleep, so a shutdown that settles in one
    // turn does not wait at all.
    while (true)
    {
      httprequests::poll();
      sq_async_processpending(vm, SETTLE_BATCH);
      if (!pending())
        break;
      if (get_time_msec_64() - t0 > FETCH_SHUTDOWN_WAIT_MS)
      {
        logerr("[httpFetch] vm shutdown timed out waiting for in-flight fetches; ctxs leak until process exit");
        for (auto it = st.activeFetches.begin(); it != st.activeFetches.end();)
          if ((*it)->holder == vm)
          {
            (*it)->abandoned.store(true);
            // release, not a delete: the client's callback still holds the raw pointer. The flag
            // set just before makes the late delivery free the context.
            it->release();
            it = st.activeFetches.erase(it);
          }
          else
            ++it;
        break;
      }
      sleep_msec(1);
    }
  }
  st.allowedHosts.erase(vm);
}
} // namespace bindvelorn
