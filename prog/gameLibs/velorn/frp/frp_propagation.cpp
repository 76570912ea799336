// Change propagation: dirty marking, triggers, pulls and recalculation,
// reads, the per-turn deferred update and the full recalculation.
#include <velorn/sqfrp.h>

#include "frp_vmcalls.h"

#include <util/kvl_log.h>
#include <util/kvl_profilerScope.h>
#include <util/kvl_timeBase.h>

#include <assert.h>

#include <algorithm>

namespace sqfrp
{
namespace
{
// Carries changes through the graph in two stages: dependents are marked as possibly dirty, then
// pulled, which recalculates a node only if it is known dirty or a source's version differs from
// the one last seen. Immediate roots are pulled and announced within triggerRoot; other roots wait
// in deferredTriggers for updateDeferred, which handles used dirty nodes in one pass. Watchers are
// told before script subscribers. Recalculations and notifications may change the graph, so ids
// are resolved again after them.
int elapsed_usec(int64_t t0) { return int(get_time_usec_since(t0)); }

bool values_equal(const HSQOBJECT &a, const HSQOBJECT &b)
{
  if (sq_issame(a, b))
    return true;
  return sq_equal_deep(&a, &b, 1) != SQFalse;
}
} // namespace

// Marks what lies downstream, not the node itself. A node already marked is skipped along with its
// dependents, on the assumption that they were marked with it. If B and C read A and D reads both,
// D is marked once.
void ObservablesGraph::markDependentsDirty(NodeId id)
{
  if (!resolve(id))
    return;
  std::vector<NodeId> stack(slotsData[id.index].dependents);
  while (!stack.empty())
  {
    NodeId dep = stack.back();
    stack.pop_back();
    if (!resolve(dep) || (slots[dep.index].flags & (NF_MAYBE_DIRTY | NF_DIRTY)))
      continue;
    slots[dep.index].flags |= NF_MAYBE_DIRTY;
    const std::vector<NodeId> &next = slotsData[dep.index].dependents;
    stack.insert(stack.end(), next.begin(), next.end());
  }
}

// Shared exit of triggerRoot, updateDeferred and recalcAllComputedValues. The count of nested
// subscriber calls restarts only when the outermost of them ends.
void ObservablesGraph::onExitTriggerRoot()
{
  triggerNestDepth--;
  if (triggerNestDepth < 0)
  {
    logerr("assertion failed: triggerNestDepth = %d", triggerNestDepth);
    triggerNestDepth = 0;
    nestedSubscriberCalls = 0;
  }
  else if (triggerNestDepth == 0)
    nestedSubscriberCalls = 0;
}

// Dependents must be marked dirty beforehand, since the pull loop skips clean nodes. A root that
// is not immediate is queued, and its subscribers are called from updateDeferred. The result is
// false for a stale id, a root already being triggered, or a failed notification.
bool ObservablesGraph::triggerRoot(NodeId id)
{
  char buf[160];
  if (!resolve(id))
  {
    snprintf(buf, sizeof(buf), "triggerRoot: stale NodeId (index=%u, gen=%u)", id.index, id.generation);
    return logerr_graph_error(vm, buf);
  }
  if (slots[id.index].flags2 & NF2_IN_TRIGGER)
    return logerr_graph_error(vm, "Trigger root: already in trigger - probably side effect in Computed");
  slotsData[id.index].triggerCause = curSubscriberNode;
  if (!curRecalcNode.isNull())
    logerr("%s triggered during recalc of %s", fillInfo(id).c_str(), fillInfo(curRecalcNode).c_str());
  int64_t t0 = ref_time_ticks();
  triggerNestDepth++;
  slots[id.index].flags2 |= NF2_IN_TRIGGER;
  bool ok = true;
  std::vector<NodeId> changed;
  bool immediate = (slots[id.index].flags & NF_EFFECTIVE_IMMEDIATE) != 0;
  if (!immediate)
    deferredTriggers.insert(id);
  else
  {
    ProfilerScope scope("frp_trigger_pull");
    // The downstream set is complete before the first pull, because pulls run scripts that may
    // alter the dependents lists. NF2_VISITED keeps a node reached by two paths from being listed
    // twice.
    std::vector<NodeId> downstream, stack{id};
    while (!stack.empty())
    {
      NodeId cur = stack.back();
      stack.pop_back();
      if (!resolve(cur))
        continue;
      for (NodeId dep : slotsData[cur.index].dependents)
        if (resolve(dep) && !(slots[dep.index].flags2 & NF2_VISITED))
        {
          slots[dep.index].flags2 |= NF2_VISITED;
          downstream.push_back(dep);
          stack.push_back(dep);
        }
    }
    for (NodeId dep : downstream)
    {
      if (!resolve(dep))
        continue;
      uint8_t f = slots[dep.index].flags;
      if ((f & (NF_MAYBE_DIRTY | NF_DIRTY)) && (f & NF_EFFECTIVE_IMMEDIATE) && (f & NF_USED))
        pull(dep, changed);
    }
    for (NodeId dep : downstream)
      if (resolve(dep))
        slots[dep.index].flags2 &= ~NF2_VISITED;
    scope.setDetail("downstream=%d", int(downstream.size()));
    ok &= notifyWatchers(id);
    for (NodeId c : changed)
      ok &= notifyWatchers(c);
  }
  bool rootLive = immediate && resolve(id);
  ok &= callScriptSubscribers(rootLive ? &id : nullptr, changed);
  if (resolve(id))
    slots[id.index].flags2 &= ~NF2_IN_TRIGGER;
  onExitTriggerRoot();
  usecTrigger += elapsed_usec(t0);
  return ok;
}

// Iterates over a copy, as a watcher may change the list. A failing watcher is logged and the rest
// are still called, but the result is then false.
bool ObservablesGraph::notifyWatchers(NodeId id)
{
  if (!resolve(id))
    return true;
  assert(!(slots[id.index].flags2 & NF2_ITERATING_WATCHERS) && "!s->isIteratingWatchers");
  slots[id.index].flags2 |= NF2_ITERATING_WATCHERS;
  bool ok = true;
  for (INodeWatcher *w : std::vector<INodeWatcher *>(slotsData[id.index].watchers))
    if (!w->onSourceChanged())
      ok = logerr_graph_error(vm, "Graph update failed (notifying watcher)");
  if (resolve(id))
    slots[id.index].flags2 &= ~NF2_ITERATING_WATCHERS;
  return ok;
}

// NF_DIRTY means a recalculation is certain; NF_MAYBE_DIRTY alone means the source versions must
// be compared first. A result other than Done means NF2_PULLING was set here, and pull or
// finishPull must clear it. Meeting the mark again reveals a cycle, which is broken by dropping
// the dirty flags and keeping the stored value.
ObservablesGraph::PullStart ObservablesGraph::beginPull(NodeId id)
{
  if (!resolve(id) || !(slots[id.index].flags & (NF_MAYBE_DIRTY | NF_DIRTY)))
    return PullStart::Done;
  if (slots[id.index].flags2 & NF2_PULLING)
  {
    logerr("[FRP] Circular dependency detected during pull: %s", fillInfo(id).c_str());
    slots[id.index].flags &= ~(NF_MAYBE_DIRTY | NF_DIRTY);
    return PullStart::Done;
  }
  slots[id.index].flags2 |= NF2_PULLING;
  return (slots[id.index].flags & NF_DIRTY) ? PullStart::Recalculate : PullStart::ExamineSources;
}

bool ObservablesGraph::finishPull(NodeId id, std::vector<NodeId> &changed)
{
  bool result = recalculate(id);
  if (resolve(id))
  {
    if (result)
      changed.push_back(id);
    slots[id.index].flags2 &= ~NF2_PULLING;
  }
  return result;
}

// A node whose sources are examined gets a frame; a computed source that
// needs examining in turn gets a frame above it, so that a chain of any
// length is pulled without recursion. Every frame re-resolves its node after
// each step, since recalculations run scripts.
bool ObservablesGraph::pull(NodeId id, std::vector<NodeId> &changed)
{
  struct Frame
  {
    NodeId id;
    size_t next = 0;         // the source being examined
    bool sourceDone = false; // it was brought up to date
  };
  switch (beginPull(id))
  {
    case PullStart::Done: return false;
    case PullStart::Recalculate: return finishPull(id, changed);
    case PullStart::ExamineSources: break;
  }
  std::vector<Frame> frames{Frame{id}};
  bool result = false;
  while (!frames.empty())
  {
    Frame &f = frames.back();
    const NodeId cur = f.id;
    if (!resolve(cur))
    {
      frames.pop_back();
      result = false;
      continue;
    }
    if (f.next >= slotsData[cur.index].sources.size())
    {
      // No source changed: the node keeps its value without a recalculation.
      slotsData[cur.index].dirtySourceCount = 0;
      slots[cur.index].flags &= ~NF_MAYBE_DIRTY;
      slots[cur.index].flags2 &= ~NF2_PULLING;
      frames.pop_back();
      result = false;
      continue;
    }
    const NodeId src = slotsData[cur.index].sources[f.next].id;
    // The first visit brings the source up to date. If that needs a frame of its own, control
    // later returns with sourceDone set and goes straight to the version check.
    if (!f.sourceDone)
    {
      f.sourceDone = true;
      if (resolve(src) && (slots[src.index].flags & NF_COMPUTED))
        switch (beginPull(src))
        {
          case PullStart::Done: break;
          case PullStart::Recalculate: finishPull(src, changed); break;
          case PullStart::ExamineSources: frames.push_back(Frame{src}); continue;
        }
      if (!resolve(cur))
        continue;
    }
    NodeData &d = slotsData[cur.index];
    // With seen versions 4 and 7 and current versions 4 and 8, the first source is passed over and
    // the second makes the node dirty. A released source does not by itself force a recalculation.
    if (!resolve(src) || slotsData[src.index].version == d.sources[f.next].seenVersion)
    {
      f.next++;
      f.sourceDone = false;
      continue;
    }
    d.triggerCause = src;
    slots[cur.index].flags = (slots[cur.index].flags & ~NF_MAYBE_DIRTY) | NF_DIRTY;
    unsigned count = 1;
    for (size_t j = 0; j < d.sources.size(); j++)
      if (j != f.next && resolve(d.sources[j].id) && slotsData[d.sources[j].id.index].version != d.sources[j].seenVersion)
        count++;
    d.dirtySourceCount = uint8_t(std::min(count, 255u));
    frames.pop_back();
    result = finishPull(cur, changed);
  }
  return result;
}

// Returns true only when a new value was stored. A failed call or an equal result keeps the old
// value and version, but the dirty flags are cleared all the same, so the node is not tried again
// until it is next marked.
bool ObservablesGraph::recalculate(NodeId id)
{
  if (!resolve(id))
    return false;
  ProfilerScope scope("computed_recalculate");
  NodeId savedRecalc = curRecalcNode;
  curRecalcNode = id;
  int64_t t0 = ref_time_ticks();
  // These references keep the closure and the old value alive even if the script releases this
  // node during the call.
  SQRetainedObject func = slotsData[id.index].computeClosure;
  SQRetainedObject prev = slotsData[id.index].value;
  bool takesPrev = (slots[id.index].flags2 & NF2_TAKES_PREV_VALUE) != 0;
  SQRetainedObject result;
  bool ok = call_closure(vm, func.get(), takesPrev ? &prev.get() : nullptr, &result);
  curRecalcNode = savedRecalc;
  if (!resolve(id))
    return false;
  Slot &s = slots[id.index];
  NodeData &d = slotsData[id.index];
  s.flags &= ~(NF_MAYBE_DIRTY | NF_DIRTY);
  // Recorded after the call, since reading a source inside the closure may pull it and raise its
  // version.
  for (SourceRef &src : d.sources)
    if (resolve(src.id))
      src.seenVersion = slotsData[src.id.index].version;
  int usec = elapsed_usec(t0);
  ((s.flags & NF_USED) ? usecUsedComputed : usecUnusedComputed) += usec;
  computedRecalcs++;
  if (usec > slowComputedThresholdUsec)
    logwarn("slow Computed (%dus): %s", usec, fillInfo(id).c_str());
  if (!ok)
    return false;
  d.timeChangeReq = get_time_msec();
  if (values_equal(result.get(), d.value.get()))
    return false;
  storeValue(d.value, result.get(), true);
  // The old value is let go only after the version and times are updated, so a finalizer that
  // reads the graph finds the node complete. The reference d must not be used after
  // dropPendingReleases, which can run scripts.
  pendingRelease.push_back(std::move(prev));
  d.version++;
  d.timeChanged = d.timeChangeReq;
  dropPendingReleases();
  return true;
}

// A dirty Computed that nothing uses is brought up to date here, on reading. Nodes changed by the
// pull are queued, so their subscribers hear of it in a later updateDeferred and not inside the
// read.
SQRetainedObject ObservablesGraph::getValue(NodeId id)
{
  if (!resolve(id))
    return SQRetainedObject();
  if ((slots[id.index].flags & NF_COMPUTED) && (slots[id.index].flags & (NF_MAYBE_DIRTY | NF_DIRTY)))
  {
    std::vector<NodeId> changed;
    pull(id, changed);
    for (NodeId c : changed)
      deferredTriggers.insert(c);
    if (!resolve(id))
      return SQRetainedObject();
  }
  return slotsData[id.index].value;
}

// Counts triggers of the root that lie at most two updates apart. At exactly ten it follows the
// chain of causes, up to 64 steps, and logs an error if the chain leads back to the root.
void ObservablesGraph::checkCrossFrameCycle(NodeId root)
{
  NodeData &d = slotsData[root.index];
  // The cast keeps the difference right when the counter wraps: 1 minus 65535 gives 2, which still
  // continues the run.
  if (uint16_t(deferredUpdateCounter - d.lastDeferredUpdate) > 2)
    d.consecutiveDeferredTriggers = 1;
  else if (d.consecutiveDeferredTriggers < 255)
    d.consecutiveDeferredTriggers++;
  d.lastDeferredUpdate = deferredUpdateCounter;
  if (d.consecutiveDeferredTriggers != 10)
    return;
  NodeId cause = d.triggerCause;
  for (int i = 0; i < 64 && !cause.isNull() && resolve(cause); i++)
  {
    if (cause == root)
    {
      std::string text = fillInfo(root);
      if (!d.triggerCause.isNull())
        text += " | caused by: " + fillInfo(d.triggerCause);
      logerr("[FRP] Observable triggered in %d consecutive deferred updates - cross-frame cycle: %s", 10, text.c_str());
      return;
    }
    cause = slotsData[cause.index].triggerCause;
  }
}

// The list is built first, as pulls may grow the slot arrays, and each node is checked again
// because an earlier pull may have updated it. Slot order does not matter, since pull handles
// sources before the node.
void ObservablesGraph::recalculateDirty(std::vector<NodeId> &changed)
{
  ProfilerScope recalcScope("frp_deferred_recalc");
  recalcNestDepth++;
  computedRecalcs = 0;
  std::vector<NodeId> dirty;
  for (uint32_t i = 0; i < slots.size(); i++)
  {
    uint8_t f = slots[i].flags;
    if ((f & NF_ALIVE) && (f & NF_COMPUTED) && (f & NF_USED) && (f & (NF_MAYBE_DIRTY | NF_DIRTY)))
      dirty.push_back(NodeId{i, slots[i].generation});
  }
  for (NodeId id : dirty)
    if (resolve(id) && (slots[id.index].flags & NF_USED) && (slots[id.index].flags & (NF_MAYBE_DIRTY | NF_DIRTY)))
      pull(id, changed);
  if (--recalcNestDepth < 0)
  {
    logerr("assertion failed: recalcNestDepth = %d", recalcNestDepth);
    recalcNestDepth = 0;
  }
  recalcScope.setDetail("dirty=%d recalc=%d", int(dirty.size()), computedRecalcs);
}

bool ObservablesGraph::updateDeferred()
{
  assert(triggerNestDepth == 0 && "triggerNestDepth == 0");
  ProfilerScope scope("frp_update_deferred");
  int64_t t0 = ref_time_ticks();
  triggerNestDepth++;
  // Taken out before any script runs, so triggers raised during this update wait for the next one.
  std::vector<NodeId> roots(deferredTriggers.begin(), deferredTriggers.end());
  deferredTriggers.clear();
  deferredUpdateCounter++;
  for (NodeId root : roots)
    if (resolve(root))
      checkCrossFrameCycle(root);

  int64_t tr = ref_time_ticks();
  std::vector<NodeId> changed;
  recalculateDirty(changed);
  int recalcUsec = elapsed_usec(tr);

  // Merges the roots into the changed list without repeating a node: those already listed are
  // marked, and only unmarked roots are appended. The notification loop takes the marks off.
  for (NodeId c : changed)
    if (resolve(c))
      slots[c.index].flags2 |= NF2_VISITED;
  for (NodeId root : roots)
    if (resolve(root) && !(slots[root.index].flags2 & NF2_VISITED))
      changed.push_back(root);
  bool ok = true;
  for (size_t i = 0; i < changed.size(); i++)
  {
    if (resolve(changed[i]))
      slots[changed[i].index].flags2 &= ~NF2_VISITED;
    ok &= notifyWatchers(changed[i]);
  }

  int64_t tn = ref_time_ticks();
  {
    ProfilerScope notifyScope("frp_deferred_notify");
    ok &= callScriptSubscribers(nullptr, changed);
  }
  int notifyUsec = elapsed_usec(tn);
  onExitTriggerRoot();
  int total = elapsed_usec(t0);
  usecUpdateDeferred += total;
  reportSlowUpdates(total, recalcUsec, notifyUsec);
  return ok;
}

// One update at or below the threshold ends a slow run and resets its sums. The report comes at
// exactly the 60th slow update in a row, which is why the sums are divided by 60;
// slowUpdateReported then blocks another.
void ObservablesGraph::reportSlowUpdates(int total, int recalc_usec, int notify_usec)
{
  if (total <= slowUpdateThresholdUsec || nodeCount() == 0)
  {
    consecutiveSlowUpdates = 0;
    recalcUsecSum = notifyUsecSum = 0;
    recalcUsecMax = notifyUsecMax = 0;
    slowestSubscribersEpisode.clear();
    return;
  }
  recalcUsecSum += recalc_usec;
  notifyUsecSum += notify_usec;
  recalcUsecMax = std::max(recalcUsecMax, recalc_usec);
  notifyUsecMax = std::max(notifyUsecMax, notify_usec);
  if (++consecutiveSlowUpdates != 60 || slowUpdateReported)
    return;
  slowUpdateReported = true;
  char line[256];
  std::string report;
  snprintf(line, sizeof(line), "%6d us max  %6d us avg: RECALC\n", recalcUsecMax, int(recalcUsecSum / 60));
  report += line;
  snprintf(line, sizeof(line), "%6d us max  %6d us avg: NOTIFYING SUBSCRIBERS\n", notifyUsecMax, int(notifyUsecSum / 60));
  report += line;
  report += "Slowest subscribers during this episode:\n";
  std::vector<SlowSubscriber> episode(slowestSubscribersEpisode);
  std::stable_sort(episode.begin(), episode.end(), [](const SlowSubscriber &a, const SlowSubscriber &b) { return a.usec > b.usec; });
  for (const SlowSubscriber &e : episode)
  {
    snprintf(line, sizeof(line), "%6d us: SUBS ", e.usec);
    report += line + e.text + "\n";
  }
  report += "Slowest subscribers all-time:\n";
  for (const SlowSubscriber &e : slowestSubscribersAllTime)
    if (e.usec > 0)
    {
      snprintf(line, sizeof(line), "%6d us: SUBS ", e.usec);
      report += line + e.text + "\n";
    }
  logerr("every FRP update is consistently slow (> %d us), last: %d us:\n%s", slowUpdateThresholdUsec, total, report.c_str());
}

// Marking each Computed as NF_DIRTY forces a closure call instead of a version check. Only used
// nodes are pulled here; an unused one stays dirty until it is read or pulled as a source.
void ObservablesGraph::recalcAllComputedValues()
{
  usecUsedComputed = usecUnusedComputed = usecSubscribers = usecTrigger = usecUpdateDeferred = 0;
  for (Slot &s : slots)
    if ((s.flags & NF_ALIVE) && (s.flags & NF_COMPUTED))
      s.flags = (s.flags & ~NF_MAYBE_DIRTY) | NF_DIRTY;
  triggerNestDepth++;
  std::vector<NodeId> changed;
  for (uint32_t i = 0; i < slots.size(); i++)
  {
    uint8_t f = slots[i].flags;
    if ((f & NF_ALIVE) && (f & NF_COMPUTED) && (f & NF_USED) && (f & NF_DIRTY))
      pull(NodeId{i, slots[i].generation}, changed);
  }
  for (NodeId c : std::vector<NodeId>(changed))
    notifyWatchers(c);
  callScriptSubscribers(nullptr, changed);
  onExitTriggerRoot();
}
} // namespace sqfrp
