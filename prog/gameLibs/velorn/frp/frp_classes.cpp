// The script classes Watched, Computed and NativeWatched, and the module
// "frp" that exports them with the graph's settings and statistics.
#include <velorn/sqfrp.h>

#include "frp_vmcalls.h"

#include <sqmodules.h>
#include <sqstdaux.h>
#include <util/kvl_log.h>
#include <util/kvl_timeBase.h>

#include <set>

namespace sqfrp
{
// The native half of a script observable. It refers to its node by id, not by pointer, so the node
// can disappear while the instance lives on; methods resolve the id before touching node data. The
// virtual destructor lets release_handle delete derived handles through this base, and makes the
// dynamic_casts in the property methods possible.
struct WatchedHandle
{
  NodeId id;
  ObservablesGraph *graph = nullptr;
  virtual ~WatchedHandle()
  {
    // Destroying the handle gives up its node. A handle that never received a graph or a node has
    // nothing to release.
    if (graph && !id.isNull())
      graph->releaseNode(id);
  }
};
// Adds no data; the separate type is what lets watched_getprop offer "used" on computed
// observables alone.
struct ComputedHandle : WatchedHandle
{
};
struct NativeWatched : WatchedHandle
{
};

namespace
{
// Only the addresses of these variables count, not their values: each is a distinct object and so
// a distinct tag. The fourth provides the unique pointer that a Computed receives as its previous
// value on the first run.
const int watched_tag = 0, computed_tag = 0, native_watched_tag = 0, initial_tag = 0;
#define FRP_INITIAL_PTR ((SQUserPointer)&initial_tag)

SQInteger release_handle(HSQUIRRELVM, SQUserPointer p, SQInteger)
{
  // Called by the VM when the instance dies. The pointer must have been stored as a WatchedHandle
  // *, which attach ensures through its parameter type.
  delete static_cast<WatchedHandle *>(p);
  return 1;
}

// Fetches `this` as a handle or returns the binding layer's type error.
#define GET_HANDLE(h)                                                                     \
  WatchedHandle *h = nullptr;                                                             \
  if (failed(sq_getinstanceup(v, 1, (SQUserPointer *)&h, (SQUserPointer)&watched_tag))) \
    return SQ_ERROR;

// Without a reference: the stack keeps the value.
HSQOBJECT stack_obj(HSQUIRRELVM v, SQInteger idx)
{
  HSQOBJECT o;
  sq_getstackobj(v, idx, &o);
  return o;
}

// The count includes `this`, so a function of one argument gives 2. A value whose closure
// information cannot be read gives -1, which the callers' checks reject.
SQInteger param_count(HSQUIRRELVM v, SQInteger idx)
{
  SQInteger nparams = 0, nfree = 0;
  if (failed(sq_getclosureinfo(v, idx, &nparams, &nfree)))
    return -1;
  return nparams;
}

// Expects the new instance in slot 1. From here on the instance owns h, so a constructor that
// fails later must not delete it.
void attach(HSQUIRRELVM v, WatchedHandle *h)
{
  sq_setinstanceup(v, 1, h);
  sq_setreleasehook(v, 1, release_handle);
}

SQInteger watched_ctor(HSQUIRRELVM v)
{
  // The top includes `this`, so 2 means one initial value; without one the observable starts as
  // null.
  if (sq_gettop(v) > 2)
    return sq_throwerror(v, "Too many arguments");
  HSQOBJECT value = sq_gettop(v) == 2 ? stack_obj(v, 2) : sq_nullhandle();
  // The graph is looked up before the handle is allocated, so this failure leaves nothing to clean
  // up.
  ObservablesGraph *g = ObservablesGraph::get_from_vm(v);
  if (!g)
    return sq_throwerror(v, "Internal error, no graph");
  WatchedHandle *h = new WatchedHandle;
  h->graph = g;
  h->id = g->createWatchedNode(value);
  attach(v, h);
  return 0;
}

// The source search over a closure's free variables and the constants of
// its prototypes: the observables a Computed reads, found without running it.
struct SourceSearch
{
  HSQUIRRELVM v;
  ObservablesGraph *g;
  std::set<const void *> closures, protos;
  std::vector<SourceRef> sources;
  bool found = false;

