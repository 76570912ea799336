// The graph's structure through its native interface: slot generations,
// the used and immediate flags as edges and subscribers come and go,
// shutdown with and without the closing flag, and one graph per VM.
#include <velorn/sqfrp.h>

#include <osApiWrappers/kvl_dbgStr.h>

#include <gtest/gtest.h>
#include <util/kvl_profilerScope.h>
#include <unistd.h>
#include <velornTestVm.h>

#include <string.h>

namespace
{
using sqfrp::NodeId;
using sqfrp::ObservablesGraph;

class FrpGraph : public ::testing::Test
{
protected:
  void SetUp() override { graph = new ObservablesGraph(v, "test"); }
  void TearDown() override
  {
    // The graph is emptied while the VM is still open; the object itself is deleted only after the
    // VM has closed.
    graph->shutdown(true);
    vm.close();
    delete graph;
  }
  // A script closure of no arguments; the graph never calls it here unless
  // a test pulls.
  SQRetainedObject closure(const char *text = "return 1")
  {
    EXPECT_GE(sq_compilebuffer(v, text, SQInteger(strlen(text)), "test", SQTrue, nullptr), 0);
    HSQOBJECT o;
    sq_getstackobj(v, -1, &o);
    // Retained before the pop, which takes away the stack's own reference to the closure.
    SQRetainedObject f(o);
    sq_poptop(v);
    return f;
  }
  // Builds a Computed and links both directions: the refs name its sources, and the loop enters it
  // among the dependents of each source. The sources must already exist.
  NodeId computed(std::initializer_list<NodeId> sources)
  {
    std::vector<sqfrp::SourceRef> refs;
    for (NodeId s : sources)
      refs.push_back(sqfrp::SourceRef{s, 0, "src"});
    NodeId id = graph->createComputedNode(closure().get(), std::move(refs), false);
    for (NodeId s : sources)
      graph->nodeData(s).dependents.push_back(id);
    return id;
  }
  uint8_t flags(NodeId id) { return graph->node(id).flags; }

