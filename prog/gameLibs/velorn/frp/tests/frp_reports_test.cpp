// What the graph tells native watchers, and the log lines it writes for
// updates that stay slow and for roots that keep re-triggering each other
// across deferred updates.
#include <logCapture.h>
#include <velorn/sqfrp.h>

#include <osApiWrappers/kvl_dbgStr.h>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <velornTestVm.h>

#include <string>
#include <vector>

namespace
{
using sqfrp::NodeId;
using sqfrp::ObservablesGraph;

// Counts the change calls and keeps the released ids. Setting `answer` to false plays a watcher
// that fails.
struct RecordingWatcher : sqfrp::INodeWatcher
{
  bool onSourceChanged() override
  {
    changes++;
    return answer;
  }
  void onNodeReleased(NodeId id) override { released.push_back(id); }
  HSQOBJECT getScriptInstance() override { return sq_nullhandle(); }
  int changes = 0;
  bool answer = true;
  std::vector<NodeId> released;
};

class FrpReports : public ::testing::Test
{
protected:
  void SetUp() override { graph = new ObservablesGraph(v, "test"); }
  void TearDown() override
  {
    graph->shutdown(true);
    vm.close();
    delete graph;
  }
  VelornTestVm vm;
  HSQUIRRELVM v = vm.v;
  ObservablesGraph *graph = nullptr;
};

TEST_F(FrpReports, NativeWatcherHearsEachDeferredChangeAndTheRelease)
{
  RecordingWatcher watcher;
  NodeId w = graph->createWatchedNode(sq_nullhandle());
  graph->nodeData(w).watchers.push_back(&watcher);
  // Two triggers before one update must reach the watcher as a single call.
  graph->triggerRoot(w);
  graph->triggerRoot(w);
  EXPECT_EQ(watcher.changes, 0) << "deferred: nothing before the update";
  EXPECT_TRUE(graph->updateDeferred());
  EXPECT_EQ(watcher.changes, 1);
  EXPECT_TRUE(graph->updateDeferred());
  EXPECT_EQ(watcher.changes, 1) << "no change, no call";

  LogCapture log;
  // A watcher that answers false makes the whole update return false and leaves one log line.
  watcher.answer = false;
  graph->triggerRoot(w);
  EXPECT_FALSE(graph->updateDeferred());
  EXPECT_EQ(log.count("Graph update failed (notifying watcher)"), 1);

  // Released while `watcher` is alive: it is a local, gone by the time TearDown shuts the graph
  // down.
  graph->releaseNode(w);
  ASSERT_EQ(watcher.released.size(), 1u);
  EXPECT_EQ(watcher.released[0], w);
}

TEST_F(FrpReports, SlowUpdatesAreReportedOnceAfterSixtyInARow)
{
  graph->createWatchedNode(sq_nullhandle());
  graph->slowUpdateThresholdUsec = -1; // every update counts as slow
  LogCapture log;
  const char *line = "every FRP update is consistently slow";
  // 59 slow updates stay silent, and the next one completes the run of sixty.
  for (int i = 0; i < 59; i++)
    graph->updateDeferred();
  EXPECT_EQ(log.count(line), 0);
  graph->updateDeferred();
  EXPECT_EQ(log.count(line), 1);
  EXPECT_EQ(log.count("us avg: RECALC"), 1);
  // Long enough for two more runs of sixty, so a repeated report would show.
  for (int i = 0; i < 120; i++)
    graph->updateDeferred();
  EXPECT_EQ(log.count(line), 1) << "one report per graph";
}

TEST_F(FrpReports, CrossFrameCycleIsNamedOnTheTenthConsecutiveTurn)
{
  const char *line = "cross-frame cycle";
  struct Case
  {
    const char *name;
    bool selfCaused;
    // A gapEvery of 0 means no pauses. With 15 turns and 6, pauses come before turns 6 and 12 and
    // split the turns into runs of 5, 6 and 4, none of which reaches ten.
    int turns, gapEvery, expected;
  } cases[] = {
    {"a root that causes itself every turn", true, 10, 0, 1},
    {"nine turns are not yet a cycle", true, 9, 0, 0},
    {"a root triggered from outside is no cycle", false, 12, 0, 0},
    {"a pause of three turns starts the count again", true, 15, 6, 0},
  };
  for (const Case &c : cases)
  {
    // A fresh node for each case, released at its end, so that no count carries over to the next.
    NodeId w = graph->createWatchedNode(sq_nullhandle());
    LogCapture log;
    for (int turn = 1; turn <= c.turns; turn++)
    {
      if (c.gapEvery && turn % c.gapEvery == 0)
      {
        for (int idle = 0; idle < 3; idle++)
          graph->updateDeferred();
      }
      // As when w's own subscriber sets w again.
      graph->curSubscriberNode = c.selfCaused ? w : NodeId();
      graph->triggerRoot(w);
      // Cleared before the update, so just the trigger above sees w as its own cause.
      graph->curSubscriberNode = NodeId();
      graph->updateDeferred();
    }
    // The log is captured per case, so the count covers this case's turns alone.
    EXPECT_EQ(log.count(line), c.expected) << c.name;
    graph->releaseNode(w);
  }
}
} // namespace
