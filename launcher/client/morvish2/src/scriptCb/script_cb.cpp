// The holders' release registry: the open VMs and the releases that workers
// handed over, both under one lock, so a worker either hands its release over
// before the VM's closing drains them, or finds the VM closed and only frees
// the record.
#include "script_cb.h"

#include <msg_loop.h>

#include <osApiWrappers/kvl_threadId.h>
#include <util/kvl_fatal.h>
#include <util/kvl_log.h>

#include <algorithm>
#include <type_traits>
#include <mutex>
#include <set>
#include <vector>

namespace
{
// No entry of `pending` refers to a closed VM: workers add only holders of open VMs, and the
// closing removes the rest under the same lock.
struct ReleaseRegistry
{
  std::mutex lock;
  std::set<HSQUIRRELVM> openVms;
  std::vector<SqClosureHolder *> pending;
};

ReleaseRegistry &registry()
{
  static ReleaseRegistry r;
  return r;
}

void wakeMainLoop() { MsgLoop::post(MsgLoop::mainWindow(), MSG_NULL, 0, 0); }

std::string displayName(HSQUIRRELVM vm, const HSQOBJECT &value)
{
  if (sq_type(value) == OT_STRING)
  {
    sq_pushobject(vm, value);
    const SQChar *s = "";
    sq_getstring(vm, -1, &s);
    std::string name = s;
    sq_poptop(vm);
    return name;
  }
  if (sq_type(value) != OT_CLOSURE && sq_type(value) != OT_NATIVECLOSURE)
    return "";
  const SQInteger top = sq_gettop(vm);
  sq_pushobject(vm, value);
  std::string name;
  if (sq_getclosurename(vm, -1) == SQ_OK)
  {
    const SQChar *s = nullptr;
    if (sq_getstring(vm, -1, &s) == SQ_OK && s)
      name = s;
  }
  sq_settop(vm, top);
  return name;
}

// Compares the object itself, where `callbackEqual` compares names: two closures both called
// `handler` differ here, while two holders of one closure match.
bool sameClosure(const SqClosureHolder *a, const SqClosureHolder *b)
{
  return a == b || (a && b && a->vm == b->vm && sq_issame(a->value, b->value));
}

void releaseValue(SqClosureHolder *h)
{
  // Mirrors the constructor, which adds a reference only for counted types. The VM must still be
  // open, since `sq_release` works on it.
  if (sq_isrefcounted(sq_type(h->value)))
    sq_release(h->vm, &h->value);
  delete h;
}

void pushString(HSQUIRRELVM v, const std::string &s) { sq_pushstring(v, s.c_str(), SQInteger(s.size())); }
} // namespace

SqClosureHolder::SqClosureHolder(HSQUIRRELVM v, const HSQOBJECT &obj) : vm(v), value(obj)
{
  KVL_ASSERTF(::is_main_thread(), "::is_main_thread()");
  if (sq_isrefcounted(sq_type(value)))
    sq_addref(vm, &value);
  name = displayName(vm, value);
}

// A closed VM's holder is only deleted, a worker's goes to `pending`, and the main thread's is
// released after the lock is dropped, because `sq_release` can run release hooks that come back
// here and the mutex is not recursive.
void release_closure_on_main_thread(SqClosureHolder *holder)
{
  if (!holder)
    return;
  ReleaseRegistry &r = registry();
  {
    std::lock_guard<std::mutex> guard(r.lock);
    if (!r.openVms.count(holder->vm))
    {
      delete holder;
      return;
    }
    if (!::is_main_thread())
    {
      r.pending.push_back(holder);
      // The main thread may free the holder once the lock opens, so from here the pointer only
      // marks that it was handed over.
      holder = nullptr;
    }
  }
  if (!holder)
  {
    wakeMainLoop();
    return;
  }
  releaseValue(holder);
}

// Must precede the first release of a holder of this VM; a VM missing from the set counts as
// closed, and its references would not be dropped.
void script_vm_opened(HSQUIRRELVM vm)
{
  ReleaseRegistry &r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.openVms.insert(vm);
}

