// The observables graph of one script VM: Watched values that scripts set,
// Computed values derived from them by script functions, the script
// subscribers told of changes, and the per-turn deferred update.
//
// Nodes live in dense slot arrays addressed by NodeId (index, generation);
// a freed slot gets a new generation, so an id held by a handle, an edge or
// a queue never reaches a reused slot. Every script call may change the
// graph, so ids are resolved again after each call before a slot is used.
#pragma once

#include <velorn.h>

#include <stdint.h>

#include <set>
#include <string>
#include <vector>

class SqModules;

namespace sqfrp
{
struct NodeId
{
  uint32_t index = ~0u;
  uint32_t generation = 0;
  bool isNull() const { return index == ~0u; }
  bool operator==(const NodeId &o) const { return index == o.index && generation == o.generation; }
  bool operator<(const NodeId &o) const { return index != o.index ? index < o.index : generation < o.generation; }
};

class INodeWatcher
{
public:
  virtual bool onSourceChanged() = 0;
  virtual void onNodeReleased(NodeId id) = 0;
  virtual HSQOBJECT getScriptInstance() = 0;

protected:
  ~INodeWatcher() = default;
};

enum : uint8_t
{
  NF_ALIVE = 0x01,
  NF_COMPUTED = 0x02,
  NF_USED = 0x04,
  NF_MAYBE_DIRTY = 0x08,
  NF_DIRTY = 0x10,
  NF_IMMEDIATE = 0x20,
  NF_EFFECTIVE_IMMEDIATE = 0x40,
};
enum : uint8_t
{
  NF2_IN_TRIGGER = 0x01,
  NF2_ITERATING_WATCHERS = 0x02,
  NF2_PULLING = 0x04,
  NF2_VISITED = 0x08,
  NF2_TAKES_PREV_VALUE = 0x10,
};

struct Slot
{
  uint8_t flags = 0;
  uint8_t flags2 = 0;
  uint32_t generation = 0;
};

struct SourceRef
{
  NodeId id;
  uint32_t seenVersion = 0;
  std::string name;
};

struct InitInfo
{
  std::string funcName, source;
  bool hasFuncName = false;
  int line = -1;
};

struct NodeData
{
  SQRetainedObject value;
  SQRetainedObject computeClosure;
  std::vector<SourceRef> sources;
  std::vector<NodeId> dependents;
  std::vector<INodeWatcher *> watchers;
  std::vector<SQRetainedObject> scriptSubscribers;
  uint8_t uncheckedSubscriberCount = 0;
  uint32_t version = 0;
  InitInfo *initInfo = nullptr;
  NodeId triggerCause;
  uint8_t dirtySourceCount = 0;
  uint8_t consecutiveDeferredTriggers = 0;
  uint16_t lastDeferredUpdate = 0;
  int timeChangeReq = 0, timeChanged = 0;
};

struct SubscriberCall
{
  SQRetainedObject handler;
  SQRetainedObject value;
  NodeId nodeId;
  bool checked = false;
};

struct SlowSubscriber
{
  std::string text;
  int usec = 0;
};

enum class SubscribeResult
{
  Stale,
  AlreadySubscribed,
  Added,
  LimitExceeded,
};

class ObservablesGraph
{
public:
  static constexpr int SLOWEST_LIST_SIZE = 8;
  static constexpr int MAX_NESTED_SUBSCRIBER_CALLS = 2000;

  ObservablesGraph(HSQUIRRELVM vm, const char *name);
  ~ObservablesGraph();
  ObservablesGraph(const ObservablesGraph &) = delete;
  ObservablesGraph &operator=(const ObservablesGraph &) = delete;

  static ObservablesGraph *get_from_vm(HSQUIRRELVM vm);

  int nodeCount() const { return int(slots.size() - freeSlots.size()); }
  bool updateDeferred();
  void shutdown(bool is_closing_vm);

  bool resolve(NodeId id) const
  {
    return id.index < slots.size() && (slots[id.index].flags & NF_ALIVE) && slots[id.index].generation == id.generation;
  }
  Slot &node(NodeId id);
  NodeData &nodeData(NodeId id);

  NodeId allocSlot();
  void freeSlot(NodeId id);
  NodeId createWatchedNode(const HSQOBJECT &value);
  NodeId createComputedNode(const HSQOBJECT &func, std::vector<SourceRef> &&sources, bool takes_prev_value);
  void releaseNode(NodeId id);

