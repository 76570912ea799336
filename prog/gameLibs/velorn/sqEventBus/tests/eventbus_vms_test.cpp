// Events between bound VMs: independent copies, payloads that cannot be
// copied, the JSON form of mtsafe mode and the limit of bound VMs.
#include "script_vm.h"

#include <sqCrossCall.h>
#include <velorn/sqEventBus.h>
#include <util/kvl_string.h>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace
{
// Mixes integer, float, string, null, bool, array and nested table, so that a conversion losing
// one of these kinds shows in the dump.
const char *const PAYLOAD = "::t <- {n = 1, list = [1, 2.5, \"s\", null, true], inner = {k = \"v\"}}";

// The payload as sq_cross_push renders it in the receiving VM.
std::string cross_pushed(ScriptVm &from, ScriptVm &to)
{
  SQInteger topFrom = sq_gettop(from.v), topTo = sq_gettop(to.v);
  sq_pushroottable(from.v);
  sq_pushstring(from.v, "t", -1);
  sq_get(from.v, -2);
  EXPECT_TRUE(sq_cross_push(from.v, -1, to.v, nullptr));
  sq_pushroottable(to.v);
  sq_pushstring(to.v, "pushed", -1);
  // The stack holds the pushed value, the root table and the key, so -3 is the value.
  sq_push(to.v, -3);
  sq_newslot(to.v, -3, SQFalse);
  sq_settop(from.v, topFrom);
  sq_settop(to.v, topTo);
  return to.eval("return ::dump(::pushed)");
}

// Members are constructed in order, so `a` is bound first and sends visit it before `b`. The error
// test and the written event test depend on that.
class TwoVms : public ::testing::Test
{
protected:
  ScriptVm a{"a"}, b{"b"};
};

TEST_F(TwoVms, PayloadArrivesOnceAsIndependentCopy)
{
  ASSERT_EQ(b.run("::eb.subscribe(\"e\", function(p) { ::log.append(::dump(p)); p.n = 99 })"), "");
  ASSERT_EQ(a.run(PAYLOAD), "");
  ASSERT_EQ(a.run("::eb.send(\"e\", ::t)"), "");
  a.process();
  EXPECT_EQ(a.takeLog(), "");
  b.process();
  // The second pass must add nothing, which shows that the event was queued once.
  b.process();
  EXPECT_EQ(b.takeLog(), cross_pushed(a, b));
  // The handler set n to 99 in its copy; the sender's table must not change.
  EXPECT_EQ(a.eval("return ::t.n"), "1");
}

// Event 1 skips its sender and reaches b alone. Event 2 reaches both. Event 3 has the source "b",
// which a's unfiltered handler takes and b's own filter refuses.
TEST_F(TwoVms, ForeignSendsAndQueriesLeaveTheSenderOut)
{
  ASSERT_EQ(a.run("::eb.subscribe(\"e\", @(p) ::log.append($\"a{p}\"))"), "");
  ASSERT_EQ(b.run("::eb.subscribe(\"e\", @(p) ::log.append($\"b{p}\"), \"a\")"), "");
  EXPECT_EQ(a.eval("return $\"{::eb.has_foreign_listeners(\"e\")} {::eb.has_listeners(\"e\")}\""), "true true");
  EXPECT_EQ(b.eval("return ::eb.has_foreign_listeners(\"e\")"), "true");
  ASSERT_EQ(a.run("::eb.send_foreign(\"e\", 1); ::eb.send(\"e\", 2)"), "");
  ASSERT_EQ(b.run("::eb.send(\"e\", 3)"), ""); // b's own handler takes only "a"
  a.process();
  b.process();
  EXPECT_EQ(a.takeLog(), "a2 a3");
  EXPECT_EQ(b.takeLog(), "b1 b2");
}

// VM a is served first and by reference, which works for a function too. The copy for b then
// fails, and the sender gets the error although its own event stays queued.
TEST_F(TwoVms, UncopyablePayloadIsTheSendersErrorAndEarlierVmsKeepTheEvent)
{
  ASSERT_EQ(a.run("::eb.subscribe(\"e\", @(p) ::log.append(typeof p))"), "");
  ASSERT_EQ(b.run("::eb.subscribe(\"e\", @(p) ::log.append(typeof p))"), "");
  for (const char *payload : {"@() 1", "{f = @() 1}"})
  {
    std::string send = std::string("::eb.send(\"e\", ") + payload + ")";
    std::string err = a.run(send.c_str());
    // A search limited to position 0 checks that the message starts with this text; the VM address
    // after it varies.
    EXPECT_EQ(err.rfind("Cross-push failed, target VM = ", 0), 0u) << err;
  }
  EXPECT_EQ(a.run(R"(
    try { ::eb.send("e", @() 1) } catch (e) { ::log.append(typeof e.payload) })"), "");
  a.process();
  b.process();
  // The caught error first, then the three events a kept.
  EXPECT_EQ(a.takeLog(), "function function table function");
  EXPECT_EQ(b.takeLog(), "");
}

TEST_F(TwoVms, MtsafeModeCarriesJsonDocuments)
{
  sqeventbus::set_mtsafe_mode(true);
  ASSERT_EQ(b.run("::eb.subscribe(\"e\", @(p) ::log.append(::dump(p)))"), "");
  ASSERT_EQ(a.run(PAYLOAD), "");
  std::string sent = a.run("::eb.send(\"e\", ::t); ::eb.send(\"e\", 7); ::eb.send(\"e\")");
  std::string refused = a.run("::eb.send(\"e\", {f = @() 1})");
  // The mode is one switch for the whole registry, so it is turned off before the results are
  // checked, to keep it from reaching other tests.
  sqeventbus::set_mtsafe_mode(false);
  EXPECT_EQ(sent, "");
  EXPECT_NE(refused.find("has no JSON form"), std::string::npos) << refused;
  b.process();
  // The JSON route must give the same dump as a direct cross push, including the float, the null
  // and the nested table.
  EXPECT_EQ(b.takeLog(), cross_pushed(a, b) + " 7 null");
}

// Payloads travel in the JSON forms the script value conversions share: a
// blob as a blob object, an instance as the object of its members, both in a
// mtsafe document and in a native sender's jsoncpp value.
TEST_F(TwoVms, BlobsAndInstancesTravelInTheSharedJsonForms)
{
  // Both VMs need the blob class: a to create one, b to test what arrives with instanceof.
  for (ScriptVm *vm : {&a, &b})
  {
    vm->modules->registerIoStreamLib();
    ASSERT_EQ(vm->run("::blob <- require(\"iostream\").blob"), "");
  }
  ASSERT_EQ(b.run(R"(::eb.subscribe("e", function(p) {
      ::log.append(p instanceof ::blob ? $"blob {p.len()}:{p[0]},{p[1]},{p[2]}" : ::dump(p))
    }))"), "");
  sqeventbus::set_mtsafe_mode(true);
  std::string sent = a.run("let b = ::blob(3); b[1] = 65; ::eb.send(\"e\", b); ::eb.send(\"e\", (class { x = 1 })())");
  sqeventbus::set_mtsafe_mode(false);
  EXPECT_EQ(sent, "");
  // Written by hand in the shape of a blob object. The data [2, "C"] must arrive as the bytes 0, 0
  // and 67.
  Json::Value native(Json::objectValue);
  native["!blob!"] = 3;
  native["data"].append(2);
  native["data"].append("C");
  sqeventbus::send_event("e", native);
  b.process();
  EXPECT_EQ(b.takeLog(), "blob 3:0,65,0 {x=1} blob 3:0,0,67");
}

TEST_F(TwoVms, WrittenEventIsBuiltOnceInEachListeningVm)
{
  // Bound but without handlers, so `fill` must not run for it.
  ScriptVm quiet("quiet");
  ASSERT_EQ(a.run("::eb.subscribe(\"done\", @(p) ::log.append($\"{p.vm}:{p.code}\"), \"http\")"), "");
  ASSERT_EQ(b.run(R"(
    ::eb.subscribe("done", @(p) ::log.append($"second saw {p?.mark}"))
    ::eb.subscribe("done", function(p) { ::log.append($"{p.vm}:{p.code}"); p.mark <- "set" })
    ::eb.subscribe("done", @(p) ::log.append("wrong source"), "native"))"), "");
  // Records the VM of each call, which shows how often and in what order the table was built. The
  // event without listeners must add nothing.
  std::vector<HSQUIRRELVM> filled;
  auto fill = [&](sqeventbus::Value &v) {
    filled.push_back(v.getVM());
    v.setStr("vm", v.getVM() == a.v ? "a" : "b");
    v.setInt("code", 200);
  };
  sqeventbus::write_event_main_thread("done", fill, "http");
  sqeventbus::write_event_main_thread("nobody listens", fill, "http");
  EXPECT_EQ(filled, (std::vector<HSQUIRRELVM>{a.v, b.v}));
  // Queued, not delivered, until each VM processes its events.
  EXPECT_EQ(a.takeLog() + b.takeLog(), "");
  a.process();
  b.process();
  quiet.process();
  EXPECT_EQ(a.takeLog(), "a:200");
  // The newer handler runs first and sets `mark`; the older one sees it because both get the same
  // table.
  EXPECT_EQ(b.takeLog(), "b:200 second saw set");
}

// The queue of b holds events by four routes: its own script, another VM, native code on this
// thread and native code on a second thread.
TEST_F(TwoVms, UnbindingDropsQueuedEventsAndReleasesTheirPayloads)
{
  ASSERT_EQ(b.run("::eb.subscribe(\"e\", @(p) ::log.append(\"delivered\"))"), "");
  ASSERT_EQ(b.run("let t = {n = 1}; ::w <- t.weakref(); ::eb.send(\"e\", t)"), "");
  ASSERT_EQ(a.run("::eb.send(\"e\", {n = 2})"), "");
  sqeventbus::send_event_no_payload("e");
  std::thread([] { sqeventbus::send_event("e", Json::Value(3)); }).join();
  // After the script ends, the queued event is what keeps the table alive. The weak reference
  // turning null after unbind proves that the event was released.
  EXPECT_EQ(b.eval("return ::w == null"), "false");
  sqeventbus::unbind(b.v);
  EXPECT_EQ(b.eval("return ::w == null"), "true");
  EXPECT_FALSE(sqeventbus::has_listeners_native("e"));
  EXPECT_EQ(b.takeLog(), "");
}

// The registry takes four VMs. The refused one must not get the module, and the four bound before
// it must go on exchanging events.
TEST(BoundVms, FifthVmIsRefusedAndBindsNothing)
{
  std::vector<std::unique_ptr<ScriptVm>> vms;
  for (const char *id : {"v1", "v2", "v3", "v4"})
  {
    vms.push_back(std::make_unique<ScriptVm>(id));
    ASSERT_TRUE(vms.back()->bound) << id;
  }
  ScriptVm fifth("v5");
  EXPECT_FALSE(fifth.bound);
  // A non-empty result is the error of require, as bind refuses before it registers the module.
  EXPECT_EQ(fifth.run("return require(\"eventbus\")").empty(), false);
  ASSERT_EQ(vms[3]->run("::eb.subscribe(\"e\", @(p) ::log.append(p))"), "");
  ASSERT_EQ(vms[0]->run("::eb.send(\"e\", \"from v1\")"), "");
  vms[3]->process();
  EXPECT_EQ(vms[3]->takeLog(), "from v1");
  // A freed place takes a new VM.
  vms.erase(vms.begin());
  ScriptVm late("late");
  EXPECT_TRUE(late.bound);
}

// With no VM bound the search has nothing to visit and must answer false. It also relies on
// earlier tests having unbound theirs.
TEST(BoundVms, NoListenersWithoutBoundVms) { EXPECT_FALSE(sqeventbus::has_listeners_native("e")); }
} // namespace