void release_pending_closures()
{
  KVL_ASSERTF(::is_main_thread(), "::is_main_thread()");
  std::vector<SqClosureHolder *> pending;
  {
    ReleaseRegistry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    pending.swap(r.pending);
  }
  for (SqClosureHolder *h : pending)
    releaseValue(h);
}

void script_vm_closing(HSQUIRRELVM vm)
{
  // The drain must come while the VM is still usable; it releases what is pending for other VMs as
  // well.
  release_pending_closures();
  ReleaseRegistry &r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.openVms.erase(vm);
  // Handed over between the drain and now: the VM is going, free only.
  for (SqClosureHolder *&h : r.pending)
    if (h->vm == vm)
    {
      delete h;
      h = nullptr;
    }
  std::erase(r.pending, nullptr);
}

std::unique_ptr<ScriptCbBase> ScriptCbBase::post(std::unique_ptr<ScriptCbBase> cb)
{
  return ScriptCbQueue::instance().push(std::move(cb));
}

void ScriptCbBase::callVelorn()
{
  KVL_ASSERTF(::is_main_thread(), "ScriptCbBase::callVelorn");
  SqClosureHolder *h = holder();
  const SQObjectType type = sq_type(h->value);
  if (type == OT_NULL || type == OT_STRING)
    return;
  if (type == OT_CLOSURE || type == OT_NATIVECLOSURE)
  {
    if (!call(h))
      logdbg("Script callback %s call failed", h->name.c_str());
    return;
  }
  logdbg("Script callback of invalid type 0x%08X", unsigned(type));
}

bool ScriptCbBase::callbackEqual(const SqClosureHolder *with) const
{
  const SqClosureHolder *my = holder();
  KVL_ASSERTF(my, "my");
  KVL_ASSERTF(with, "with");
  return my && with && my->name == with->name;
}

template <class PushArgs>
bool ScriptCbBase::callClosure(SqClosureHolder *h, int arg_count, PushArgs push_args)
{
  HSQUIRRELVM v = h->vm;
  const SQInteger top = sq_gettop(v);
  sq_pushobject(v, h->value);
  sq_pushnull(v);
  push_args(v);
  // `push_args` must have pushed exactly `arg_count` values; the extra one is the null `this`. A
  // string and a number make `arg_count` 2 and the count here 3.
  const bool ok = sq_call(v, arg_count + 1, SQFalse, SQTrue) == SQ_OK;
  sq_settop(v, top);
  if (!ok)
    if (SQPRINTFUNCTION err = sq_geterrorfunc(v))
      err(v, "Failed to call velorn function %s\n", h->name.c_str());
  return ok;
}

// With false an owner record replaces nothing when pushed, yet a later record that does remove
// duplicates can still replace it by name.
ScriptCbOwner::ScriptCbOwner(SqClosureHolderPtr cb) : ScriptCbBase(false), closure(std::move(cb))
{
  KVL_ASSERTF(closure.get(), "cb.get()");
}

bool ScriptCbOwnerVoid::call(SqClosureHolder *h)
{
  return callClosure(h, 0, [](HSQUIRRELVM) {});
}

bool ScriptCbOwnerBool::call(SqClosureHolder *h)
{
  return callClosure(h, 1, [this](HSQUIRRELVM v) { sq_pushbool(v, value); });
}

bool ScriptCbOwnerInt::call(SqClosureHolder *h)
{
  return callClosure(h, 1, [this](HSQUIRRELVM v) { sq_pushinteger(v, value); });
}

bool ScriptCbOwnerString::call(SqClosureHolder *h)
{
  return callClosure(h, 1, [this](HSQUIRRELVM v) { pushString(v, value); });
}

bool ScriptCbOwnerStringUint::call(SqClosureHolder *h)
{
  return callClosure(h, 2, [this](HSQUIRRELVM v) {
    pushString(v, text);
    sq_pushinteger(v, SQInteger(number));
  });
}

