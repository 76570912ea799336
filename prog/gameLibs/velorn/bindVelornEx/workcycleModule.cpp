// The registry holds (VM, VmData) pairs sorted by VM address. A VmData owns
// referenced closures (deferred calls, timer handlers) and timer ids, which
// it releases when an entry is dropped or the record is destroyed.
#include "workcycleModule.h"

#include "korvelModuleArgs.h"

#include <osApiWrappers/kvl_sleep.h>
#include <sqmodules.h>
#include <osApiWrappers/kvl_threadId.h>
#include <sqstdaux.h>
#include <util/kvl_delayedAction.h>
#include <util/kvl_log.h>
#include <util/kvl_timeBase.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
// A script value held by native code: the counted reference keeps reference
// types alive (and copies plain values), so an entry may outlive its call.
struct ScriptRef
{
  // A default ScriptRef has no VM and counts as empty; call_handler needs a filled one, since it
  // takes the VM to call from v.
  ScriptRef() = default;
  ScriptRef(HSQUIRRELVM vm, const HSQOBJECT &o) : v(vm), obj(o) {}
  bool empty() const { return !v; }
  HSQUIRRELVM v = nullptr;
  SQRetainedObject obj;
};

// timeLeft counts down in seconds at each update. The id is what scripts name the timer by, and
// create_timer keeps it unique within a VM.
struct Timer
{
  float interval = 0; // 0 for one-shot timers
  float timeLeft = 0;
  ScriptRef id;
  ScriptRef handler;
};

struct VmData
{
  std::string name = "<unknown>";
  bool autoUpdate = false;
  std::vector<ScriptRef> deferredCalls;
  std::vector<Timer> timers;
  int lastUpdateMsec = 0;

  ~VmData()
  {
    if (!name.empty())
      logdbg("workcycle VmData::dtor(%p), name = '%s', %d deferred calls, %d timers", this, name.c_str(),
        int(deferredCalls.size()), int(timers.size()));
  }
};

using Registry = std::vector<std::pair<HSQUIRRELVM, std::unique_ptr<VmData>>>;
// Kept sorted by VM address for the binary searches. The records sit behind unique_ptr, so a
// VmData stays at its address when the vector grows or shifts.
Registry &registry()
{
  static Registry r;
  return r;
}

Registry::iterator find_record(HSQUIRRELVM v)
{
  Registry &r = registry();
  auto it = std::lower_bound(r.begin(), r.end(), v, [](const auto &e, HSQUIRRELVM k) { return e.first < k; });
  return it != r.end() && it->first == v ? it : r.end();
}

VmData *record_of(HSQUIRRELVM v)
{
  auto it = find_record(v);
  return it == registry().end() ? nullptr : it->second.get();
}

void create_record(HSQUIRRELVM v, bool auto_update, const char *name)
{
  Registry &r = registry();
  auto it = std::lower_bound(r.begin(), r.end(), v, [](const auto &e, HSQUIRRELVM k) { return e.first < k; });
  // Binding a VM again keeps its queued calls and timers; only the name and the update mode are
  // replaced.
  if (it == r.end() || it->first != v)
    it = r.insert(it, {v, std::make_unique<VmData>()});
  it->second->name = name && *name ? name : "<unknown>";
  it->second->autoUpdate = auto_update;
}

struct CreateRecordAction final : DelayedAction
{
  // The name is copied because the action runs later, when the caller's string may be gone. A null
  // name becomes empty here, and create_record turns that into "<unknown>".
  CreateRecordAction(HSQUIRRELVM vm, bool a, const char *n) : v(vm), autoUpdate(a), name(n ? n : "") {}
  void performAction() override { create_record(v, autoUpdate, name.c_str()); }
  HSQUIRRELVM v;
  bool autoUpdate;
  std::string name;
};

void call_handler(const ScriptRef &fn)
{
  HSQUIRRELVM v = fn.v;
  // The saved top is restored at the end whether the call succeeded or not, which also removes the
  // closure and name pushed for the error message. A failing handler is reported and does not stop
  // the ones after it.
  const SQInteger top = sq_gettop(v);
  sq_pushobject(v, fn.obj.get());
  // The null is the handler's `this`, the one parameter counted in sq_call.
  sq_pushnull(v);
  if (sq_call(v, 1, SQFalse, SQTrue) < 0)
    if (SQPRINTFUNCTION err = sq_geterrorfunc(v))
    {
      sq_pushobject(v, fn.obj.get());
      const char *name = "?";
      if (sq_getclosurename(v, -1) >= 0)
        sq_getstring(v, -1, &name);
      err(v, "Failed to call velorn function %s\n", name);
    }
  sq_settop(v, top);
}

void run_deferred_calls(VmData &d)
{
  if (d.deferredCalls.empty())
    return;
  // Calls queued by these wait for the next update.
  std::vector<ScriptRef> calls = std::move(d.deferredCalls);
  // A moved-from vector has no guaranteed content, so it is emptied explicitly before handlers
  // start queueing into it.
  d.deferredCalls.clear();
  for (const ScriptRef &c : calls)
    call_handler(c);
}

