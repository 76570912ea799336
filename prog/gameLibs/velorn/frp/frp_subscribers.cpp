// Script subscribers: their lists, the call queues, the nesting limit and
// the slow-subscriber statistics.
#include <velorn/sqfrp.h>

#include "frp_vmcalls.h"

#include <util/kvl_log.h>
#include <util/kvl_timeBase.h>

#include <assert.h>

#include <algorithm>

namespace sqfrp
{
namespace
{
// Carries the entry down a list sorted largest first, displacing smaller
// entries; what falls past the end is dropped.
void insert_sorted(std::vector<SlowSubscriber> &list, SlowSubscriber carried)
{
  // Only a strictly smaller entry is displaced, so equal times keep their places. Carrying 40
  // through 50, 30, 10 swaps with 30, then carries 30 into the place of 10; the list ends as 50,
  // 40, 30 and the 10 is dropped.
  for (SlowSubscriber &e : list)
    if (e.usec < carried.usec)
      std::swap(e, carried);
}
} // namespace

// The list holds unchecked handlers first and checked ones after them, with
// uncheckedSubscriberCount as the border. Queueing and removal tell the two kinds apart by index
// alone, so each insertion has to respect that border.
SubscribeResult ObservablesGraph::addScriptSubscriber(NodeId id, const HSQOBJECT &handler, bool checked)
{
  if (!resolve(id))
    return SubscribeResult::Stale;
  NodeData &d = slotsData[id.index];
  // Identity decides, not the mode: adding a known handler again with the other `checked` value
  // changes nothing.
  for (const SQRetainedObject &f : d.scriptSubscribers)
    if (sq_issame(f.get(), handler))
      return SubscribeResult::AlreadySubscribed;
  if (checked)
    d.scriptSubscribers.emplace_back(handler);
  else
  {
    if (d.uncheckedSubscriberCount == 255)
      return SubscribeResult::LimitExceeded;
    // Inserting at the border keeps the order within both groups: with u1, u2, c1 and a count of
    // 2, u3 goes to index 2, before c1, and the count becomes 3.
    d.scriptSubscribers.emplace(d.scriptSubscribers.begin() + d.uncheckedSubscriberCount, handler);
    d.uncheckedSubscriberCount++;
  }
  markUsed(id);
  return SubscribeResult::Added;
}

void ObservablesGraph::removeScriptSubscriber(NodeId id, const HSQOBJECT &handler)
{
  if (!resolve(id))
    return;
  NodeData &d = slotsData[id.index];
  for (size_t i = 0; i < d.scriptSubscribers.size(); i++)
    if (sq_issame(d.scriptSubscribers[i].get(), handler))
    {
      // The reference is parked in pendingRelease, so erasing the entry does not drop it.
      // dropPendingReleases comes last, once the list, the count and the used flag agree again.
      pendingRelease.push_back(std::move(d.scriptSubscribers[i]));
      d.scriptSubscribers.erase(d.scriptSubscribers.begin() + i);
      // An index below the count was an unchecked handler, so the border moves down with it.
      if (i < d.uncheckedSubscriberCount)
        d.uncheckedSubscriberCount--;
      if (d.scriptSubscribers.empty())
        updateUsed(id);
      dropPendingReleases();
      return;
    }
}

void ObservablesGraph::queueScriptSubscriberCalls(NodeId id, std::vector<SubscriberCall> &queue)
{
  if (!resolve(id))
    return;
  const NodeData &d = slotsData[id.index];
  // Handler and value are captured now, so the call gets the value the node had when queued, even
  // if it changes before the batch runs.
  for (size_t i = 0; i < d.scriptSubscribers.size(); i++)
    queue.push_back(SubscriberCall{d.scriptSubscribers[i], d.value, id, i >= d.uncheckedSubscriberCount});
}

// Queues the calls for `root` first, then those for `changed`, which is left empty, and runs
// batches until no more calls are pending. False means that a handler failed or the nesting limit
// was passed.
bool ObservablesGraph::callScriptSubscribers(const NodeId *root, std::vector<NodeId> &changed)
{
  if (root)
    queueScriptSubscriberCalls(*root, pendingSubscriberCalls);
  else if (changed.empty() && pendingSubscriberCalls.empty())
    return true;
  for (NodeId id : changed)
    queueScriptSubscriberCalls(id, pendingSubscriberCalls);
  changed.clear();
  // A filled current queue means that a handler further up the stack led here. The new calls stay
  // pending for that outer loop, and true says nothing yet about how they end.
  if (!curSubscriberCalls.empty())
    return true;
  int64_t t0 = ref_time_ticks();
  bool ok = true;
  bool first = true;
  while (!pendingSubscriberCalls.empty())
  {
    assert(curSubscriberCalls.empty());
    // Swapping gives this pass a fixed batch while its handlers append to the pending queue; those
    // calls form the next batch.
    curSubscriberCalls.swap(pendingSubscriberCalls);
    // The first batch is not counted as nested; later ones add their whole size. Batches of 5, 3
    // and 2 calls add 3 + 2 = 5.
    if (!first)
    {
      nestedSubscriberCalls += int(curSubscriberCalls.size());
      assert(triggerNestDepth > 0);
    }
    first = false;
    if (nestedSubscriberCalls > MAX_NESTED_SUBSCRIBER_CALLS)
    {
      char buf[128];
      snprintf(buf, sizeof(buf), "Nested subscriber calls count exceeded (%d), see log for details", nestedSubscriberCalls);
      logerr_graph_error(vm, buf);
      dumpQueue(curSubscriberCalls);
      dumpQueue(pendingSubscriberCalls);
      // Both queues are emptied before their entries are destroyed at the end of the block. A
      // current queue left filled would make later calls return early as if a batch were still
      // running.
      std::vector<SubscriberCall> dropped;
      dropped.swap(curSubscriberCalls);
      std::vector<SubscriberCall> droppedPending;
      droppedPending.swap(pendingSubscriberCalls);
      ok = false;
      break;
    }
    // A subscriber that throws is reported by the VM; the rest of the batch
    // still runs, so one faulty handler cannot leave others uninformed.
    for (size_t i = 0; i < curSubscriberCalls.size(); i++)
      callOneSubscriber(curSubscriberCalls[i], ok);
    // From here on no handler is running, so a later trigger must not name the last called node as
    // its cause.
    curSubscriberNode = NodeId();
    inCheckedSubscriberCall = false;
    curSubscriberAllowedUsec = -1;
    // The member queue is empty before the references in `done` go, and the next pass asserts that
    // it is.
    std::vector<SubscriberCall> done;
    done.swap(curSubscriberCalls);
  }
  usecSubscribers += int(get_time_usec_since(t0));
  return ok;
}

void ObservablesGraph::callOneSubscriber(const SubscriberCall &queued, bool &ok)
{
  SubscriberCall call = queued; // the queue may move while the handler runs
  curSubscriberNode = call.nodeId;
  inCheckedSubscriberCall = call.checked && subscriberValidation;
  // The limit is a member read again after the call, so a change made to it while the handler runs
  // counts for that handler.
  curSubscriberAllowedUsec = slowSubscriberThresholdUsec;
  int64_t t0 = ref_time_ticks();
  // A failed call returns before its time is taken and so does not enter the slow statistics.
  if (!call_closure(vm, call.handler.get(), &call.value.get(), nullptr))
  {
    ok = false;
    return;
  }
  int usec = int(get_time_usec_since(t0));
  // The all-time list is sorted largest first and must not be empty: its last entry is the time to
  // beat.
  if (usec > slowestSubscribersAllTime.back().usec || usec > curSubscriberAllowedUsec)
    recordSlowSubscriber(call, usec);
}

void ObservablesGraph::recordSlowSubscriber(const SubscriberCall &call, int usec)
{
  std::string desc;
  if (!describe_function(call.handler.get(), desc))
    desc = "<unknown>";
  // A call may be here just for beating an all-time entry; only one over its limit is logged.
  if (usec > curSubscriberAllowedUsec)
  {
    std::string nodeInfo = fillInfo(call.nodeId);
    if (nodeInfo.empty())
      nodeInfo = "<unknown>";
    std::string path;
    bool uncertain = false;
    char buf[64];
    // With several dirty sources the single recorded cause may not be the real one, so the causes
    // after this point are marked "(?)". Two dirty sources on the node, then causes A and B, give
    // " (2 dirty srcs) <- (?) A <- (?) B".
    if (resolve(call.nodeId) && slotsData[call.nodeId.index].dirtySourceCount > 1)
    {
      snprintf(buf, sizeof(buf), " (%d dirty srcs)", slotsData[call.nodeId.index].dirtySourceCount);
      path += buf;
      uncertain = true;
    }
    NodeId cause = resolve(call.nodeId) ? slotsData[call.nodeId.index].triggerCause : NodeId();
    // Ten steps at most, which also ends a chain of causes that loops.
    for (int i = 0; i < 10 && !cause.isNull() && resolve(cause); i++)
    {
      path += std::string(" <- ") + (uncertain ? "(?) " : "") + fillInfo(cause);
      if (!uncertain && slotsData[cause.index].dirtySourceCount > 1)
      {
        snprintf(buf, sizeof(buf), " (%d dirty srcs)", slotsData[cause.index].dirtySourceCount);
        path += buf;
        uncertain = true;
      }
      cause = slotsData[cause.index].triggerCause;
    }
    logerr("slow subscriber call (%dus>%dus): %s, subscriber of %s%s", usec, curSubscriberAllowedUsec, desc.c_str(),
      nodeInfo.c_str(), path.c_str());
  }
  insert_sorted(slowestSubscribersAllTime, SlowSubscriber{desc, usec});
  // The episode list grows to SLOWEST_LIST_SIZE entries; after that the smallest of the old and
  // new entries falls out.
  if (slowestSubscribersEpisode.size() == SLOWEST_LIST_SIZE)
    insert_sorted(slowestSubscribersEpisode, SlowSubscriber{desc, usec});
  else
    slowestSubscribersEpisode.push_back(SlowSubscriber{desc, usec});
}

void ObservablesGraph::dumpQueue(const std::vector<SubscriberCall> &queue)
{
  logdbg("[FRP] subscribers queue dump (%d functions):", int(queue.size()));
  for (const SubscriberCall &call : queue)
  {
    std::string desc, value;
    // A failed conversion leaves `value` empty, and the call is still listed.
    value_to_string(vm, call.value.get(), value);
    if (describe_function(call.handler.get(), desc))
      logdbg("* %s, value = %s", desc.c_str(), value.c_str());
    else
      logdbg("* <unknown>, value = %s", value.c_str());
  }
}
} // namespace sqfrp
