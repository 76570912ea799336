// The graph's structure: registration in the VM, slots, node creation and
// release, flag propagation, shutdown and diagnostics.
#include <velorn/sqfrp.h>

#include "frp_vmcalls.h"

#include <sqstdaux.h>
#include <util/kvl_fatal.h>
#include <util/kvl_log.h>
#include <util/kvl_timeBase.h>

#include <assert.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <new>

namespace sqfrp
{
namespace
{
// Keeps the nodes of a reactive graph in two parallel arrays, one for flags and generations and
// one for values and links, and ties the graph to its VM through the registry. A node is named by
// index and generation, so an id kept after the node's release stops resolving. Release detaches a
// node from its sources and then recomputes the used and immediate flags upstream. Script
// references are gathered in pendingRelease and dropped late, because finalizers may re-enter the
// graph.
const uint32_t registry_tag = 0;

std::mutex graphs_mutex;
std::vector<ObservablesGraph *> all_graphs;

template <class T>
void remove_first(std::vector<T> &list, const T &item)
{
  auto it = std::find(list.begin(), list.end(), item);
  if (it != list.end())
    list.erase(it);
}
} // namespace

ObservablesGraph::ObservablesGraph(HSQUIRRELVM vm_, const char *name_) : vm(vm_)
{
  if (name_ && *name_)
    name = strdup(name_);
  slowestSubscribersAllTime.resize(SLOWEST_LIST_SIZE);
  if (get_from_vm(vm))
  {
    fatal_error("Only one FRP graph per VM is allowed", nullptr, 0);
    return;
  }
  SQInteger top = sq_gettop(vm);
  sq_pushregistrytable(vm);
  // The key is the address of registry_tag, not its value, so it cannot clash with keys other
  // native code makes from its own addresses.
  sq_pushuserpointer(vm, (SQUserPointer)&registry_tag);
  sq_pushuserpointer(vm, this);
  sq_rawset(vm, -3);
  sq_settop(vm, top);
  std::lock_guard<std::mutex> lock(graphs_mutex);
  all_graphs.push_back(this);
}

// With the VM still alive, the registry entry is removed and the members release their script
// references. After shutdown(true) has set closing, the registry is left alone and the node values
// are abandoned.
ObservablesGraph::~ObservablesGraph()
{
  if (!closing && vm)
  {
    SQInteger top = sq_gettop(vm);
    sq_pushregistrytable(vm);
    sq_pushuserpointer(vm, (SQUserPointer)&registry_tag);
    sq_rawdeleteslot(vm, -2, SQFalse);
    sq_settop(vm, top);
  }
  {
    std::lock_guard<std::mutex> lock(graphs_mutex);
    auto it = std::find(all_graphs.begin(), all_graphs.end(), this);
    if (it != all_graphs.end())
    {
      *it = all_graphs.back();
      all_graphs.pop_back();
    }
  }
  for (NodeData &d : slotsData)
    delete d.initInfo;
  if (closing)
  {
    // The VM is gone: its values must not be touched any more, so the
    // holders are made anew over the old ones instead of releasing them.
    for (NodeData &d : slotsData)
      for (SQRetainedObject *o : {&d.value, &d.computeClosure})
        new (o) SQRetainedObject();
  }
  free(name);
}

ObservablesGraph *ObservablesGraph::get_from_vm(HSQUIRRELVM vm)
{
  if (!vm)
    return nullptr;
  SQInteger top = sq_gettop(vm);
  sq_pushregistrytable(vm);
  sq_pushuserpointer(vm, (SQUserPointer)&registry_tag);
  SQUserPointer p = nullptr;
  if (succeeded(sq_rawget(vm, -2)))
    sq_getuserpointer(vm, -1, &p);
  sq_settop(vm, top);
  return static_cast<ObservablesGraph *>(p);
}

// The id must be live. The reference points into a vector that allocSlot may grow, so it must not
// be kept across node creation or script calls.
Slot &ObservablesGraph::node(NodeId id)
{
  assert(resolve(id) && "s.alive && s.generation == id.generation");
  return slots[id.index];
}

NodeData &ObservablesGraph::nodeData(NodeId id)
{
  assert(resolve(id) && "resolve(id)");
  return slotsData[id.index];
}

void ObservablesGraph::storeValue(SQRetainedObject &dest, const HSQOBJECT &value, bool immutable)
{
  dest = SQRetainedObject(immutable ? sq_frozencopy(value, SQTrue) : value);
}

// Reuses the most recently freed slot before growing the arrays, which must stay equal in length
// because one index serves both. The generation carries over from the last use: freeing index 3 at
// generation 5 raises it to 6, so the next node there is {3, 6} and the old {3, 5} no longer
// resolves.
NodeId ObservablesGraph::allocSlot()
{
  uint32_t index;
  if (!freeSlots.empty())
  {
    index = freeSlots.back();
    freeSlots.pop_back();
  }
  else
  {
    index = uint32_t(slots.size());
    slots.emplace_back();
    slotsData.emplace_back();
    assert(slots.size() == slotsData.size());
  }
  Slot &s = slots[index];
  s.flags = NF_ALIVE;
  s.flags2 = 0;
  slotsData[index] = NodeData();
  return NodeId{index, s.generation};
}

// The binary search needs whiteLists sorted by slot index. Null means the slot has no list; a
// returned pointer holds only until whiteLists changes.
std::vector<SQRetainedObject> *ObservablesGraph::findWhiteList(uint32_t index)
{
  auto it = std::lower_bound(whiteLists.begin(), whiteLists.end(), index,
    [](const std::pair<uint32_t, std::vector<SQRetainedObject>> &e, uint32_t i) { return e.first < i; });
  return it != whiteLists.end() && it->first == index ? &it->second : nullptr;
}

void ObservablesGraph::removeWhiteList(uint32_t index, std::vector<SQRetainedObject> &to)
{
  auto it = std::lower_bound(whiteLists.begin(), whiteLists.end(), index,
    [](const std::pair<uint32_t, std::vector<SQRetainedObject>> &e, uint32_t i) { return e.first < i; });
  if (it == whiteLists.end() || it->first != index)
    return;
  for (SQRetainedObject &c : it->second)
    to.push_back(std::move(c));
  whiteLists.erase(it);
}

// Ends the node without running script code: references move to pendingRelease, and the caller
// must call dropPendingReleases once the graph is consistent. Links held by other nodes are not
// touched; the raised generation makes them stale.
void ObservablesGraph::freeSlot(NodeId id)
{
  assert(id.index < slots.size());
  Slot &s = slots[id.index];
  assert((s.flags & NF_ALIVE) && s.generation == id.generation);
  s.flags &= ~NF_ALIVE;
  s.generation++;
  deferredTriggers.erase(id);
  NodeData &d = slotsData[id.index];
  pendingRelease.push_back(std::move(d.value));
  pendingRelease.push_back(std::move(d.computeClosure));
  d.sources.clear();
  d.dependents.clear();
  d.watchers.clear();
  for (SQRetainedObject &f : d.scriptSubscribers)
    pendingRelease.push_back(std::move(f));
  d.scriptSubscribers.clear();
  d.uncheckedSubscriberCount = 0;
  delete d.initInfo;
  d.initInfo = nullptr;
  removeWhiteList(id.index, pendingRelease);
  freeSlots.push_back(id.index);
}

void ObservablesGraph::dropPendingReleases()
{
  // Releasing may run finalizers that change the graph again, so each
  // value leaves the list before its reference goes.
  while (!pendingRelease.empty())
  {
    SQRetainedObject last = std::move(pendingRelease.back());
    pendingRelease.pop_back();
  }
}

void ObservablesGraph::captureInitInfoFromStack(InitInfo &info)
{
  if (!vm)
  {
    info.funcName = info.source = "<no VM>";
    info.hasFuncName = true;
    return;
  }
  SQStackInfos si;
  for (SQInteger level = 1; level <= 3; level++)
    if (succeeded(sq_stackinfos(vm, level, &si)) && si.line >= 0)
    {
      info.hasFuncName = si.funcname && *si.funcname;
      info.funcName = si.funcname ? si.funcname : "";
      info.source = si.source ? si.source : "";
      info.line = int(si.line);
      return;
    }
  info.funcName = info.source = "<no stack>";
  info.hasFuncName = true;
}

void ObservablesGraph::checkGraphChange()
{
  if (recalcNestDepth < 1)
    return;
  char buf[512];
  if (!curRecalcNode.isNull())
    snprintf(buf, sizeof(buf), "FRP graph %p changed during recalc of %s\nMove side-effects to subscriber", (void *)this,
      fillInfo(curRecalcNode).c_str());
  else
    snprintf(buf, sizeof(buf), "FRP graph %p changed during graph computation\nMove side-effects to subscriber", (void *)this);
  logerr_graph_error(vm, buf);
}

NodeId ObservablesGraph::createWatchedNode(const HSQOBJECT &value)
{
  NodeId id = allocSlot();
  NodeData &d = slotsData[id.index];
  storeValue(d.value, value, allObservablesImmutable);
  d.initInfo = new InitInfo;
  captureInitInfoFromStack(*d.initInfo);
  d.timeChangeReq = d.timeChanged = get_time_msec();
  checkGraphChange();
  return id;
}

// Records the closure and its sources, but neither calls the closure nor adds the new id to the
// sources' dependents. Without those entries markDependentsDirty cannot reach the node.
NodeId ObservablesGraph::createComputedNode(const HSQOBJECT &func, std::vector<SourceRef> &&sources, bool takes_prev_value)
{
  NodeId id = allocSlot();
  slots[id.index].flags |= NF_COMPUTED;
  if (takes_prev_value)
    slots[id.index].flags2 |= NF2_TAKES_PREV_VALUE;
  NodeData &d = slotsData[id.index];
  d.computeClosure = SQRetainedObject(func);
  d.sources = std::move(sources);
  d.initInfo = new InitInfo;
  SQFunctionInfo fi;
  if (succeeded(sq_ext_getfuncinfo(&func, &fi)) && fi.line >= 0)
  {
    d.initInfo->hasFuncName = fi.name && *fi.name;
    d.initInfo->funcName = fi.name ? fi.name : "";
    d.initInfo->source = fi.source ? fi.source : "";
    d.initInfo->line = int(fi.line);
  }
  else
    captureInitInfoFromStack(*d.initInfo);
  d.timeChangeReq = d.timeChanged = get_time_msec();
  checkGraphChange();
  return id;
}

// A stale id is ignored. Watchers are told first, while the id still resolves; they may release
// the node themselves, hence the second resolve. Script references go last, when the links and
// flags are settled.
void ObservablesGraph::releaseNode(NodeId id)
{
  if (!resolve(id))
    return;
  slots[id.index].flags2 |= NF2_ITERATING_WATCHERS;
  for (INodeWatcher *w : std::vector<INodeWatcher *>(slotsData[id.index].watchers))
    w->onNodeReleased(id);
  if (!resolve(id))
    return;
  slots[id.index].flags2 &= ~NF2_ITERATING_WATCHERS;
  if (curSubscriberNode == id)
    curSubscriberNode = NodeId();
  uint8_t flags = slots[id.index].flags;
  if (flags & NF_COMPUTED)
  {
    // Copied because freeSlot clears the list, and the flag updates below need it afterwards.
    std::vector<SourceRef> sources = slotsData[id.index].sources;
    for (const SourceRef &src : sources)
      if (resolve(src.id))
        remove_first(slotsData[src.id.index].dependents, id);
    freeSlot(id);
    for (const SourceRef &src : sources)
    {
      // The saved flags tell whether this node could have kept its sources immediate or used; if
      // not, nothing upstream can change.
      if (flags & NF_EFFECTIVE_IMMEDIATE)
        updateImmediate(src.id);
      if (flags & NF_USED)
        updateUsed(src.id);
    }
  }
  else
    freeSlot(id);
  checkGraphChange();
  dropPendingReleases();
}

// Walks up the sources with an explicit stack, so long chains do not use up the call stack. The
// step returns true to continue into the node's own sources. A node reached by two paths can be
// visited twice, so a step must return false when it has nothing left to change.
template <class Step>
void ObservablesGraph::walkSources(NodeId id, Step step)
{
  std::vector<NodeId> pending{id};
  while (!pending.empty())
  {
    NodeId cur = pending.back();
    pending.pop_back();
    if (resolve(cur) && step(cur))
      for (const SourceRef &src : slotsData[cur.index].sources)
        pending.push_back(src.id);
  }
}

// The walk stops at a node already marked, which relies on the Computeds above it being marked
// too.
void ObservablesGraph::markUsed(NodeId id)
{
  walkSources(id, [this](NodeId cur) {
    Slot &s = slots[cur.index];
    if (!(s.flags & NF_COMPUTED) || (s.flags & NF_USED))
      return false;
    s.flags |= NF_USED;
    return true;
  });
}

// Recomputes NF_USED from subscribers, watchers and used dependents, and carries a change
// upstream. Say C reads B and B reads a watched A: when C loses its last subscriber, C is cleared,
// then B finds no used dependent and is cleared, and A ends the walk because it is not computed.
void ObservablesGraph::updateUsed(NodeId id)
{
  walkSources(id, [this](NodeId cur) {
    Slot &s = slots[cur.index];
    if (!(s.flags & NF_COMPUTED))
      return false;
    const NodeData &d = slotsData[cur.index];
    bool used = !d.scriptSubscribers.empty() || !d.watchers.empty();
    for (size_t i = 0; !used && i < d.dependents.size(); i++)
      used = resolve(d.dependents[i]) && (slots[d.dependents[i].index].flags & NF_USED);
    if (used == bool(s.flags & NF_USED))
      return false;
    if (used)
    {
      markUsed(cur);
      return false;
    }
    // Cleared before the walk reaches the sources, since they read this flag to decide their own.
    s.flags &= ~NF_USED;
    return true;
  });
}

// Works like updateUsed, except that watched nodes carry this flag too. A node is effectively
// immediate when it has NF_IMMEDIATE itself or a live dependent is effectively immediate.
void ObservablesGraph::updateImmediate(NodeId id)
{
  walkSources(id, [this](NodeId cur) {
    Slot &s = slots[cur.index];
    const NodeData &d = slotsData[cur.index];
    bool imm = (s.flags & NF_IMMEDIATE) != 0;
    for (size_t i = 0; !imm && i < d.dependents.size(); i++)
      imm = resolve(d.dependents[i]) && (slots[d.dependents[i].index].flags & NF_EFFECTIVE_IMMEDIATE);
    if (imm == bool(s.flags & NF_EFFECTIVE_IMMEDIATE))
      return false;
    if (imm)
    {
      markImmediate(cur);
      return false;
    }
    s.flags &= ~NF_EFFECTIVE_IMMEDIATE;
    return (s.flags & NF_COMPUTED) != 0;
  });
}

void ObservablesGraph::markImmediate(NodeId id)
{
  walkSources(id, [this](NodeId cur) {
    Slot &s = slots[cur.index];
    if (s.flags & NF_EFFECTIVE_IMMEDIATE)
      return false;
    s.flags |= NF_EFFECTIVE_IMMEDIATE;
    return (s.flags & NF_COMPUTED) != 0;
  });
}

// When the VM is closing, each live node is freed. Otherwise only Computeds are freed, and watched
// nodes keep their values but lose their subscribers, watchers and dependents.
void ObservablesGraph::shutdown(bool is_closing_vm)
{
  int64_t t0 = ref_time_ticks();
  // An empty graph has nothing to report: hosts that bind the module for
  // every script keep their logs quiet when no script used it.
  bool report = nodeCount() > 0;
  if (report)
    logdbg("[FRP] '%s' graph shutdown (is_closing_vm = %d): %d nodes total", name ? name : "", is_closing_vm ? 1 : 0,
    nodeCount());
  if (is_closing_vm)
    closing = true;
  stubObservableClasses.clear();
  std::vector<SQRetainedObject> subscribers;
  for (uint32_t i = 0; i < slots.size(); i++)
  {
    if (!(slots[i].flags & NF_ALIVE))
      continue;
    NodeData &d = slotsData[i];
    // Subscribers are released after the loop, because a finalizer may create nodes and so move
    // the arrays being walked.
    for (SQRetainedObject &f : d.scriptSubscribers)
      subscribers.push_back(std::move(f));
    d.scriptSubscribers.clear();
    d.uncheckedSubscriberCount = 0;
    removeWhiteList(i, pendingRelease);
    if (is_closing_vm)
    {
      pendingRelease.push_back(std::move(d.computeClosure));
      pendingRelease.push_back(std::move(d.value));
    }
  }
  subscribers.clear();
  for (uint32_t i = 0; i < slots.size(); i++)
  {
    Slot &s = slots[i];
    if (!(s.flags & NF_ALIVE))
      continue;
    if (is_closing_vm || (s.flags & NF_COMPUTED))
      freeSlot(NodeId{i, s.generation});
    else
    {
      slotsData[i].dependents.clear();
      slotsData[i].watchers.clear();
      // With the dependents gone, immediacy can come only from the node's own NF_IMMEDIATE.
      s.flags &= ~(NF_USED | NF_EFFECTIVE_IMMEDIATE);
      if (s.flags & NF_IMMEDIATE)
        s.flags |= NF_EFFECTIVE_IMMEDIATE;
    }
  }
  deferredTriggers.clear();
  pendingSubscriberCalls.clear();
  dropPendingReleases();
  if (vm)
    sq_collectgarbage(vm);
  if (report)
    logdbg("[FRP] '%s' shutdown(closing=%d) finished in %d ms, %d nodes remaining", name ? name : "", is_closing_vm ? 1 : 0,
    int(get_time_usec_since(t0) / 1000), nodeCount());
}

// Reads the stored value without pulling, so a dirty Computed is shown with its old value.
std::string ObservablesGraph::fillInfo(NodeId id)
{
  if (!resolve(id))
    return "<stale node>";
  const InitInfo *info = slotsData[id.index].initInfo;
  if (!info)
    return "<no init info>";
  std::string text = info->funcName + ", " + info->source + ":" + std::to_string(info->line);
  std::string value;
  SQRetainedObject v = slotsData[id.index].value;
  if (vm && value_to_string(vm, v.get(), value))
    text += ", value = " + value;
  return text;
}

// Returns false in both cases, so callers can report and fail in one statement.
bool ObservablesGraph::logerr_graph_error(HSQUIRRELVM v, const char *message)
{
  const SQChar *stack = nullptr;
  if (v && succeeded(sqstd_formatcallstackstring(v)) && succeeded(sq_getstring(v, -1, &stack)))
  {
    // The text belongs to the string on the VM stack, so it is logged before the pop.
    logerr("[frp:error] %s\n%s", message, stack);
    sq_poptop(v);
  }
  else
    logerr("[frp:error] %s (no stack)", message);
  return false;
}
} // namespace sqfrp