  void check(const HSQOBJECT &o, const char *name)
  {
    if (sq_type(o) != OT_INSTANCE)
      return;
    SQUserPointer p = nullptr;
    // The classes made in bind_frp_classes derive from the Watched class, and the tag check
    // accepts derived classes, so this also matches Computed instances.
    if (succeeded(sq_obj_getinstanceup(&o, &p, (SQUserPointer)&watched_tag)))
    {
      WatchedHandle *h = static_cast<WatchedHandle *>(p);
      if (!h || h->id.isNull())
        return;
      found = true;
      // The same observable may be captured and also appear as a constant, or appear in several
      // nested functions. It is listed once, under the first name it was found by.
      for (const SourceRef &s : sources)
        if (s.id == h->id)
          return;
      sources.push_back(SourceRef{h->id, 0, name});
      return;
    }
    if (!g->stubObservableClasses.empty())
      checkStubClass(o);
  }
  // Instances of a stub class stand for observables the script made
  // without the graph.
  void checkStubClass(const HSQOBJECT &instance)
  {
    // A match only sets found: it satisfies the rule that a Computed needs a source, but adds no
    // entry to sources, because there is no graph node to depend on.
    SQInteger top = sq_gettop(v);
    sq_pushobject(v, instance);
    if (succeeded(sq_getclass(v, -1)))
    {
      HSQOBJECT cls = stack_obj(v, -1);
      for (const SQRetainedObject &stub : g->stubObservableClasses)
        if (sq_issame(stub.get(), cls))
          found = true;
    }
    sq_settop(v, top);
  }
  void closure(const HSQOBJECT &c)
  {
    if (!closures.insert(sq_rawaddress(c)).second)
      return;
    SQInteger top = sq_gettop(v);
    sq_pushobject(v, c);
    // Each successful sq_getfreevariable pushes the variable's value, which is popped after the
    // check; a null name marks the end of the list.
    for (SQUnsignedInteger i = 0;; i++)
    {
      const SQChar *name = sq_getfreevariable(v, -1, i);
      if (!name)
        break;
      std::string n = name;
      check(stack_obj(v, -1), n.c_str());
      sq_poptop(v);
    }
    sq_settop(v, top);
    if (sq_type(c) == OT_CLOSURE)
      function(c);
  }
  // A closure's function or a nested function's prototype.
  void function(const HSQOBJECT &f)
  {
    // The set of visited prototypes keeps a function reached twice from being searched again.
    // Nested functions are searched for constants only: whatever they capture from outside the
    // Computed function is also a free variable of the outer closure, which closure() has checked.
    SQFunctionContents fc;
    if (failed(sq_ext_getfunccontents(&f, &fc)) || !protos.insert(fc.funcid).second)
      return;
    for (SQInteger i = 0; i < fc.nconstants; i++)
      check(fc.constants[i], "#constant");
    for (SQInteger i = 0; i < fc.nfunctions; i++)
      if (sq_type(fc.functions[i]) == OT_FUNCPROTO)
        function(fc.functions[i]);
  }
};

SQInteger computed_ctor(HSQUIRRELVM v)
{
  // Native functions are refused as well, since they have no prototype whose constants could be
  // searched.
  if (sq_gettop(v) < 2 || sq_gettype(v, 2) != OT_CLOSURE)
    return sq_throwerror(v, "Computed object requires closure as argument");
  SQInteger nparams = param_count(v, 2);
  // With `this` included, 1 is a function without arguments and 2 is one that takes the previous
  // value.
  if (nparams != 1 && nparams != 2)
    return sqstd_throwerrorf(v, "Computed function must accept 1 or 2 arguments, but has %d", int(nparams));
  ObservablesGraph *g = ObservablesGraph::get_from_vm(v);
  if (!g)
    return sq_throwerror(v, "Internal error, no graph");
  HSQOBJECT func = stack_obj(v, 2);
  SourceSearch search{v, g, {}, {}, {}};
  search.closure(func);
  // Without a source nothing could ever mark the value as outdated. The test uses found and not
  // the size of sources, so a function that reads only stub class instances passes.
  if (!search.found)
    return sq_throwerror(v, "Computed must have at least one source observable");
  bool takesPrev = nparams == 2;
  ComputedHandle *h = new ComputedHandle;
  h->graph = g;
  h->id = g->createComputedNode(func, std::move(search.sources), takesPrev);
  NodeId id = h->id;
  // Attached before the function runs, so that when the first calculation fails the node is
  // released together with the instance.
  attach(v, h);
  // Saved and restored around the call because the function may itself construct a Computed, which
  // sets this field too. The restore comes before the error check so that a failure does not leave
  // it pointing at this node.
  NodeId saved = g->curRecalcNode;
  g->curRecalcNode = id;
  sq_pushuserpointer(v, FRP_INITIAL_PTR);
  // The value may be popped at once: a user pointer is a plain value and needs no reference to
  // stay valid.
  HSQOBJECT initial = stack_obj(v, -1);
  sq_poptop(v);
  SQRetainedObject result;
  bool ok = call_closure(v, func, takesPrev ? &initial : nullptr, &result);
  g->curRecalcNode = saved;
  if (!ok)
    return sq_throwerror(v, "Failed to calculate initial computed value - error in function");
  // The script that just ran may have changed the graph, so the node is resolved again and its
  // data is fetched only now, not before the call.
  if (!g->resolve(id))
    return sq_throwerror(v, "Node lost during setup");
  NodeData &d = g->nodeData(id);
  ObservablesGraph::storeValue(d.value, result.get(), true);
  // Links the node to each source that still exists. Recording the source's present version marks
  // the value just computed as up to date with it, and the entry in dependents is how a later
  // change of the source reaches this node.
  for (SourceRef &src : d.sources)
  {
    if (!g->resolve(src.id))
      continue;
    NodeData &sd = g->nodeData(src.id);
    src.seenVersion = sd.version;
    // Looks for an existing entry first, so that a source does not list this node twice.
    bool listed = false;
    for (NodeId dep : sd.dependents)
      listed |= dep == id;
    if (!listed)
      sd.dependents.push_back(id);
  }
  return 0;
}

SQInteger native_watched_ctor(HSQUIRRELVM v) { return sq_throwerror(v, "Construction of NativeWatched is not allowed"); }

// The common test of methods that quietly ignore a dead observable; those that report one make the
// same checks separately to choose the message.
bool handle_live(WatchedHandle *h) { return h && h->graph && !h->id.isNull() && h->graph->resolve(h->id); }

// The checks every change of a Watched makes first; null after raising.
ObservablesGraph *check_changeable(HSQUIRRELVM v, WatchedHandle *h)
{
  // The comma expression raises the error and then yields null, so callers only have to return
  // SQ_ERROR.
  if (!h || !h->graph || h->id.isNull())
    return sq_throwerror(v, "Invalid observable"), nullptr;
  ObservablesGraph *g = h->graph;
  if (g->vm != v)
    return sq_throwerror(v, "Invalid VM"), nullptr;
  if (!g->resolve(h->id))
    return sq_throwerror(v, "Stale observable"), nullptr;
  // An observable without a list can be changed from anywhere. Once it has one, a script closure
  // must be on it, and the match is with that very closure, not with another one made from the
  // same function. Callers that are not script closures are let through.
  if (std::vector<SQRetainedObject> *list = g->findWhiteList(h->id.index))
  {
    SQInteger top = sq_gettop(v);
    if (failed(sq_getcallee(v)))
      return nullptr;
    HSQOBJECT caller = stack_obj(v, -1);
    sq_settop(v, top);
    bool allowed = false;
    if (sq_type(caller) != OT_CLOSURE)
      allowed = true;
    for (size_t i = 0; !allowed && i < list->size(); i++)
      allowed = sq_type((*list)[i].get()) == OT_CLOSURE && sq_issame((*list)[i].get(), caller);
    if (!allowed)
      return sq_throwerror(v, "Trying to modify Observable with restricted access (check whiteListMutatorClosure() calls to fix this)"),
             nullptr;
  }
  // This is only logged; the change still goes ahead.
  if (g->inCheckedSubscriberCall)
    g->logerr_graph_error(v, "Trying to modify Watched from subscriber, use subscribe_with_nasty_disregard_of_frp_update() for this");
  return g;
}

SQInteger set_value(HSQUIRRELVM v, WatchedHandle *h, const HSQOBJECT &value)
{
  ObservablesGraph *g = check_changeable(v, h);
  if (!g)
    return SQ_ERROR;
  if (sq_type(value) == OT_CLOSURE)
    return sq_throwerror(v, "Updating observable via callback is no longer supported, use mutate()");
  NodeData &d = g->nodeData(h->id);
  // The request time moves even when the value turns out to be the same, while timeChanged moves
  // only with a real change. Scripts can compare the two properties.
  d.timeChangeReq = get_time_msec();
  // Setting the value already held ends here, without a new version or a notification. Scripts
  // that altered a container in place use mutate or trigger to announce it.
  if (sq_issame(value, d.value.get()))
    return 0;
  // Keeps the former value alive until the function returns, so that its release cannot run other
  // code between the steps of the update.
  SQRetainedObject old = std::move(d.value);
  ObservablesGraph::storeValue(d.value, value, g->allObservablesImmutable);
  d.version++;
  d.timeChanged = d.timeChangeReq;
  // The id is copied and d is not used past this point, because triggerRoot can lead to script
  // code that alters the graph. Dependents are marked dirty first, so that code reacting to the
  // trigger does not take their old values for current.
  NodeId id = h->id;
  g->markDependentsDirty(id);
  g->triggerRoot(id);
  return 0;
}

SQInteger watched_set(HSQUIRRELVM v)
{
  GET_HANDLE(h);
  return set_value(v, h, stack_obj(v, 2));
}

SQInteger watched_modify(HSQUIRRELVM v)
{
  GET_HANDLE(h);
  // Checked before the callback so that a forbidden change does not run it. set_value repeats the
  // checks afterwards, because the callback may have altered the graph.
  ObservablesGraph *g = check_changeable(v, h);
  if (!g)
    return SQ_ERROR;
  SQInteger n = param_count(v, 2);
  if (n != 2)
    return sqstd_throwerrorf(v, "Callback must be a function with 1 argument (previous value), but arguments count is %d", int(n));
  // Takes its own reference to the current value, which keeps it alive if the callback sets this
  // observable to something else.
  SQRetainedObject cur = g->nodeData(h->id).value, result;
  if (!call_closure(v, stack_obj(v, 2), &cur.get(), &result))
    return sq_throwerror(v, "Callback failure");
  return set_value(v, h, result.get());
}

SQInteger watched_mutate(HSQUIRRELVM v)
{
  GET_HANDLE(h);
  ObservablesGraph *g = check_changeable(v, h);
  if (!g)
    return SQ_ERROR;
  SQInteger n = param_count(v, 2);
  if (n != 2)
    return sqstd_throwerrorf(v, "Callback must accept a value to mutate, but arguments count is %d", int(n));
  HSQOBJECT held = g->nodeData(h->id).value.get();
  // A number or string is handed over by value, so a callback could not change the held one; such
  // types are refused and modify is the way to replace them.
  switch (sq_type(held))
  {
    case OT_TABLE:
    case OT_ARRAY:
    case OT_USERDATA:
    case OT_CLASS:
    case OT_INSTANCE: break;
    default:
      return sqstd_throwerrorf(v, "Only containers can be mutated by callback, current value is of type '%s'",
        sq_objtypestr(sq_type(held)));
  }
  // Requested with the frozen flag off, so that the callback can write to a container stored as
  // immutable. Storing it again below applies the graph's immutability setting anew.
  SQRetainedObject cur(sq_frozencopy(held, SQFalse));
  NodeId id = h->id;
  // The callback's return value is ignored; the change is whatever it did to the container. If it
  // fails, the method stops without a new version or a trigger.
  if (!call_closure(v, stack_obj(v, 2), &cur.get(), nullptr))
    return sq_throwerror(v, "Callback failure");
  if (!g->resolve(id))
    return sq_throwerror(v, "Observable destroyed during mutate");
  // Unlike set, there is no test for sameness: the container is usually the same object with new
  // content, so each successful mutate counts as a change.
  NodeData &d = g->nodeData(id);
  ObservablesGraph::storeValue(d.value, cur.get(), g->allObservablesImmutable);
  d.version++;
  d.timeChangeReq = d.timeChanged = get_time_msec();
  g->markDependentsDirty(id);
  g->triggerRoot(id);
  return 0;
}

SQInteger watched_trigger(HSQUIRRELVM v)
{
  GET_HANDLE(h);
  if (!h || !h->graph)
    return sq_throwerror(v, "Invalid observable");
  ObservablesGraph *g = h->graph;
  if (g->resolve(h->id))
  {
    // The value stays as it is. The higher version is what makes it differ from the seenVersion
    // stored by dependents.
    g->nodeData(h->id).version++;
    NodeId id = h->id;
    g->markDependentsDirty(id);
    g->triggerRoot(id);
  }
  else
  {
    // A stale node is logged and not thrown, so the method still returns `this` for chaining.
    char buf[96];
    snprintf(buf, sizeof(buf), "trigger: stale NodeId (index=%u, gen=%u)", h->id.index, h->id.generation);
    g->logerr_graph_error(v, buf);
  }
  sq_push(v, 1);
  return 1;
}

SQInteger watched_get(HSQUIRRELVM v)
{
  GET_HANDLE(h);
  // An observable without a graph reads as null instead of raising an error. The local reference
  // holds the value until it is on the stack.
  SQRetainedObject value = h && h->graph ? h->graph->getValue(h->id) : SQRetainedObject();
  sq_pushobject(v, value.get());
  return 1;
}

SQInteger subscribe_common(HSQUIRRELVM v, bool checked)
{
  GET_HANDLE(h);
  if (!h || !h->graph)
    return sq_throwerror(v, "Invalid observable");
  SQInteger n = param_count(v, 2);
  // Counting `this`, a handler with one argument has 2. Negative counts stand for a minimum with a
  // variable argument list, so -2 passes, while the -1 of a failed query does not.
  if (n != 2 && n > -2)
    return sqstd_throwerrorf(v, "Subscriber function must accept 2 parameters (actual count is %d)", int(n));
  switch (h->graph->addScriptSubscriber(h->id, stack_obj(v, 2), checked))
  {
    case SubscribeResult::Stale: return sq_throwerror(v, "Stale observable");
    case SubscribeResult::LimitExceeded: return sq_throwerror(v, "Non-checked subscriber count is 255 max. Limit exceeded.");
    default: break;
  }
  sq_push(v, 1);
  return 1;
}
SQInteger watched_subscribe(HSQUIRRELVM v) { return subscribe_common(v, true); }
SQInteger watched_subscribe_unchecked(HSQUIRRELVM v) { return subscribe_common(v, false); }

SQInteger watched_unsubscribe(HSQUIRRELVM v)
{
  GET_HANDLE(h);
  if (!h || !h->graph)
    return sq_throwerror(v, "Invalid observable");
  if (!h->graph->resolve(h->id))
    return sq_throwerror(v, "Stale observable");
  h->graph->removeScriptSubscriber(h->id, stack_obj(v, 2));
  // Returns the handler, unlike subscribe, which returns the observable.
  sq_push(v, 2);
  return 1;
}

SQInteger watched_dbg_listeners(HSQUIRRELVM v)
{
  GET_HANDLE(h);
  if (!h || !h->graph)
    return sq_throwerror(v, "Invalid observable");
  if (!h->graph->resolve(h->id))
    return sq_throwerror(v, "Stale observable");
  NodeData &d = h->graph->nodeData(h->id);
  // Builds {watchers = [...], subscribers = [...]}. Each sq_newslot takes the key and the finished
  // array off the stack, leaving the table on top for the next pair.
  sq_newtable(v);
  sq_pushstring(v, "watchers", -1);
  sq_newarray(v, 0);
  for (INodeWatcher *w : d.watchers)
  {
    sq_pushobject(v, w->getScriptInstance());
    sq_arrayappend(v, -2);
  }
  sq_newslot(v, -3, SQFalse);
  sq_pushstring(v, "subscribers", -1);
  sq_newarray(v, 0);
  for (const SQRetainedObject &f : d.scriptSubscribers)
  {
    sq_pushobject(v, f.get());
    sq_arrayappend(v, -2);
  }
  sq_newslot(v, -3, SQFalse);
  return 1;
}

void set_immediate(WatchedHandle *h, bool on)
{
  if (!handle_live(h))
    return;
  Slot &s = h->graph->node(h->id);
  // The flag has to be changed before updateImmediate is called, since the graph works from the
  // node's state.
  s.flags = on ? (s.flags | NF_IMMEDIATE) : (s.flags & ~NF_IMMEDIATE);
  h->graph->updateImmediate(h->id);
}

SQInteger watched_set_immediate(HSQUIRRELVM v)
{
  GET_HANDLE(h);
  SQBool b = SQFalse;
  sq_tobool(v, 2, &b);
  set_immediate(h, b != SQFalse);
  return 0;
}

SQInteger watched_whitelist(HSQUIRRELVM v)
{
  GET_HANDLE(h);
  if (!handle_live(h))
    return 0;
  ObservablesGraph *g = h->graph;
  std::vector<SQRetainedObject> *list = g->findWhiteList(h->id.index);
  // The first call creates the list and thereby starts the restriction. Entries stay ordered by
  // node index: with lists for 2 and 7, one for 5 goes before 7.
  if (!list)
  {
    auto it = g->whiteLists.begin();
    while (it != g->whiteLists.end() && it->first < h->id.index)
      ++it;
    list = &g->whiteLists.insert(it, {h->id.index, {}})->second;
  }
  list->emplace_back(stack_obj(v, 2));
  return 0;
}

SQInteger throw_null(HSQUIRRELVM v)
{
  // In Squirrel, a null thrown from _get or _set tells the VM that the key does not exist, so the
  // script sees the usual missing-index error.
  sq_pushnull(v);
  return sq_throwobject(v);
}

SQInteger watched_getprop(HSQUIRRELVM v)
{
  GET_HANDLE(h);
  const SQChar *key = nullptr;
  if (failed(sq_getstring(v, 2, &key)))
    return throw_null(v);
  // A dead observable still answers for its known properties, with false or 0, so reading them
  // does not raise an error.
  bool live = handle_live(h);
  std::string k = key;
  if (k == "immediate")
    sq_pushbool(v, live && (h->graph->node(h->id).flags & NF_IMMEDIATE));
  else if (k == "timeChangeReq")
    sq_pushinteger(v, live ? h->graph->nodeData(h->id).timeChangeReq : 0);
  else if (k == "timeChanged")
    sq_pushinteger(v, live ? h->graph->nodeData(h->id).timeChanged : 0);
  else if (k == "used" && dynamic_cast<ComputedHandle *>(h))
    sq_pushbool(v, live && (h->graph->node(h->id).flags & NF_USED));
  else
    return throw_null(v);
  return 1;
}

SQInteger watched_setprop(HSQUIRRELVM v)
{
  GET_HANDLE(h);
  const SQChar *key = nullptr;
  if (failed(sq_getstring(v, 2, &key)) || std::string(key) != "immediate")
    return throw_null(v);
  // Closes the property route to the mode, just as the class's own setImmediate closes the method
  // route.
  if (dynamic_cast<NativeWatched *>(h))
    return sq_throwerror(v, "Switching native watched immediate mode is not allowed");
  SQBool b = SQFalse;
  sq_tobool(v, 3, &b);
  set_immediate(h, b != SQFalse);
  return 0;
}

SQInteger format_handle_tostring(HSQUIRRELVM v, const char *label)
{
  GET_HANDLE(h);
  char buf[512];
  if (!handle_live(h))
    snprintf(buf, sizeof(buf), "%s (stale)", label);
  else
  {
    NodeData &d = h->graph->nodeData(h->id);
    // An unnamed function prints as nothing, while a node without any creation information prints
    // "<unknown>".
    const char *fn = d.initInfo ? (d.initInfo->hasFuncName ? d.initInfo->funcName.c_str() : "") : "<unknown>";
    int n = snprintf(buf, sizeof(buf), "%s (0x%p) %s | %d watchers, %d subscribers", label, (void *)h, fn, int(d.watchers.size()),
      int(d.scriptSubscribers.size()));
    if (h->graph->node(h->id).flags & NF_COMPUTED)
      n += snprintf(buf + n, sizeof(buf) - n, ", %d sources", int(d.sources.size()));
    std::string value;
    // Holds its own reference, since turning a value into text may run script that replaces the
    // node's value.
    SQRetainedObject val = d.value;
    if (value_to_string(v, val.get(), value))
      snprintf(buf + n, sizeof(buf) - n, ", value = %s", value.c_str());
  }
  sq_pushstring(v, buf, -1);
  return 1;
}
SQInteger watched_tostring(HSQUIRRELVM v) { return format_handle_tostring(v, "Observable"); }
SQInteger computed_tostring(HSQUIRRELVM v) { return format_handle_tostring(v, "ComputedValue"); }
SQInteger native_watched_tostring(HSQUIRRELVM v)
{
  char buf[256];
  // Uses the address of the script instance and not the handle, so it also works when no native
  // handle is attached.
  snprintf(buf, sizeof(buf), "%s (%p)", "NativeWatched", sq_rawaddress(stack_obj(v, 1)));
  sq_pushstring(v, buf, -1);
  return 1;
}

SQInteger trace_noop(HSQUIRRELVM) { return 0; }

SQInteger computed_get_sources(HSQUIRRELVM v)
{
  SQUserPointer p = nullptr;
  // Checked against the Computed tag, so calling this on a plain Watched fails with a type error.
  if (failed(sq_getinstanceup(v, 1, &p, (SQUserPointer)&computed_tag)))
    return SQ_ERROR;
  WatchedHandle *h = static_cast<WatchedHandle *>(p);
  if (!h || !h->graph)
    return sq_throwerror(v, "Invalid computed");
  if (!h->graph->resolve(h->id))
    return sq_throwerror(v, "Stale computed");
  ObservablesGraph *g = h->graph;
  // Works on a copy of the list, so the loop does not depend on node storage while it calls into
  // the VM. Sources that have since been released are left out of the table.
  std::vector<SourceRef> sources = g->nodeData(h->id).sources;
  sq_newtable(v);
  for (const SourceRef &src : sources)
    if (g->resolve(src.id))
    {
      sq_pushstring(v, src.name.c_str(), -1);
      sq_pushobject(v, g->nodeData(src.id).value.get());
      sq_rawset(v, -3);
    }
  return 1;
}

#define THROWER(fn, text) \
  SQInteger fn(HSQUIRRELVM v) { return sq_throwerror(v, text); }
THROWER(computed_cant_modify, "Can't modify computed observable")
THROWER(computed_cant_trigger, "Triggering computed observable is not allowed")
THROWER(native_cant_modify, "Can't modify native watched")
THROWER(native_cant_trigger, "Triggering native watched is not allowed")
THROWER(native_cant_switch, "Switching native watched immediate mode is not allowed")

template <const char *Name>
SQInteger refuse_clone(HSQUIRRELVM v)
{
  return sqstd_throwerrorf(v, "Cloning of %s is not allowed", Name);
}
template <const char *Name>
SQInteger class_typeof(HSQUIRRELVM v)
{
  sq_pushstring(v, Name, -1);
  return 1;
}
// Named arrays and not literals, because a string literal cannot be a template argument. Each name
// thus gets its own refuse_clone and class_typeof, with nothing to look up at run time.
const char watched_name[] = "ScriptValueObservable", computed_name[] = "ComputedValue", native_name[] = "NativeWatched";

// Expects the class or table on top of the stack and leaves it there. A count of 0 skips the
// argument check, a positive one is exact with `this` included, and a negative one is a minimum:
// -2 asks for `this` and at least one argument.
void add_plain(HSQUIRRELVM v, const char *name, SQFUNCTION f, SQInteger nparams = 0)
{
  sq_pushstring(v, name, -1);
  sq_newclosure(v, f, 0);
  if (nparams)
    sq_setparamscheck(v, nparams, nullptr);
  sq_setnativeclosurename(v, -1, name);
  sq_newslot(v, -3, SQFalse);
}

void add_decl(HSQUIRRELVM v, SQFUNCTION f, const char *decl)
{
  // Restoring the top keeps the class or table in place for the next call, whatever the
  // declaration call leaves behind.
  SQInteger top = sq_gettop(v);
  sq_new_closure_slot_from_decl_string(v, f, 0, decl, nullptr);
  sq_settop(v, top);
}

ObservablesGraph *graph_of(HSQUIRRELVM v) { return ObservablesGraph::get_from_vm(v); }

#define GRAPH(g)                       \
  ObservablesGraph *g = graph_of(v); \
  if (!g)                            \
    return sq_throwerror(v, "Internal error, no graph");

SQBool get_bool(HSQUIRRELVM v)
{
  SQBool b = SQFalse;
  sq_getbool(v, 2, &b);
  return b;
}
int get_int(HSQUIRRELVM v)
{
  SQInteger i = 0;
  sq_getinteger(v, 2, &i);
  return int(i);
}

SQInteger set_subscriber_validation(HSQUIRRELVM v) { GRAPH(g); g->subscriberValidation = get_bool(v); return 0; }
SQInteger make_all_immutable(HSQUIRRELVM v) { GRAPH(g); g->allObservablesImmutable = get_bool(v); return 0; }
SQInteger set_slow_update(HSQUIRRELVM v) { GRAPH(g); g->slowUpdateThresholdUsec = get_int(v); return 0; }
SQInteger get_slow_update(HSQUIRRELVM v) { GRAPH(g); sq_pushinteger(v, g->slowUpdateThresholdUsec); return 1; }
SQInteger set_slow_subscriber(HSQUIRRELVM v) { GRAPH(g); g->slowSubscriberThresholdUsec = get_int(v); return 0; }
SQInteger get_slow_subscriber(HSQUIRRELVM v) { GRAPH(g); sq_pushinteger(v, g->slowSubscriberThresholdUsec); return 1; }
SQInteger subscriber_may_take(HSQUIRRELVM v)
{
  GRAPH(g);
  // -1 stands for no subscriber running; a call at such a time is reported.
  if (g->curSubscriberAllowedUsec == -1)
    logerr("[FRP] `this_subscriber_call_may_take_up_to_usec()` called outside of any subscriber");
  g->curSubscriberAllowedUsec = get_int(v);
  return 0;
}
SQInteger recalc_all(HSQUIRRELVM v) { GRAPH(g); g->recalcAllComputedValues(); return 0; }
SQInteger update_deferred(HSQUIRRELVM v) { GRAPH(g); g->updateDeferred(); return 0; }
SQInteger register_stub_class(HSQUIRRELVM v)
{
  GRAPH(g);
  HSQOBJECT cls = stack_obj(v, 2);
  // Registering a class again changes nothing. SourceSearch goes through this list for instances
  // that are not graph observables.
  for (const SQRetainedObject &c : g->stubObservableClasses)
    if (sq_issame(c.get(), cls))
      return 0;
  g->stubObservableClasses.emplace_back(cls);
  return 0;
}

SQInteger gather_graph_stats(HSQUIRRELVM v)
{
  GRAPH(g);
  int watchedTotal = 0, watchedUnused = 0, watchedUnsubscribed = 0, computedTotal = 0, computedUnused = 0,
      computedUnsubscribed = 0, totalSubscribers = 0, totalWatchers = 0;
  for (size_t i = 0; i < g->slots.size(); i++)
  {
    const Slot &s = g->slots[i];
    // Released slots remain in the array for reuse, so they have to be skipped; slotsAllocated
    // still includes them.
    if (!(s.flags & NF_ALIVE))
      continue;
    const NodeData &d = g->slotsData[i];
    bool subs = !d.scriptSubscribers.empty();
    totalSubscribers += int(d.scriptSubscribers.size());
    totalWatchers += int(d.watchers.size());
    if (s.flags & NF_COMPUTED)
    {
      computedTotal++;
      computedUnused += !(s.flags & NF_USED);
      computedUnsubscribed += !subs;
    }
    else
    {
      watchedTotal++;
      // For a plain observable, unused means no subscriber and no watcher; computed nodes that
      // read it are not considered. Computed nodes go by the graph's NF_USED flag instead.
      watchedUnused += !subs && d.watchers.empty();
      watchedUnsubscribed += !subs;
    }
  }
  const std::pair<const char *, int> stats[] = {{"watchedTotal", watchedTotal}, {"watchedUnused", watchedUnused},
    {"watchedUnsubscribed", watchedUnsubscribed}, {"computedTotal", computedTotal}, {"computedUnused", computedUnused},
    {"computedUnsubscribed", computedUnsubscribed}, {"totalSubscribers", totalSubscribers}, {"totalWatchers", totalWatchers},
    {"slotsAllocated", int(g->slots.size())}, {"slotsFree", int(g->freeSlots.size())}, {"computedRecalcs", g->computedRecalcs},
    {"deferredQueueSize", int(g->deferredTriggers.size())}, {"usecUsedComputed", g->usecUsedComputed},
    {"usecUnusedComputed", g->usecUnusedComputed}, {"usecSubscribers", g->usecSubscribers}, {"usecTrigger", g->usecTrigger},
    {"usecUpdateDeferred", g->usecUpdateDeferred}};
  sq_newtable(v);
  for (const auto &s : stats)
  {
    sq_pushstring(v, s.first, -1);
    sq_pushinteger(v, s.second);
    sq_newslot(v, -3, SQFalse);
  }
  return 1;
}

void new_class(HSQUIRRELVM v, const HSQOBJECT *base, const int *tag)
{
  // sq_newclass takes the base from the top of the stack, so it is pushed first. The new class is
  // left on top for the add_ calls that follow.
  if (base)
    sq_pushobject(v, *base);
  sq_newclass(v, base ? SQTrue : SQFalse);
  sq_settypetag(v, -1, (SQUserPointer)tag);
}
} // namespace

void bind_frp_classes(SqModules *module_mgr)
{
  HSQUIRRELVM v = module_mgr->getVM();
  SQInteger top = sq_gettop(v);

  new_class(v, nullptr, &watched_tag);
  add_plain(v, "constructor", watched_ctor);
  add_decl(v, watched_subscribe, "instance.subscribe(handler: function): instance");
  add_decl(v, watched_subscribe_unchecked, "instance.subscribe_with_nasty_disregard_of_frp_update(handler: function): instance");
  add_decl(v, watched_unsubscribe, "instance.unsubscribe(handler: function): any");
  add_decl(v, watched_dbg_listeners, "instance.dbgGetListeners(): table");
  add_plain(v, "setImmediate", watched_set_immediate, 2);
  add_plain(v, "get", watched_get, 1);
  add_decl(v, watched_trigger, "instance.trigger(): instance");
  add_plain(v, "trace", trace_noop, 1);
  add_plain(v, "whiteListMutatorClosure", watched_whitelist, 2);
  add_decl(v, watched_set, "instance.set(value: any): null");
  add_decl(v, watched_modify, "instance.modify(fn: function): null");
  add_decl(v, watched_mutate, "instance.mutate(fn: function): null");
  add_plain(v, "_get", watched_getprop, 2);
  add_plain(v, "_set", watched_setprop, 3);
  add_plain(v, "_tostring", watched_tostring, 1);
  add_plain(v, "_cloned", refuse_clone<watched_name>);
  add_plain(v, "_typeof", class_typeof<watched_name>);
  // Takes a reference while the class is on the stack; it is needed as the base of the next two
  // classes and for the export table after the stack has been cut back.
  SQRetainedObject watchedClass(stack_obj(v, -1));

  new_class(v, &watchedClass.get(), &computed_tag);
  add_plain(v, "constructor", computed_ctor, -2);
  // The refusals replace the inherited methods of the same name. Reading and subscribing still
  // come from the Watched class.
  add_plain(v, "mutate", computed_cant_modify);
  add_plain(v, "set", computed_cant_modify);
  add_plain(v, "modify", computed_cant_modify);
  add_plain(v, "trigger", computed_cant_trigger);
  add_decl(v, computed_get_sources, "instance.getSources(): table");
  add_plain(v, "_tostring", computed_tostring, 1);
  add_plain(v, "_cloned", refuse_clone<computed_name>);
  add_plain(v, "_typeof", class_typeof<computed_name>);
  SQRetainedObject computedClass(stack_obj(v, -1));

  new_class(v, &watchedClass.get(), &native_watched_tag);
  add_plain(v, "constructor", native_watched_ctor);
  add_plain(v, "mutate", native_cant_modify);
  add_plain(v, "set", native_cant_modify);
  add_plain(v, "modify", native_cant_modify);
  add_plain(v, "trigger", native_cant_trigger);
  add_plain(v, "setImmediate", native_cant_switch);
  add_plain(v, "_tostring", native_watched_tostring, 1);
  add_plain(v, "_cloned", refuse_clone<native_name>);
  add_plain(v, "_typeof", class_typeof<native_name>);
  sq_settop(v, top);

  sq_newtable(v);
  sq_pushstring(v, "Watched", -1);
  sq_pushobject(v, watchedClass.get());
  sq_newslot(v, -3, SQFalse);
  sq_pushstring(v, "Computed", -1);
  sq_pushobject(v, computedClass.get());
  sq_newslot(v, -3, SQFalse);
  add_decl(v, set_subscriber_validation, "set_subscriber_validation(val: bool): null");
  add_decl(v, make_all_immutable, "make_all_observables_immutable(val: bool): null");
  add_decl(v, set_slow_update, "set_slow_update_threshold_usec(val: int): null");
  add_decl(v, get_slow_update, "get_slow_update_threshold_usec(): int");
  add_decl(v, set_slow_subscriber, "set_slow_subscriber_threshold_usec(val: int): null");
  add_decl(v, get_slow_subscriber, "get_slow_subscriber_threshold_usec(): int");
  add_decl(v, subscriber_may_take, "this_subscriber_call_may_take_up_to_usec(val: int): null");
  add_decl(v, recalc_all, "recalc_all_computed_values(): null");
  add_decl(v, gather_graph_stats, "gather_graph_stats(): table");
  add_decl(v, update_deferred, "update_deferred(): null");
  add_decl(v, register_stub_class, "register_stub_observable_class(cls: class): null");
  // Exported so that a function taking the previous value can recognise its first run by comparing
  // the argument with it.
  sq_pushstring(v, "FRP_INITIAL", -1);
  sq_pushuserpointer(v, FRP_INITIAL_PTR);
  sq_newslot(v, -3, SQFalse);
  // References the table before the stack is restored, which would otherwise drop the last hold on
  // it.
  SQRetainedObject exports(stack_obj(v, -1));
  sq_settop(v, top);
  module_mgr->addNativeModule("frp", exports.get());
}
} // namespace sqfrp