// The map is copied at construction, so `call` builds the script's table without reading the
// requester's map, which it touches only under `lock`.
TableScriptCbOwnerCdnTable::TableScriptCbOwnerCdnTable(SqClosureHolderPtr cb, TextMap *map, OvEvent *done) :
  ScriptCbOwner(std::move(cb)), copy(*map), requesterMap(map), doneEvent(done)
{}

// Setting the event here rather than in `call` wakes the requester also when the script failed or
// the record was removed or refused by the queue. After `cancel` the event may be gone and is left
// alone.
TableScriptCbOwnerCdnTable::~TableScriptCbOwnerCdnTable()
{
  OvCritSecGuard guard(lock);
  if (!cancelled)
    doneEvent->set();
}

// Waits while `call` writes the answer back; once it returns, the requester's map and event are
// not touched again.
void TableScriptCbOwnerCdnTable::cancel()
{
  OvCritSecGuard guard(lock);
  cancelled = true;
}

namespace
{
// True becomes "1", 0.5 becomes "0.5", and null, tables and arrays become an empty string. The
// stack is left as it was.
std::string valueText(HSQUIRRELVM v, SQInteger idx)
{
  HSQOBJECT o;
  sq_getstackobj(v, idx, &o);
  char buf[64];
  switch (sq_type(o))
  {
    case OT_BOOL: return sq_rawinteger(o) ? "1" : "0";
    case OT_INTEGER: snprintf(buf, sizeof(buf), "%d", int32_t(sq_rawinteger(o))); return buf;
    case OT_FLOAT: snprintf(buf, sizeof(buf), "%g", double(sq_rawfloat(o))); return buf;
    case OT_STRING:
    {
      const SQChar *s = "";
      SQInteger len = 0;
      sq_getstringandsize(v, idx, &s, &len);
      return std::string(s, size_t(len));
    }
    default: return "";
  }
}
} // namespace

bool TableScriptCbOwnerCdnTable::call(SqClosureHolder *h)
{
  HSQUIRRELVM v = h->vm;
  const SQInteger top = sq_gettop(v);
  sq_pushobject(v, h->value);
  sq_pushnull(v);
  sq_newtable(v);
  for (const auto &[key, text] : copy)
  {
    pushString(v, key);
    pushString(v, text);
    // The table sits below the key and value, hence -3; the call pops both, so the next pair finds
    // it at the same depth.
    sq_newslot(v, -3, SQFalse);
  }
  if (sq_call(v, 2, SQTrue, SQTrue) != SQ_OK)
  {
    sq_settop(v, top);
    if (SQPRINTFUNCTION err = sq_geterrorfunc(v))
      err(v, "Failed to call velorn function %s\n", h->name.c_str());
    return false;
  }
  // Locked only after the script has run, so `cancel` does not wait for a slow script, just for
  // the copying below.
  OvCritSecGuard guard(lock);
  if (!cancelled)
  {
    HSQOBJECT result;
    sq_getstackobj(v, -1, &result);
    if (sq_type(result) == OT_TABLE)
    {
      // The null starts the iteration. Each successful `sq_next` leaves iterator, key and value
      // above the table; popping two brings the iterator back to the top.
      sq_pushnull(v);
      while (sq_next(v, -2) == SQ_OK)
      {
        HSQOBJECT key;
        sq_getstackobj(v, -2, &key);
        // Pairs with other keys are skipped. Keys the answer omits keep their old text in the
        // requester's map, as nothing is erased.
        if (sq_type(key) == OT_STRING)
          (*requesterMap)[valueText(v, -2)] = valueText(v, -1);
        sq_pop(v, 2);
      }
    }
  }
  sq_settop(v, top);
  return true;
}

// Keeps a bare pointer, so the holder must outlive the record; `SqMainHolder` removes queued
// records before it frees its closure.
ScriptCbCallee::ScriptCbCallee(SqClosureHolder *cb, bool remove_duplicates) : ScriptCbBase(remove_duplicates), closure(cb)
{
  KVL_ASSERTF(cb, "cb");
}

