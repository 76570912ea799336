// The script module "eventbus": subscriptions of the calling VM and sends
// with the calling VM's id (the closures' free variable) as the source.
#include "eventbus_registry.h"

#include <osApiWrappers/kvl_threadId.h>
#include <rapidjson/rapidjson_velorn.h>
#include <sqCrossCall.h>
#include <sqmodules.h>
#include <sqstdaux.h>
#include <util/kvl_log.h>
#include <util/kvl_string.h>

#include <algorithm>
#include <optional>
#include <stdio.h>

namespace sqeventbus
{
namespace
{
// The filter argument as a sorted source set; an error is thrown before
// anything is subscribed, so a bad filter never leaves a record behind.
bool read_filter(HSQUIRRELVM vm, std::vector<uint32_t> &out)
{
  // Stack slots are 1 for `this`, 2 for the event, 3 for the callback and 4 for the filter.
  // Without a filter the set stays empty, which Handler::accepts reads as any source.
  if (sq_gettop(vm) < 4)
    return true;
  if (sq_gettype(vm, 4) == OT_STRING)
  {
    const SQChar *s = nullptr;
    sq_getstring(vm, 4, &s);
    // A lone "*" also leaves the set empty. Inside an array "*" gets no such treatment and is
    // hashed like other names.
    if (strcmp(s, "*") != 0)
      out.push_back(fnv1a(s));
    return true;
  }
  SQInteger n = sq_getsize(vm, 4);
  // An empty array has to be refused, because an empty set would accept every source instead of
  // none.
  if (n <= 0)
  {
    sq_throwerror(vm, "Empty filters array");
    return false;
  }
  sq_reservestack(vm, 2);
  for (SQInteger i = 0; i < n; i++)
  {
    sq_pushinteger(vm, i);
    sq_rawget(vm, 4);
    const SQChar *s = nullptr;
    if (sq_gettype(vm, -1) != OT_STRING)
    {
      sq_poptop(vm);
      sq_throwerror(vm, "Source name must be a string");
      return false;
    }
    sq_getstring(vm, -1, &s);
    out.push_back(fnv1a(s));
    sq_poptop(vm);
  }
  // Handler::accepts searches this set by bisection, so it must be sorted. ["b", "a", "b"] ends as
  // two hashes.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return true;
}

// Returns true to the script if a record was added, false if this callback already listens to the
// event. ONE_HIT only marks the record; collect_handlers removes it at the first match.
template <bool ONE_HIT>
SQInteger subscribe_impl(HSQUIRRELVM vm)
{
  const SQChar *name = nullptr;
  sq_getstring(vm, 2, &name);
  HSQOBJECT callback;
  sq_getstackobj(vm, 3, &callback);
  std::vector<uint32_t> sources;
  if (!read_filter(vm, sources))
    return SQ_ERROR;
  Registry &r = registry();
  // The read lock is enough to change handlers, as it only keeps the entry alive. The handler list
  // has its own write lock below.
  ScopedReadLock lock(r.lock);
  VmEntry *e = r.find(vm);
  if (!e)
    return sq_throwerror(vm, "eventbus: this VM is not bound");
  uint32_t event = fnv1a(name);
  ScopedSpinRwWriteLock hlock(&e->handlersLock);
  auto first = std::lower_bound(e->handlers.begin(), e->handlers.end(), event,
    [](const Handler &h, uint32_t v) { return h.eventHash < v; });
  // The comparison covers the event hash and the callback, not the filter or the one-hit mark. A
  // second subscription with another filter therefore returns false and the first record stays as
  // it was.
  for (auto it = first; it != e->handlers.end() && it->eventHash == event; ++it)
    if (sq_obj_is_equal(vm, &it->closure.get(), &callback))
    {
      sq_pushbool(vm, SQFalse);
      return 1;
    }
  // Inserting at the front of the equal hashes keeps the list sorted and puts the newest handler
  // first in the delivery order.
  e->handlers.insert(first, Handler{event, ScriptRef(callback), ONE_HIT, std::move(sources)});
  sq_pushbool(vm, SQTrue);
  return 1;
}

// Returns whether a record was removed; an unbound VM gets false. Deliveries already queued with
// this closure still take place.
SQInteger unsubscribe(HSQUIRRELVM vm)
{
  const SQChar *name = nullptr;
  sq_getstring(vm, 2, &name);
  HSQOBJECT callback;
  sq_getstackobj(vm, 3, &callback);
  Registry &r = registry();
  ScopedReadLock lock(r.lock);
  VmEntry *e = r.find(vm);
  bool removed = false;
  if (e)
  {
    uint32_t event = fnv1a(name);
    ScopedSpinRwWriteLock hlock(&e->handlersLock);
    for (auto it = std::lower_bound(e->handlers.begin(), e->handlers.end(), event,
           [](const Handler &h, uint32_t v) { return h.eventHash < v; });
         it != e->handlers.end() && it->eventHash == event; ++it)
      if (sq_obj_is_equal(vm, &it->closure.get(), &callback))
      {
        e->handlers.erase(it);
        removed = true;
        // subscribe_impl admits a callback once per event hash, so there is no second record to
        // look for. Leaving here also avoids using the iterator after the erase.
        break;
      }
  }
  sq_pushbool(vm, removed);
  return 1;
}

// The payload for one receiving VM; false after the error is thrown.
bool prepare_payload(HSQUIRRELVM from, bool has_payload, VmEntry &to, const char *name,
  std::optional<rapidjson::Document> &doc, JsonVariant &out)
{
  if (!has_payload)
  {
    out = Json::Value();
    return true;
  }
  // Within one VM the payload is passed by reference: handlers get the sender's own object, and
  // their changes show up in it.
  if (to.vm == from)
  {
    HSQOBJECT o;
    sq_getstackobj(from, 3, &o);
    out = ScriptRef(o);
    return true;
  }
  if (registry().mtsafe.load())
  {
    // The script value is converted for the first foreign VM that needs it, and later receivers of
    // the same send reuse the document.
    if (!doc)
    {
      doc.emplace();
      String err;
      // A placeholder would reach the handlers as if the sender had sent a
      // string: the send fails instead.
      Vbind::Object payload = Vbind::Var<Vbind::Object>(from, 3).value;
      if (!velorn_json::velorn_to_rapidjson(payload, *doc, velorn_json::NoJsonForm::REFUSE, err))
      {
        doc.reset();
        sq_throwerror(from, err.c_str());
        return false;
      }
    }
    out = copy_payload(JsonVariant{std::in_place_type<rapidjson::Document>});
    rapidjson::Document &d = std::get<rapidjson::Document>(out);
    // The copy is built with the receiver's own allocator, because `doc` ends with the send while
    // the queued payload lives on until it is processed.
    d.CopyFrom(*doc, d.GetAllocator());
    return true;
  }
  // Outside mtsafe mode the push below works directly on the receiver's stack, which another
  // thread may be using. The call is logged with its stack, but the send still goes ahead.
  if (!is_main_thread())
  {
    sqstd_printcallstack(from);
    logerr("Attempt to send velorn event <%s> in !mtsafe mode. Was `set_mtsafe_mode(true)` call missed somewhere?", name);
  }
  SQInteger top = sq_gettop(to.vm);
  String err;
  if (!sq_cross_push(from, 3, to.vm, &err))
  {
    sq_settop(to.vm, top);
    char msg[512];
    snprintf(msg, sizeof(msg), "Cross-push failed, target VM = %p: %s", (const void *)to.vm, err.c_str());
    // The thrown value is a table, so that a script catching it can read both the message and the
    // payload that could not be copied.
    sq_newtable(from);
    sq_pushstring(from, "errMsg", -1);
    sq_pushstring(from, msg, -1);
    sq_newslot(from, -3, SQFalse);
    sq_pushstring(from, "payload", -1);
    sq_push(from, 3);
    sq_newslot(from, -3, SQFalse);
    sq_throwobject(from);
    return false;
  }
  HSQOBJECT o;
  sq_getstackobj(to.vm, -1, &o);
  // The reference is taken while the value is still on the receiver's stack; the next line removes
  // it from there.
  out = ScriptRef(o);
  sq_settop(to.vm, top);
  return true;
}

// Queues the event in each bound VM that has an accepting handler, in binding order. FOREIGN
// leaves out the sending VM, told by its handle and not by its id.
template <bool FOREIGN>
SQInteger sq_send_impl(HSQUIRRELVM vm)
{
  // The VM id, the closure's free variable, comes after the arguments.
  SQInteger top = sq_gettop(vm);
  // With the VM id last, send("e") arrives with 3 stack slots and send("e", 5) with 4. An explicit
  // null also makes 4 and is delivered as null.
  bool hasPayload = top == 4;
  const SQChar *name = nullptr, *vmId = nullptr;
  if (top > 4 || sq_getstring(vm, 2, &name) < 0 || sq_getstring(vm, top, &vmId) < 0)
    return sq_throwerror(vm, "wrong number of parameters");
  Registry &r = registry();
  r.inSend.fetch_add(1);
  SQInteger result = 0;
  {
    ScopedReadLock lock(r.lock);
    uint32_t event = fnv1a(name), src = fnv1a(vmId);
    std::vector<ScriptRef> closures;
    std::optional<rapidjson::Document> doc;
    // The first payload error ends the loop. VMs visited earlier keep their event, and later ones
    // get nothing.
    for (int i = 0; i < r.count && result == 0; i++)
    {
      VmEntry &e = *r.vms[i];
      if (FOREIGN && e.vm == vm)
        continue;
      closures.clear();
      Collected c = collect_handlers(e, event, src, false, closures);
      if (c == Collected::NONE)
        continue;
      // Built after a listener was found, so a payload that cannot be copied is no error while no
      // other VM listens.
      JsonVariant payload;
      if (prepare_payload(vm, hasPayload, e, name, doc, payload))
        queue_event(e, c, closures, event, src, std::move(payload));
      else
        result = SQ_ERROR;
    }
  }
  r.inSend.fetch_sub(1);
  return result;
}

// Asks with the caller's own id as the source. A handler that accepts just "native" is therefore
// not counted for a script in VM "ui".
template <bool FOREIGN>
SQInteger has_listeners_impl(HSQUIRRELVM vm)
{
  const SQChar *name = nullptr, *vmId = nullptr;
  if (sq_gettop(vm) != 3 || sq_getstring(vm, 2, &name) < 0 || sq_getstring(vm, 3, &vmId) < 0)
    return sq_throwerror(vm, "wrong number of parameters");
  Registry &r = registry();
  ScopedReadLock lock(r.lock);
  uint32_t event = fnv1a(name), src = fnv1a(vmId);
  bool found = false;
  for (int i = 0; i < r.count && !found; i++)
    found = !(FOREIGN && r.vms[i]->vm == vm) && has_match(*r.vms[i], event, src);
  sq_pushbool(vm, found);
  return 1;
}

// One script function. The declaration string gives its name and the argument types checked before
// `fn` runs; takesVmId asks for the VM id as a free variable.
struct ModuleFunction
{
  const char *decl;
  SQFUNCTION fn;
  bool takesVmId;
};

const ModuleFunction FUNCTIONS[] = {
  {"subscribe(event: string, callback: function, [filter: array|string]): bool", subscribe_impl<false>, false},
  {"subscribe_onehit(event: string, callback: function, [filter: array|string]): bool", subscribe_impl<true>, false},
  {"unsubscribe(event: string, callback: function): bool", unsubscribe, false},
  {"send(event: string, [payload: any]): null", sq_send_impl<false>, true},
  {"send_foreign(event: string, [payload: any]): null", sq_send_impl<true>, true},
  {"has_listeners(event: string): bool", has_listeners_impl<false>, true},
  {"has_foreign_listeners(event: string): bool", has_listeners_impl<true>, true},
};
} // namespace

// Runs inside bind, under the registry write lock, so nothing here may take that lock again.
void register_module(SqModules *module_mgr, const char *vm_id)
{
  HSQUIRRELVM vm = module_mgr->getVM();
  SQInteger top = sq_gettop(vm);
  sq_reservestack(vm, 4);
  sq_newtable(vm);
  // Two passes over the table give each function a plain and a prefixed name, such as "send" and
  // "eventbus_send", with the same native code behind both.
  for (const char *prefix : {"", "eventbus_"})
    for (const ModuleFunction &f : FUNCTIONS)
    {
      std::string decl = std::string(prefix) + f.decl;
      // The id goes on the stack right before the closure is made, which takes it as its one free
      // variable.
      if (f.takesVmId)
        sq_pushstring(vm, vm_id, -1);
      sq_new_closure_slot_from_decl_string(vm, f.fn, f.takesVmId ? 1 : 0, decl.c_str(), nullptr);
    }
  HSQOBJECT exports;
  sq_getstackobj(vm, -1, &exports);
  module_mgr->addNativeModule("eventbus", exports);
  sq_settop(vm, top);
}
} // namespace sqeventbus