  VelornTestVm vm;
  // Must stay below `vm`: members are initialized in the order of declaration, and this one reads
  // vm.v.
  HSQUIRRELVM v = vm.v;
  ObservablesGraph *graph = nullptr;
};

// An id is an index and a generation. Reusing the slot keeps the index and changes the generation,
// which is how an old id is recognized as stale.
TEST_F(FrpGraph, FreedSlotIsReusedUnderNewGeneration)
{
  NodeId a = graph->createWatchedNode(sq_nullhandle());
  graph->releaseNode(a);
  EXPECT_FALSE(graph->resolve(a));
  EXPECT_EQ(graph->fillInfo(a), "<stale node>");
  NodeId b = graph->createWatchedNode(sq_nullhandle());
  EXPECT_EQ(b.index, a.index);
  EXPECT_NE(b.generation, a.generation);
  EXPECT_FALSE(graph->resolve(a));
  graph->releaseNode(a); // stale: must leave the new node alone
  EXPECT_TRUE(graph->resolve(b));
  // Still 1, so releasing the stale id did not count as a release.
  EXPECT_EQ(graph->nodeCount(), 1);
}

// The chain is w, mid, top. Subscribing to top alone must mark mid as used too, since top reads
// it.
TEST_F(FrpGraph, UsedFollowsSubscribersThroughComputedChains)
{
  NodeId w = graph->createWatchedNode(sq_nullhandle());
  NodeId mid = computed({w});
  NodeId top = computed({mid});
  SQRetainedObject handler = closure();
  ASSERT_EQ(graph->addScriptSubscriber(top, handler.get(), true), sqfrp::SubscribeResult::Added);
  // The same handler is refused although `checked` differs.
  EXPECT_EQ(graph->addScriptSubscriber(top, handler.get(), false), sqfrp::SubscribeResult::AlreadySubscribed);
  EXPECT_TRUE(flags(top) & sqfrp::NF_USED);
  EXPECT_TRUE(flags(mid) & sqfrp::NF_USED);
  EXPECT_FALSE(flags(w) & sqfrp::NF_USED); // a Watched never carries it

  // A second subscriber on mid keeps it used after top lets go.
  SQRetainedObject other = closure("return 2");
  graph->addScriptSubscriber(mid, other.get(), true);
  graph->removeScriptSubscriber(top, handler.get());
  EXPECT_FALSE(flags(top) & sqfrp::NF_USED);
  EXPECT_TRUE(flags(mid) & sqfrp::NF_USED);
  // With top already unused, this was the last reason for mid to be used.
  graph->removeScriptSubscriber(mid, other.get());
  EXPECT_FALSE(flags(mid) & sqfrp::NF_USED);
}

TEST_F(FrpGraph, ImmediateSpreadsToSourcesAndIsRestoredOnRelease)
{
  NodeId w = graph->createWatchedNode(sq_nullhandle());
  NodeId a = computed({w});
  NodeId b = computed({w});
  // The flag is set by hand; updateImmediate then works out the effective flag and passes it on to
  // the sources.
  graph->node(a).flags |= sqfrp::NF_IMMEDIATE;
  graph->updateImmediate(a);
  graph->node(b).flags |= sqfrp::NF_IMMEDIATE;
  graph->updateImmediate(b);
  EXPECT_TRUE(flags(w) & sqfrp::NF_EFFECTIVE_IMMEDIATE);
  // Releasing a Computed has to take its edge out of w's dependents and work out w's effective
  // flag again from those that remain.
  graph->releaseNode(a);
  EXPECT_TRUE(flags(w) & sqfrp::NF_EFFECTIVE_IMMEDIATE) << "b still makes w immediate";
  EXPECT_EQ(graph->nodeData(w).dependents.size(), 1u);
  graph->releaseNode(b);
  EXPECT_FALSE(flags(w) & sqfrp::NF_EFFECTIVE_IMMEDIATE);
  EXPECT_TRUE(graph->nodeData(w).dependents.empty());
}

// Scope names and details as an attached profiler sees them, in closing order.
std::vector<std::string> profiler_scopes;

// The name itself serves as the token, so the end hook can put it together with the detail that
// arrives only then.
void *record_scope_begin(const char *name) { return const_cast<char *>(name); }
void record_scope_end(void *token, const char *detail)
{
  // Recorded on closing, so an inner scope stands before the one that encloses it.
  profiler_scopes.push_back(std::string(static_cast<const char *>(token)) + (detail ? std::string(" ") + detail : ""));
}

TEST_F(FrpGraph, PropagationIsSeenByAnAttachedProfiler)
{
  // Static, so that the pointer handed to set_profiler_hooks outlives the test body.
  static const ProfilerHooks hooks{record_scope_begin, record_scope_end};
  NodeId w = graph->createWatchedNode(sq_nullhandle());
  NodeId a = computed({w});
  graph->node(a).flags |= sqfrp::NF_USED; // as when subscribed
  profiler_scopes.clear();
  const ProfilerHooks *previous = set_profiler_hooks(&hooks);

  // The steps of setting a value without changing it: the new version and the dirty marks come
  // before the trigger.
  auto setWatched = [&] {
    graph->nodeData(w).version++;
    graph->markDependentsDirty(w);
    graph->triggerRoot(w);
  };
  // Here a is used but not immediate, so its recalculation waits for updateDeferred. This pair of
  // calls gives the first four scopes.
  setWatched();
  graph->updateDeferred();
  graph->node(a).flags |= sqfrp::NF_IMMEDIATE;
  graph->updateImmediate(a);
  // Now a is immediate and the trigger itself recalculates it, which gives the last two scopes
  // without a deferred update.
  setWatched();

  // The hooks go before the last update, which settles the remaining work and must not add scopes
  // to the list.
  set_profiler_hooks(previous);
  graph->updateDeferred();
  EXPECT_EQ(profiler_scopes,
            (std::vector<std::string>{"computed_recalculate", "frp_deferred_recalc dirty=1 recalc=1", "frp_deferred_notify",
                                      "frp_update_deferred", "computed_recalculate", "frp_trigger_pull downstream=1"}));
}

TEST_F(FrpGraph, ShutdownWithoutClosingKeepsWatchedValues)
{
  NodeId w = graph->createWatchedNode(sq_integerhandle(42));
  NodeId c = computed({w});
  graph->addScriptSubscriber(w, closure().get(), true);
  // Without the closing flag the Computed goes, while w stays with its value but loses its
  // subscriber and its edge to c.
  graph->shutdown(false);
  EXPECT_FALSE(graph->resolve(c));
  ASSERT_TRUE(graph->resolve(w));
  EXPECT_EQ(sq_rawinteger(graph->nodeData(w).value.get()), 42);
  EXPECT_TRUE(graph->nodeData(w).scriptSubscribers.empty());
  EXPECT_TRUE(graph->nodeData(w).dependents.empty());
  // With the closing flag the Watched nodes go as well.
  graph->shutdown(true);
  EXPECT_EQ(graph->nodeCount(), 0);
}

TEST_F(FrpGraph, DeferredTriggersHoldEachRootOnce)
{
  NodeId w = graph->createWatchedNode(sq_nullhandle());
  // Each of the three triggers succeeds, yet the root is entered just once, so one update serves
  // them all.
  for (int i = 0; i < 3; i++)
    EXPECT_TRUE(graph->triggerRoot(w));
  EXPECT_EQ(graph->deferredTriggers.size(), 1u);
  EXPECT_TRUE(graph->updateDeferred());
  EXPECT_TRUE(graph->deferredTriggers.empty());
  EXPECT_EQ(graph->triggerNestDepth, 0);
  // Right index, wrong generation: the trigger must refuse it and not reach w.
  EXPECT_FALSE(graph->triggerRoot(NodeId{w.index, w.generation + 1})) << "stale id";
}

TEST_F(FrpGraph, SecondGraphForTheSameVmIsFatal)
{
  EXPECT_EQ(ObservablesGraph::get_from_vm(v), graph);
  // The statement runs in a child process, so the abort there leaves this test's graph and VM
  // untouched.
  EXPECT_DEATH(
    {
      debug_set_console_handle(STDERR_FILENO); // the reason goes to the log
      ObservablesGraph second(v, "again");
    },
    "Only one FRP graph per VM is allowed");
}
} // namespace