void update_timers(VmData &d)
{
  const int now = get_time_msec();
  // With no earlier time, or no timers, only the clock is brought up to date. Otherwise a timer
  // added after ten idle seconds would lose those ten seconds at its first update.
  if (d.lastUpdateMsec == 0 || d.timers.empty())
  {
    d.lastUpdateMsec = now;
    return;
  }
  // Unsigned difference: the millisecond clock may wrap.
  const float dt = float(int32_t(uint32_t(now) - uint32_t(d.lastUpdateMsec))) * 0.001f;
  // Handlers may add or clear timers and so move the vector, which is why they are collected first
  // and called after the loops. One collected here still runs if an earlier handler clears its
  // timer.
  std::vector<ScriptRef> due;
  for (Timer &t : d.timers)
  {
    t.timeLeft -= dt;
    if (t.timeLeft <= 0)
    {
      if (!t.handler.empty())
        due.push_back(t.handler);
      // The period starts afresh and overshoot is dropped: with an interval of 1 s and a dt of 2.5
      // s the handler runs once and has 1 s left.
      if (t.interval > 0)
        t.timeLeft = t.interval;
    }
  }
  // Finished one-shot timers go before any handler runs, so a handler can call setTimeout with its
  // own id without the duplicate error. Walking backwards keeps the remaining indices valid.
  for (size_t i = d.timers.size(); i-- > 0;)
    if (d.timers[i].interval <= 0 && d.timers[i].timeLeft <= 0)
      d.timers.erase(d.timers.begin() + ptrdiff_t(i));
  for (const ScriptRef &h : due)
    call_handler(h);
  d.lastUpdateMsec = now;
}

void update(VmData &d)
{
  run_deferred_calls(d);
  update_timers(d);
}

void sq_cycle_actions(void *)
{
  Registry &r = registry();
  // Indexed, with the size read on each pass, because a script run by update may bind another VM
  // and reallocate the registry.
  for (size_t i = 0; i < r.size(); i++)
    if (r[i].second->autoUpdate)
    {
      HSQUIRRELVM v = r[i].first;
      if (VmData *d = record_of(v))
        update(*d);
    }
}

void register_cycle_actions_once()
{
  static bool registered = false;
  if (!registered)
    register_regular_action_to_idle_cycle(sq_cycle_actions, nullptr, true);
  registered = true;
}

ScriptRef ref_of(HSQUIRRELVM v, SQInteger idx)
{
  HSQOBJECT o;
  sq_getstackobj(v, idx, &o);
  return ScriptRef(v, o);
}

SQInteger queue_deferred(HSQUIRRELVM v, bool once)
{
  SQInteger nparams, nfree;
  if (sq_getclosureinfo(v, 2, &nparams, &nfree) < 0)
    return SQ_ERROR;
  // The count includes `this`, so 1 is a function without parameters and 2 already needs an
  // argument.
  if (nparams >= 2)
    return sq_throwerror(v, "Deferred function must not require arguments");
  register_cycle_actions_once();
  VmData *d = record_of(v);
  if (!d)
    return sq_throwerror(v, "VM is not registered");
  ScriptRef fn = ref_of(v, 2);
  // Only calls still waiting are compared. run_deferred_calls empties the queue before running it,
  // so a function can pass itself to deferOnce again while it runs.
  if (once)
    for (const ScriptRef &c : d->deferredCalls)
      if (sq_obj_is_equal(v, &c.obj.get(), &fn.obj.get()))
        return 0;
  d->deferredCalls.push_back(fn);
  return 0;
}

SQInteger defer_fn(HSQUIRRELVM v) { return queue_deferred(v, false); }
SQInteger defer_once(HSQUIRRELVM v) { return queue_deferred(v, true); }

SQInteger create_timer(HSQUIRRELVM v, bool repeat, bool replace)
{
  register_cycle_actions_once();
  VmData *d = record_of(v);
  if (!d)
    return sq_throwerror(v, "VM is not registered");
  SQFloat time;
  sq_getfloat(v, 2, &time);
  // With `this`, time and function on the stack the top is 3 and the function itself serves as the
  // id; a fourth value is an explicit id. Two setTimeout calls with the same function and no id
  // therefore collide.
  const SQInteger id_idx = sq_gettop(v) >= 4 ? 4 : 3;
  if (sq_gettype(v, id_idx) == OT_NULL)
    return sq_throwerror(v, "Cannot use null as timer id");
  ScriptRef id = ref_of(v, id_idx);
  auto same = std::find_if(d->timers.begin(), d->timers.end(),
    [&](const Timer &t) { return sq_obj_is_equal(v, &t.id.obj.get(), &id.obj.get()); });
  Timer *t;
  if (same != d->timers.end())
  {
    if (!replace)
      return sq_throwerror(v, "Duplicate timer id");
    t = &*same;
  }
  else
    t = &d->timers.emplace_back();
  t->id = id;
  // An interval of 0 marks a one-shot timer, so resetTimeout on the id of a repeating timer makes
  // it fire just once more.
  t->interval = repeat ? float(time) : 0.f;
  t->timeLeft = float(time);
  t->handler = ref_of(v, 3);
  sq_push(v, id_idx);
  return 1;
}

