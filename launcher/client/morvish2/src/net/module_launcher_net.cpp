#include "module_launcher_net.h"

#include "ca_bundle.h"
#include "net_http_callbacks.h"
#include "ovload_statsd.h"
#include "ping_host.h"
#include "script_cb.h"
#include "script_host.h"

#include <korvelModuleArgs.h>
#include <velorn.h>

#include <ov_file.h>
#include <ov_http.h>
#include <ov_json.h>
#include <ov_path.h>
#include <util/kvl_log.h>

#include <iterator>
#include <string>

namespace
{
class PingHostThread final : public OvBetterThread
{
public:
  PingHostThread(SqClosureHolderPtr closure, std::string host) :
    OvBetterThread("Async ping"), closure(std::move(closure)), host(std::move(host))
  {}
  ~PingHostThread() override
  {
    stopEvent.set();
    waitDone(OV_WAIT_INFINITE);
  }

  // The closure goes with the body's end, reported or not, rather than
  // with the thread object, which the list deletes only later.
  void run() override
  {
    SqClosureHolderPtr cb = std::move(closure);
    const bool answered = ping_host(host.c_str());
    if (stopEvent.isSet() || script_shutdown_event().isSet())
      return;
    if (!cb)
    {
      logdbg("Trying to call NULL script callback!");
      return;
    }
    ScriptCbBase::post(std::make_unique<ScriptCbOwnerBool>(std::move(cb), answered));
  }

private:
  SqClosureHolderPtr closure;
  const std::string host;
};

// The callback argument kept for a worker; none for null.
SqClosureHolderPtr holdCallback(HSQUIRRELVM vm, SQInteger idx)
{
  HSQOBJECT value;
  sq_getstackobj(vm, idx, &value);
  if (sq_type(value) == OT_NULL)
    return nullptr;
  return SqClosureHolderPtr(new SqClosureHolder(vm, value));
}

// The script's string conversion of the value at `idx` (its `_tostring`
// where it has one); false when it cannot be converted.
bool scriptText(HSQUIRRELVM vm, SQInteger idx, std::string &text)
{
  if (sq_tostring(vm, idx) < 0)
    return false;
  const SQChar *s = nullptr;
  SQInteger length = 0;
  const bool ok = sq_getstringandsize(vm, -1, &s, &length) >= 0;
  if (ok)
    text.assign(s, size_t(length));
  sq_poptop(vm);
  return ok;
}

// A table as one JSON object whose members hold its values' text forms,
// appended to `out`; a slot whose key or value has no text is left out.
void appendTableObject(HSQUIRRELVM vm, SQInteger table, std::string &out)
{
  OvJsoner doc;
  doc.root.setDict({});
  sq_pushnull(vm);
  while (sq_next(vm, table) >= 0)
  {
    const SQInteger top = sq_gettop(vm);
    std::string key, value;
    if (scriptText(vm, top - 1, key) && scriptText(vm, top, value))
      doc.root.member(key).setString(value);
    sq_pop(vm, 2);
  }
  sq_poptop(vm);
  doc.toString(out);
}

// The post's body from the data at `idx`; false, logged, for data that has
// no JSON form here.
bool jsonBody(HSQUIRRELVM vm, SQInteger idx, std::string &body)
{
  const SQObjectType type = sq_gettype(vm, idx);
  if (type == OT_TABLE)
  {
    appendTableObject(vm, idx, body);
    return true;
  }
  if (type == OT_STRING)
    return scriptText(vm, idx, body);
  if (type != OT_ARRAY)
  {
    logdbg("Unsupported JSON object type %d", int(type));
    return false;
  }
  body.push_back('[');
  for (SQInteger i = 0, n = sq_getsize(vm, idx); i < n; i++)
  {
    sq_pushinteger(vm, i);
    sq_get(vm, idx);
    const SQObjectType element = sq_gettype(vm, -1);
    if (element != OT_TABLE)
    {
      sq_poptop(vm);
      logdbg("Unsupported JSON object type %d", int(element));
      return false;
    }
    if (i)
      body.push_back(',');
    appendTableObject(vm, sq_gettop(vm), body);
    sq_poptop(vm);
  }
  body.push_back(']');
  return true;
}

// A request the client refuses (it is stopping) never calls its callback,
// so the callback is finished here: it frees itself and sets its event.
bool started(const char *url, IHttpCallback *cb, OvHttp::Handle request)
{
  if (request)
    return true;
  cb->onFinish(url);
  return false;
}

// `waitable`: the script shutdown waits until the request has finished.
bool httpDoPostJson(HSQUIRRELVM vm, const char *url, SQInteger data, SQInteger callback, bool waitable)
{
  if (!url || !*url)
    return false;
  std::string body;
  if (!jsonBody(vm, data, body))
    return false;
  const OvHttpFields headers = {{"Content-Type", "application/json"}};
  std::shared_ptr<OvEvent> done = waitable ? add_waitable_event("JSON sender") : nullptr;
  const SQObjectType type = sq_gettype(vm, callback);
  IHttpCallback *cb = nullptr;
  if (type == OT_CLOSURE || type == OT_NATIVECLOSURE)
    cb = done ? static_cast<IHttpCallback *>(new HttpCallWaitableCb(holdCallback(vm, callback), done))
              : new HttpCallCb(holdCallback(vm, callback));
  else
    cb = done ? static_cast<IHttpCallback *>(new HttpEasyWaitableCb(done)) : new HttpEasyCb;
  return started(url, cb, OvHttp::getClient()->postBodyHeadersAsync(url, OvBytes(body.begin(), body.end()), headers, cb));
}

SQInteger pingHostAsync(HSQUIRRELVM vm)
{
  const char *host = nullptr;
  if (!bindvelorn::get_string_arg(vm, 2, &host))
    return SQ_ERROR;
  if (*host)
    launcher_threads().add(new PingHostThread(holdCallback(vm, 3), host));
  return 0;
}

SQInteger getGameNews(HSQUIRRELVM vm)
{
  const char *url = nullptr;
  if (!bindvelorn::get_string_arg(vm, 2, &url))
    return SQ_ERROR;
  prepare_https_ca(url, ov_path_join(ov_exe_folder(), CA_BUNDLE_FILE).c_str());
  IHttpCallback *cb = new NewsDownloadCb(holdCallback(vm, 3));
  started(url, cb, OvHttp::getClient()->getUrlAsync(url, cb));
  return 0;
}

SQInteger postJson(HSQUIRRELVM vm, bool waitable)
{
  const char *url = nullptr;
  if (!bindvelorn::get_string_arg(vm, 2, &url))
    return SQ_ERROR;
  sq_pushbool(vm, httpDoPostJson(vm, url, 3, 4, waitable));
  return 1;
}

SQInteger httpPostJson(HSQUIRRELVM vm) { return postJson(vm, false); }
SQInteger httpPostJsonSync(HSQUIRRELVM vm) { return postJson(vm, true); }

SQInteger statsdCount(HSQUIRRELVM vm)
{
  const char *name = nullptr;
  if (!bindvelorn::get_string_arg(vm, 2, &name))
    return SQ_ERROR;
  launcher_statsd().count(name, 1, nullptr, 0);
  return 0;
}

SQInteger statsdTime(HSQUIRRELVM vm)
{
  const char *name = nullptr;
  float value = 0;
  if (!bindvelorn::get_string_arg(vm, 2, &name) || !bindvelorn::get_float_arg(vm, 3, &value))
    return SQ_ERROR;
  launcher_statsd().timing(name, value, nullptr, 0);
  return 0;
}

const bindvelorn::PlainNative LAUNCHER_NET_FUNCTIONS[] = {
  {"pingHostAsync", pingHostAsync, 3},
  {"getGameNews", getGameNews, 3},
  {"httpPostJson", httpPostJson, 4},
  {"httpPostJsonSync", httpPostJsonSync, 4},
  {"statsdCount", statsdCount, 2},
  {"statsdTime", statsdTime, 3},
};
} // namespace

void bind_launcher_net(SqModules *modules)
{
  bindvelorn::register_module(modules, "launcher.net", nullptr, 0, LAUNCHER_NET_FUNCTIONS, int(std::size(LAUNCHER_NET_FUNCTIONS)));
}