bool ScriptCbCalleeBool::call(SqClosureHolder *h)
{
  return callClosure(h, 1, [this](HSQUIRRELVM v) { sq_pushbool(v, value); });
}

bool ScriptCbCalleeInt::call(SqClosureHolder *h)
{
  return callClosure(h, 1, [this](HSQUIRRELVM v) { sq_pushinteger(v, value); });
}

bool ScriptCbCalleeString::call(SqClosureHolder *h)
{
  return callClosure(h, 1, [this](HSQUIRRELVM v) { pushString(v, value); });
}

// Tries GiB, MiB, then KiB. 536870912 bytes give 0.5 with unit 3; one byte less is just under 512
// MiB and is cut to 511.9 with unit 2.
ScaledBytes scale_bytes(int64_t bytes)
{
  const double x = double(bytes);
  // Larger units keep one decimal, cut rather than rounded.
  for (int unit = 3; unit >= 1; unit--)
  {
    const double scaled = x / double(int64_t(1) << (10 * unit));
    // Half a unit suffices for GiB and MiB, but KiB needs more than one: 600 and 1024 stay bytes,
    // 1025 becomes 1.0 with unit 1.
    if (unit > 1 ? scaled >= 0.5 : scaled > 1)
      return {float(int64_t(scaled * 10)) * 0.1f, unit};
  }
  return {float(x), 0};
}

namespace
{
static_assert(std::is_trivially_copyable_v<OvdNetStatus>);
const OvdNetStatus &checkedStatus(const OvdNetStatus *status)
{
  KVL_ASSERTF(status, "status");
  static const OvdNetStatus none = {};
  return status ? *status : none;
}
} // namespace

ScriptCbCalleeNetwork::ScriptCbCalleeNetwork(SqClosureHolder *cb, bool remove_duplicates, const OvdNetStatus *status) :
  ScriptCbCallee(cb, remove_duplicates), value(checkedStatus(status))
{}

bool ScriptCbCalleeNetwork::call(SqClosureHolder *h)
{
  return callClosure(h, 1, [this](HSQUIRRELVM v) {
    sq_newtable(v);
    auto slot = [v](const char *key, auto push) {
      sq_pushstring(v, key, -1);
      push();
      sq_newslot(v, -3, SQFalse);
    };
    auto bytes = [&](const char *key, const char *unitKey, int64_t x) {
      const ScaledBytes b = scale_bytes(x);
      slot(key, [&] { sq_pushfloat(v, b.value); });
      slot(unitKey, [&] { sq_pushinteger(v, b.unit); });
    };
    auto integer = [&](const char *key, int64_t x) { slot(key, [&] { sq_pushinteger(v, SQInteger(x)); }); };
    bytes("total", "total_m", value.wanted);
    bytes("downloaded", "downloaded_m", value.downloaded);
    // Added before scaling, as scaled values may differ in unit: 3 MiB and 1 MiB give 4 with unit
    // 2.
    bytes("speed", "speed_m", value.p2pDownloadSpeed + value.httpDownloadSpeed);
    bytes("uspeed", "uspeed_m", value.uploadSpeed);
    bytes("rest", "rest_m", value.toDownload);
    bytes("p2p", "p2p_m", value.p2pDownloadSpeed);
    bytes("http", "http_m", value.httpDownloadSpeed);
    integer("p2p_seeds", value.p2pPeers);
    integer("http_seeds", value.httpPeers);
    integer("eta", value.eta);
    integer("active", value.activeTime);
  });
}

ScriptCbQueue &ScriptCbQueue::instance()
{
  static ScriptCbQueue q;
  return q;
}

