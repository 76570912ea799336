// Native threads sending while the VM's owner drains: every event arrives
// once, in each sender's order, and is matched when processed.
#include "script_vm.h"

#include <velorn/sqEventBus.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
constexpr int THREADS = 4;
constexpr int PER_THREAD = 2000;

// Global because `record` is a plain native function and cannot capture anything. It is changed
// only while the VM processes events, on the test's own thread, so it needs no lock.
struct Received
{
  // The index expected next from each sender.
  std::vector<int> next = std::vector<int>(THREADS, 0);
  int total = 0, outOfOrder = 0;
} received;

SQInteger record(HSQUIRRELVM v)
{
  SQInteger t = 0, i = 0;
  sq_getinteger(v, 2, &t);
  sq_getinteger(v, 3, &i);
  // After a mismatch the count resumes from the received index, so one gap counts once: 0, 1, 3
  // gives outOfOrder 1 and next 4.
  if (received.next[t] != i)
    received.outOfOrder++;
  received.next[t] = int(i) + 1;
  received.total++;
  return 0;
}

TEST(EventBusThreads, SendersWhileTheOwnerDrains)
{
  received = Received();
  ScriptVm vm("ui");
  sq_pushroottable(vm.v);
  sq_pushstring(vm.v, "record", -1);
  sq_newclosure(vm.v, record, 0);
  sq_newslot(vm.v, -3, SQFalse);
  sq_poptop(vm.v);
  ASSERT_EQ(vm.run(R"(
    ::eb.subscribe("tick", @(p) ::record(p.t, p.i), "worker")
    ::eb.subscribe("tick", @(p) ::log.append("wrong source"), "native")
    ::eb.subscribe_onehit("tick", @(p) ::log.append("once"))
  )"),
    "");
  std::atomic<int> asked{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < THREADS; t++)
    senders.emplace_back([t, &asked] {
      for (int i = 0; i < PER_THREAD; i++)
      {
        Json::Value p;
        p["t"] = t;
        p["i"] = i;
        sqeventbus::send_event("tick", p, "worker");
        // The "worker" handler stays subscribed throughout, so each of these queries must find a
        // listener while other threads send and the owner processes.
        if (i % 64 == 0 && sqeventbus::has_listeners_native("tick", "worker"))
          asked++;
      }
    });
  // With a time limit, a lost event makes the checks below fail instead of hanging the loop.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (received.total < THREADS * PER_THREAD && std::chrono::steady_clock::now() < deadline)
    vm.process();
  for (std::thread &s : senders)
    s.join();
  vm.process();
  EXPECT_EQ(received.total, THREADS * PER_THREAD);
  EXPECT_EQ(received.outOfOrder, 0);
  // Indexes 0, 64, ... 1984 make (2000 + 63) / 64 = 32 queries per thread, 128 in total.
  EXPECT_EQ(asked.load(), THREADS * ((PER_THREAD + 63) / 64));
  EXPECT_EQ(vm.takeLog(), "once");
}

// Both events are queued by hash before the late handlers exist. For each event late1 raises n in
// the shared table, so early logs 2; the second event has its own table and starts at 1 again.
TEST(EventBusThreads, EventFromAnotherThreadMeetsTheHandlersOfProcessingTime)
{
  ScriptVm vm("ui");
  ASSERT_EQ(vm.run("::eb.subscribe(\"e\", @(p) ::log.append($\"early{p.n}\"))"), "");
  std::thread([] {
    Json::Value p;
    p["n"] = 1;
    sqeventbus::send_event("e", p);
    sqeventbus::send_event("e", p);
  }).join();
  // The second handler sees both, the one-hit one only the first; a table
  // is shared by the handlers of one event.
  ASSERT_EQ(vm.run(R"(
    ::eb.subscribe("e", function(p) { ::log.append($"late{p.n}"); p.n++ })
    ::eb.subscribe_onehit("e", @(p) ::log.append("once"))
  )"),
    "");
  vm.process();
  EXPECT_EQ(vm.takeLog(), "once late1 early2 late1 early2");
}

// Event and source have to be matched apart. Joined with "|", the first and third sends would both
// read "a|b|x|y", yet they must reach different handlers; the second fails the filter.
TEST(EventBusThreads, SeparatorInNamesFromAnotherThread)
{
  ScriptVm vm("ui");
  ASSERT_EQ(vm.run(R"(
    ::eb.subscribe("a|b", @(p) ::log.append("a|b from x|y"), "x|y")
    ::eb.subscribe("a", @(p) ::log.append("a"))
  )"),
    "");
  std::thread([] {
    sqeventbus::send_event_no_payload("a|b", "x|y");
    sqeventbus::send_event_no_payload("a|b", "x");
    sqeventbus::send_event_no_payload("a", "b|x|y");
  }).join();
  vm.process();
  EXPECT_EQ(vm.takeLog(), "a|b from x|y a");
}

// Here the handlers are picked at send time and each gets its own copy, so the n++ of the first is
// not seen by the second.
TEST(EventBusThreads, MainThreadSendGivesEachHandlerItsOwnPayload)
{
  ScriptVm vm("ui");
  ASSERT_EQ(vm.run(R"(
    ::eb.subscribe("e", @(p) ::log.append($"second{p.n}"))
    ::eb.subscribe("e", function(p) { ::log.append($"first{p.n}"); p.n++ })
  )"),
    "");
  Json::Value p;
  p["n"] = 1;
  sqeventbus::send_event("e", p);
  vm.process();
  EXPECT_EQ(vm.takeLog(), "first1 second1");
  EXPECT_EQ(p["n"].asInt(), 1);
}
} // namespace
