/*
 * Carries named events between bound script VMs and native code. A send hashes the event and
 * source names, looks in the entry of each bound VM for accepting handlers and queues the payload
 * there; handlers run later, when process_events is called for that VM. Sends on the main thread
 * pick the handlers at once, while a send from another thread is queued by hash and matched during
 * processing. The registry lock guards the list of VMs, and each entry has separate locks for its
 * handlers and its queue. A VM must be bound before it can subscribe or process.
 */
#include "eventbus_registry.h"

#include <osApiWrappers/kvl_threadId.h>
#include <sqmodules.h>
#include <util/kvl_fatal.h>
#include <util/kvl_log.h>

#include <algorithm>

namespace sqeventbus
{
// An empty source set accepts any sender. Otherwise the hashes must be sorted, as read_filter
// leaves them, or the binary search misses matches.
bool Handler::accepts(uint32_t source) const
{
  return sources.empty() || std::binary_search(sources.begin(), sources.end(), source);
}

Registry &registry()
{
  static Registry r;
  return r;
}

// The caller holds the registry lock for as long as it uses the returned entry, since unbind
// destroys entries under the write lock.
VmEntry *Registry::find(HSQUIRRELVM vm) const
{
  for (int i = 0; i < count; i++)
    if (vms[i]->vm == vm)
      return vms[i].get();
  return nullptr;
}

namespace
{
// Needs the handlers sorted by eventHash, which subscribe_impl keeps up. The comparator is called
// with the hash on either side, hence the type test.
auto hash_range(std::vector<Handler> &h, uint32_t event)
{
  return std::equal_range(h.begin(), h.end(), event, [](const auto &a, const auto &b) {
    if constexpr (std::is_same_v<std::decay_t<decltype(a)>, uint32_t>)
      return a < b.eventHash;
    else
      return a.eventHash < b;
  });
}

// Calls with two arguments, a null `this` and the payload. A script error is reported and
// swallowed, so the caller goes on to the next handler, and the stack is back at its old height
// either way.
void call_handler(HSQUIRRELVM vm, const ScriptRef &closure, const HSQOBJECT &payload)
{
  SQInteger top = sq_gettop(vm);
  sq_reservestack(vm, 3);
  sq_pushobject(vm, closure.get());
  sq_pushnull(vm);
  sq_pushobject(vm, payload);
  if ((sq_call(vm, 2, SQFalse, SQTrue) < 0))
  {
    SQFunctionInfo fi{};
    const char *name = (sq_ext_getfuncinfo(&closure.get(), &fi) >= 0) && fi.name ? fi.name : "<unknown>";
    if (SQPRINTFUNCTION pf = sq_geterrorfunc(vm))
      pf(vm, "Failed to call velorn function %s\n", name);
    logerr("Subscriber %s call failed, target VM = %p", name, (const void *)vm);
  }
  sq_settop(vm, top);
}

void native_send(const char *event_name, const Json::Value &payload, const char *source)
{
  Registry &r = registry();
  // Raised before the lock is requested, so the assertion in unbind also notices a send that is
  // still waiting to enter.
  r.inSend.fetch_add(1);
  {
    ScopedReadLock lock(r.lock);
    uint32_t event = fnv1a(event_name), src = fnv1a(source ? source : "native");
    std::vector<ScriptRef> closures;
    for (int i = 0; i < r.count; i++)
    {
      closures.clear();
      Collected c = collect_handlers(*r.vms[i], event, src, false, closures);
      if (c != Collected::NONE)
        queue_event(*r.vms[i], c, closures, event, src, JsonVariant{payload});
    }
  }
  r.inSend.fetch_sub(1);
}
} // namespace

Collected collect_handlers(VmEntry &e, uint32_t event, uint32_t source, bool take_anywhere, std::vector<ScriptRef> &out)
{
  bool mainThread = take_anywhere || is_main_thread();
  ScopedSpinRwWriteLock lock(&e.handlersLock);
  auto [it, end] = hash_range(e.handlers, event);
  Collected c = Collected::NONE;
  while (it != end)
  {
    if (!it->accepts(source))
    {
      ++it;
      continue;
    }
    // Off the main thread no closure is copied and no one-hit handler is removed. One accepting
    // handler is enough to queue the event by hash.
    if (!mainThread)
      return Collected::BY_NAME;
    c = Collected::LIST;
    out.push_back(it->closure);
    // A one-hit handler is used up when it is matched, not when it is called: of two main-thread
    // sends before a pass, it gets the first.
    if (it->oneHit)
    {
      it = e.handlers.erase(it);
      end--;
    }
    else
      ++it;
  }
  return c;
}

bool has_match(VmEntry &e, uint32_t event, uint32_t source)
{
  ScopedSpinRwReadLock lock(&e.handlersLock);
  auto [it, end] = hash_range(e.handlers, event);
  return std::any_of(it, end, [source](const Handler &h) { return h.accepts(source); });
}

// BY_NAME stores one event with a null closure, which process_events takes as the sign to match
// handlers itself. LIST stores one event per closure.
void queue_event(VmEntry &e, Collected c, std::vector<ScriptRef> &closures, uint32_t event, uint32_t source,
  JsonVariant &&payload)
{
  std::lock_guard<std::mutex> lock(e.queueLock);
  if (c == Collected::BY_NAME)
  {
    e.queue.push_back(QueuedEvent{ScriptRef(), event, source, std::move(payload)});
    return;
  }
  // The last closure takes the payload itself and the ones before it get copies: three closures
  // cost two copies.
  for (size_t i = 0; i < closures.size(); i++)
    e.queue.push_back(QueuedEvent{std::move(closures[i]), event, source,
      i + 1 < closures.size() ? copy_payload(payload) : std::move(payload)});
}

bool bind(SqModules *module_mgr, const char *vm_id, bool freeze_written_payloads, bool freeze_delivered_payloads)
{
  Registry &r = registry();
  HSQUIRRELVM vm = module_mgr->getVM();
  ScopedWriteLock lock(r.lock);
  // Both refusals come before the module is registered, so a refused VM gets no "eventbus" module
  // from this call.
  if (r.find(vm))
  {
    logerr("eventbus: VM %p is bound already", (const void *)vm);
    return false;
  }
  if (r.count == MAX_BOUND_VMS)
  {
    logerr("eventbus: cannot bind VM '%s': %d VMs are bound, the most the bus takes", vm_id, MAX_BOUND_VMS);
    return false;
  }
  auto e = std::make_unique<VmEntry>();
  e->vm = vm;
  e->freezeWritten = freeze_written_payloads;
  e->freezeDelivered = freeze_delivered_payloads;
  r.vms[r.count++] = std::move(e);
  register_module(module_mgr, vm_id);
  return true;
}

void unbind(HSQUIRRELVM vm)
{
  Registry &r = registry();
  ScopedWriteLock lock(r.lock);
  KVL_ASSERT(!r.inSend.load(std::memory_order_acquire));
  for (int i = 0; i < r.count; i++)
    if (r.vms[i]->vm == vm)
    {
      // Closes the gap and keeps the binding order: removing entry 0 of 3 moves 1 to 0 and 2 to 1,
      // then slot 2 is reset. Destroying the entry drops its handlers and queued events. A VM that
      // isn't in the list changes nothing.
      std::move(r.vms + i + 1, r.vms + r.count, r.vms + i);
      r.vms[--r.count].reset();
      return;
    }
}

void process_events(HSQUIRRELVM vm)
{
  Registry &r = registry();
  ScopedReadLock lock(r.lock);
  VmEntry *e = r.find(vm);
  KVL_ASSERTF(e, "VM is not bound");
  if (!e)
    return;
  std::vector<QueuedEvent> events;
  {
    std::lock_guard<std::mutex> qlock(e->queueLock);
    // Taking the whole queue in one swap keeps the lock short and leaves events sent by the
    // handlers for the next pass.
    events.swap(e->queue);
  }
  SQInteger top = sq_gettop(vm);
  std::vector<ScriptRef> closures;
  for (QueuedEvent &ev : events)
  {
    closures.clear();
    // A stored closure is called even if it was unsubscribed after the send. An event without one
    // is matched against the present handlers, which then share one payload value.
    if (!ev.closure.isNull())
      closures.push_back(ev.closure);
    else if (collect_handlers(*e, ev.eventHash, ev.sourceHash, true, closures) == Collected::NONE)
      continue;
    push_payload(vm, ev.payload);
    // Values that are not references have nothing to freeze.
    if (e->freezeDelivered && sq_freeze(vm, -1) >= 0)
      sq_remove(vm, -2);
    HSQOBJECT value;
    sq_getstackobj(vm, -1, &value);
    for (const ScriptRef &c : closures)
      call_handler(vm, c, value);
    sq_poptop(vm);
  }
  KVL_ASSERTF(sq_gettop(vm) == top, "Top = %d -> %d", int(top), int(sq_gettop(vm)));
}

void send_event(const char *event_name, const Json::Value &payload, const char *source)
{
  native_send(event_name, payload, source);
}

void send_event_no_payload(const char *event_name, const char *source)
{
  native_send(event_name, Json::Value(), source);
}

bool has_listeners_native(const char *event_name, const char *source)
{
  Registry &r = registry();
  ScopedReadLock lock(r.lock);
  uint32_t event = fnv1a(event_name), src = fnv1a(source ? source : "native");
  for (int i = 0; i < r.count; i++)
    if (has_match(*r.vms[i], event, src))
      return true;
  return false;
}

// Expects the new value on top of the stack. After the table and key are pushed that value is at
// -3; the final pop removes the table and the value.
void Value::setFromStack(const char *key)
{
  sq_reservestack(vm, 3);
  sq_pushobject(vm, table);
  sq_pushstring(vm, key, -1);
  sq_push(vm, -3);
  sq_newslot(vm, -3, SQFalse);
  sq_pop(vm, 2);
}

void Value::setNull(const char *key)
{
  sq_pushnull(vm);
  setFromStack(key);
}

void Value::setBool(const char *key, bool v)
{
  sq_pushbool(vm, v);
  setFromStack(key);
}

void Value::setInt(const char *key, SQInteger v)
{
  sq_pushinteger(vm, v);
  setFromStack(key);
}

void Value::setFloat(const char *key, SQFloat v)
{
  sq_pushfloat(vm, v);
  setFromStack(key);
}

void Value::setStr(const char *key, const char *s, SQInteger len)
{
  sq_pushstring(vm, s, len);
  setFromStack(key);
}

// Runs `fill` once for each VM with an accepting handler, with the registry read lock held. That
// VM's handlers share the resulting table.
void write_event_main_thread(const char *event_name, const ValueFill &fill, const char *source)
{
  KVL_ASSERTF(is_main_thread(), "This function is for use in main thread only. Use write_event/send_event if threading desired");
  KVL_ASSERTF(bool(fill), "Attempt to call an empty FunctionRef!");
  if (!fill)
    return;
  Registry &r = registry();
  ScopedReadLock lock(r.lock);
  uint32_t event = fnv1a(event_name), src = fnv1a(source ? source : "native");
  std::vector<ScriptRef> closures;
  for (int i = 0; i < r.count; i++)
  {
    VmEntry &e = *r.vms[i];
    closures.clear();
    if (collect_handlers(e, event, src, true, closures) == Collected::NONE)
      continue;
    HSQUIRRELVM vm = e.vm;
    SQInteger top = sq_gettop(vm);
    sq_newtable(vm);
    HSQOBJECT table;
    sq_getstackobj(vm, -1, &table);
    Value value(vm, table);
    fill(value);
    // Drops whatever `fill` left above the table, so that the freeze and the read below find the
    // table on top.
    sq_settop(vm, top + 1);
    if (e.freezeWritten && sq_freeze(vm, -1) >= 0)
      sq_remove(vm, -2);
    HSQOBJECT payload;
    sq_getstackobj(vm, -1, &payload);
    queue_event(e, Collected::LIST, closures, event, src, JsonVariant{ScriptRef(payload)});
    sq_settop(vm, top);
  }
}

void set_mtsafe_mode(bool on) { registry().mtsafe.store(on); }
} // namespace sqeventbus