std::unique_ptr<ScriptCbBase> ScriptCbQueue::push(std::unique_ptr<ScriptCbBase> cb)
{
  KVL_ASSERTF(cb, "cb");
  if (!cb)
    return cb;
  std::vector<ScriptCbBase *> eaten;
  {
    OvCritSecGuard guard(lock);
    if (!active)
    {
      logdbg("Attempt to post Velorn CB into inactive queue");
      return cb;
    }
    bool replaced = false;
    // Only main-thread pushes replace. With same:A, other:B, same:C queued, pushing same:D puts D
    // in A's place and drops C, leaving same:D, other:B.
    if (cb->removeDuplicates && ::is_main_thread())
    {
      const SqClosureHolder *mine = cb->holder();
      for (auto it = queue.begin(); it != queue.end();)
      {
        if (!(*it)->callbackEqual(mine))
        {
          ++it;
          continue;
        }
        logdbg("Velorn CB duplicates eaten");
        eaten.push_back(*it);
        if (!replaced)
        {
          *it++ = cb.get();
          replaced = true;
        }
        else
          it = queue.erase(it);
      }
    }
    if (replaced)
      (void)cb.release();
    else
      queue.push_back(cb.release());
    wakeMainLoop();
  }
  // Destroyed outside the lock: an owner's release may take other locks.
  for (ScriptCbBase *e : eaten)
    delete e;
  return nullptr;
}

bool ScriptCbQueue::process()
{
  // Comes before the empty check, since a worker's release wakes the loop even when no record is
  // queued.
  release_pending_closures();
  ScriptCbBase *cb;
  {
    OvCritSecGuard guard(lock);
    if (queue.empty())
      return false;
    cb = queue.front();
    // Taken out before it runs, so a callback that clears the queue does not delete the record in
    // use.
    queue.pop_front();
  }
  cb->callVelorn();
  // Frees an owner's closure and, for the CDN exchange, sets the requester's event after any
  // answer has been written.
  delete cb;
  OvCritSecGuard guard(lock);
  return !queue.empty();
}

// Also takes owner records of the same closure. They are deleted after the lock is dropped, as in
// `push`.
void ScriptCbQueue::removeByOwner(const SqClosureHolder *holder)
{
  std::vector<ScriptCbBase *> removed;
  {
    OvCritSecGuard guard(lock);
    for (auto it = queue.begin(); it != queue.end();)
      if (sameClosure((*it)->holder(), holder))
      {
        logdbg("Velorn CB removed from queue due to its owner reset");
        removed.push_back(*it);
        it = queue.erase(it);
      }
      else
        ++it;
  }
  for (ScriptCbBase *cb : removed)
    delete cb;
}

void ScriptCbQueue::clear()
{
  std::deque<ScriptCbBase *> dropped;
  {
    OvCritSecGuard guard(lock);
    dropped.swap(queue);
  }
  for (ScriptCbBase *cb : dropped)
    delete cb;
}

void ScriptCbQueue::close()
{
  clear();
  OvCritSecGuard guard(lock);
  active = false;
}

void ScriptCbQueue::reopen()
{
  OvCritSecGuard guard(lock);
  active = true;
}

bool ScriptCbQueue::isActive()
{
  OvCritSecGuard guard(lock);
  return active;
}

size_t ScriptCbQueue::size()
{
  OvCritSecGuard guard(lock);
  return queue.size();
}

void SqMainHolder::reset()
{
  KVL_ASSERTF(::is_main_thread(), "::is_main_thread()");
  if (!closure)
    return;
  // Must come first: queued callee records point at this holder and would dangle once it is freed.
  ScriptCbQueue::instance().removeByOwner(closure.get());
  closure.reset();
}

void SqMainHolder::assign(HSQUIRRELVM vm, const HSQOBJECT &value, bool accept_non_closure)
{
  KVL_ASSERTF(::is_main_thread(), "::is_main_thread()");
  KVL_ASSERTF(accept_non_closure || sq_type(value) == OT_CLOSURE, "not_closure || sq_isclosure(from.GetObject())");
  if (closure)
    ScriptCbQueue::instance().removeByOwner(closure.get());
  // The new holder takes its reference before the old one lets go, so assigning the closure
  // already held keeps it alive throughout.
  SqClosureHolderPtr fresh(new SqClosureHolder(vm, value));
  closure = std::move(fresh);
}