SQInteger set_timeout(HSQUIRRELVM v) { return create_timer(v, false, false); }
SQInteger reset_timeout(HSQUIRRELVM v) { return create_timer(v, false, true); }
SQInteger set_interval(HSQUIRRELVM v) { return create_timer(v, true, false); }

SQInteger clear_timer(HSQUIRRELVM v)
{
  VmData *d = record_of(v);
  if (!d)
    return 0;
  HSQOBJECT id;
  sq_getstackobj(v, 2, &id);
  // Ids are unique within the VM, so the search ends at the first match; an unknown id is ignored.
  for (size_t i = d->timers.size(); i-- > 0;)
    if (sq_obj_is_equal(v, &d->timers[i].id.obj.get(), &id))
    {
      d->timers.erase(d->timers.begin() + ptrdiff_t(i));
      break;
    }
  return 0;
}

SQInteger has_timer(HSQUIRRELVM v)
{
  VmData *d = record_of(v);
  HSQOBJECT id;
  sq_getstackobj(v, 2, &id);
  const bool found = d && std::any_of(d->timers.begin(), d->timers.end(),
                                [&](const Timer &t) { return sq_obj_is_equal(v, &t.id.obj.get(), &id); });
  sq_pushbool(v, found);
  return 1;
}

SQInteger sleep_fn(HSQUIRRELVM v)
{
  int64_t ms;
  if (!bindvelorn::get_int_arg(v, 2, &ms))
    return SQ_ERROR;
  // Clamped before narrowing to int: -5 becomes 0, and 4294967296 becomes INT32_MAX instead of
  // wrapping to 0.
  sleep_msec(int(std::clamp<int64_t>(ms, 0, INT32_MAX)));
  return 0;
}

const SQStdNativeDecl workcycle_decls[] = {
  {defer_fn, "defer(fn: function): null"},
  {defer_once, "deferOnce(fn: function): null"},
  {set_timeout, "setTimeout(time_in_seconds: number, func: function, [id: any]): any"},
  {reset_timeout, "resetTimeout(time_in_seconds: number, func: function, [id: any]): any"},
  {set_interval, "setInterval(period_in_seconds: number, func: function, [id: any]): any"},
};
const bindvelorn::PlainNative workcycle_plains[] = {
  {"clearTimer", clear_timer, 2},
  {"hasTimer", has_timer, 2},
  {"sleep", sleep_fn, 2},
};
} // namespace

void bindvelorn::bind_korvel_workcycle(SqModules *modules, bool auto_update, const char *vm_name)
{
  register_module(modules, "korvel.workcycle", workcycle_decls, int(std::size(workcycle_decls)), workcycle_plains,
    int(std::size(workcycle_plains)));
  HSQUIRRELVM v = modules->getVM();
  // The registry has no lock, so another thread hands its insertion to the main thread. Until that
  // action has run, defer and the timer functions raise "VM is not registered".
  if (is_main_thread())
    create_record(v, auto_update, vm_name);
  else
    add_delayed_action(new CreateRecordAction(v, auto_update, vm_name), "workcycle VmData");
}

void bindvelorn::update_workcycle(HSQUIRRELVM v)
{
  if (VmData *d = record_of(v))
    update(*d);
}

void bindvelorn::clear_workcycle(HSQUIRRELVM v)
{
  auto it = find_record(v);
  if (it == registry().end())
    return;
  // The record is moved out first and destroyed on return, when the registry no longer lists it.
  // Releasing script values can run further code, which then finds a consistent registry.
  std::unique_ptr<VmData> d = std::move(it->second);
  registry().erase(it);
}

int bindvelorn::workcycle_next_due_msec(HSQUIRRELVM v)
{
  VmData *d = record_of(v);
  if (!d)
    return -1;
  if (!d->deferredCalls.empty())
    return 0;
  // -1 means no timer found yet. Overdue times are raised to 0 so that they cannot be mistaken for
  // it.
  float soonest = -1;
  for (const Timer &t : d->timers)
    if (!std::isnan(t.timeLeft) && (soonest < 0 || t.timeLeft < soonest))
      soonest = std::max(t.timeLeft, 0.f);
  if (soonest < 0)
    return -1;
  // Rounded up so that the host does not wake too early: 0.0005 s gives 1 ms. The comparison
  // catches times too large for an int, infinity included, before the conversion.
  return soonest * 1000.f >= float(INT32_MAX) ? INT32_MAX : int(std::ceil(soonest * 1000.f));
}