  void markDependentsDirty(NodeId id);
  bool triggerRoot(NodeId id);
  void onExitTriggerRoot();
  bool notifyWatchers(NodeId id);
  bool pull(NodeId id, std::vector<NodeId> &changed);
  bool recalculate(NodeId id);
  SQRetainedObject getValue(NodeId id);
  void recalcAllComputedValues();

  void markUsed(NodeId id);
  void updateUsed(NodeId id);
  void markImmediate(NodeId id);
  void updateImmediate(NodeId id);

  SubscribeResult addScriptSubscriber(NodeId id, const HSQOBJECT &handler, bool checked);
  void removeScriptSubscriber(NodeId id, const HSQOBJECT &handler);
  bool callScriptSubscribers(const NodeId *root, std::vector<NodeId> &changed);

  std::string fillInfo(NodeId id);
  bool logerr_graph_error(HSQUIRRELVM v, const char *message);
  // Stores the value as a node keeps it: with the immutable flag when asked.
  static void storeValue(SQRetainedObject &dest, const HSQOBJECT &value, bool immutable);
  void dropPendingReleases();

  std::vector<Slot> slots;
  std::vector<NodeData> slotsData;
  std::vector<uint32_t> freeSlots;
  std::vector<SQRetainedObject> pendingRelease;
  std::vector<std::pair<uint32_t, std::vector<SQRetainedObject>>> whiteLists; // ordered by slot index
  HSQUIRRELVM vm = nullptr;
  char *name = nullptr;
  int usecUsedComputed = 0, usecUnusedComputed = 0, usecSubscribers = 0, usecTrigger = 0, usecUpdateDeferred = 0;
  int computedRecalcs = 0;
  std::vector<SlowSubscriber> slowestSubscribersAllTime;
  std::vector<SlowSubscriber> slowestSubscribersEpisode;
  NodeId curRecalcNode;
  int slowUpdateThresholdUsec = 1500;
  int slowSubscriberThresholdUsec = 10000;
  // A Computed whose evaluation takes longer is logged as slow.
  int slowComputedThresholdUsec = 5000;
  int curSubscriberAllowedUsec = -1;
  bool allObservablesImmutable = false;
  bool slowUpdateReported = false;
  bool inCheckedSubscriberCall = false;
  bool subscriberValidation = false;
  std::set<NodeId> deferredTriggers;
  std::vector<SubscriberCall> pendingSubscriberCalls;
  std::vector<SubscriberCall> curSubscriberCalls;
  NodeId curSubscriberNode;
  uint16_t deferredUpdateCounter = 0;
  bool closing = false;
  int nestedSubscriberCalls = 0;
  int triggerNestDepth = 0;
  int recalcNestDepth = 0;
  int consecutiveSlowUpdates = 0;
  int64_t recalcUsecSum = 0, notifyUsecSum = 0;
  int recalcUsecMax = 0, notifyUsecMax = 0;
  std::vector<SQRetainedObject> stubObservableClasses;

  std::vector<SQRetainedObject> *findWhiteList(uint32_t index);

private:
  enum class PullStart
  {
    Done,           // nothing to bring up to date (or a cycle was reported)
    Recalculate,    // a source changed: the node is recomputed
    ExamineSources, // something upstream was triggered: its sources decide
  };
  // Visits the live node and then, for every visited node for which `step`
  // returns true, its sources, from a stack of its own: chains of any length
  // are walked without recursion. A node whose flag a step changed has its
  // sources visited again, so the order of the visits does not change the
  // flags the walk leaves.
  template <class Step>
  void walkSources(NodeId id, Step step);
  // The first step of a pull: marks the node as being pulled unless Done.
  PullStart beginPull(NodeId id);
  // The last one: recomputes the node, notes a change, ends the mark.
  bool finishPull(NodeId id, std::vector<NodeId> &changed);
  void captureInitInfoFromStack(InitInfo &info);
  void checkGraphChange();
  void removeWhiteList(uint32_t index, std::vector<SQRetainedObject> &to);
  void queueScriptSubscriberCalls(NodeId id, std::vector<SubscriberCall> &queue);
  void callOneSubscriber(const SubscriberCall &call, bool &ok);
  void recordSlowSubscriber(const SubscriberCall &call, int usec);
  void dumpQueue(const std::vector<SubscriberCall> &queue);
  void reportSlowUpdates(int total_usec, int recalc_usec, int notify_usec);
  void checkCrossFrameCycle(NodeId root);
  // Pulls every used Computed left dirty; what changed is appended.
  void recalculateDirty(std::vector<NodeId> &changed);
};

// Binds the Watched, Computed and NativeWatched classes and registers the
// native module "frp" with the module manager.
void bind_frp_classes(SqModules *module_mgr);
} // namespace sqfrp
