// What one VM's handlers receive, and in which order, for sequences of
// subscriptions and sends from scripts and from native code.
#include "script_vm.h"

#include <velorn/sqEventBus.h>

#include <gtest/gtest.h>
#include <ctype.h>

namespace
{
// The empty string checks the starting value, since no byte is mixed in. The longer prefixes of
// "foobar" then show where a wrong step would first make a difference.
TEST(EventBusHash, PublishedFnv1aVectors)
{
  struct Vector
  {
    const char *text;
    uint32_t hash;
  } vectors[] = {
    {"", 0x811c9dc5u}, {"a", 0xe40c292cu}, {"b", 0xe70c2de5u}, {"c", 0xe60c2c52u}, {"d", 0xe10c2473u},
    {"e", 0xe00c22e0u}, {"f", 0xe30c2799u}, {"fo", 0x6222e842u}, {"foo", 0xa9f37ed7u}, {"foob", 0x3f5076efu},
    {"fooba", 0x39aaa18au}, {"foobar", 0xbf9cf968u},
  };
  for (const Vector &t : vectors)
    EXPECT_EQ(sqeventbus::fnv1a(t.text), t.hash) << '"' << t.text << '"';
  // Bytes are taken unsigned: a sign-extended byte gives another hash.
  EXPECT_EQ(sqeventbus::fnv1a("\xff"), (0x811c9dc5u ^ 0xffu) * 0x01000193u);
}

// Each case runs `script` in a VM bound as "ui", then two processing passes;
// `delivered` is the log after each pass, each pass ending in "/".
struct Sequence
{
  const char *name;
  // Finds the module as ::eb and writes to ::log; whatever it logs itself comes before the first
  // pass.
  const char *script;
  // "e0 /e1 /" means e0 in the first pass and e1 in the second. "/" alone means that neither the
  // script nor the passes logged anything.
  const char *delivered;
};

// Several expectations rest on handlers being picked at send time. In the unsubscribing case both
// events already hold g when h removes it, so the log is "h g h g". In the twice-subscribed case
// the one-hit call returns false and f stays a lasting handler, hence two f. In the source filter
// case the newest handler, the star one, comes first for each of the three sends, followed by the
// one whose filter names the sender.
const Sequence SEQUENCES[] = {
  {"newest subscription first", R"(
    ::eb.subscribe("e", @(p) ::log.append("A"))
    ::eb.subscribe("e", @(p) ::log.append("B"))
    ::eb.send("e"))",
    "B A /"},
  {"events in send order, payload as sent", R"(
    ::eb.subscribe("e", @(p) ::log.append(::dump(p)))
    ::eb.send("e", 1)
    ::eb.send("e", {a = [1, "x"]})
    ::eb.send("e")
    ::eb.send("e", null))",
    "1 {a=[1,'x']} null null /"},
  {"a handler subscribed after the send misses it", R"(
    ::eb.send("e", 1)
    ::eb.subscribe("e", @(p) ::log.append("late")))",
    "/"},
  {"sending only queues", R"(
    ::eb.subscribe("e", @(p) ::log.append("handled"))
    ::eb.send("e")
    ::log.append("sent"))",
    "sent handled /"},
  {"one-hit handler takes one event", R"(
    ::eb.subscribe_onehit("e", @(p) ::log.append($"once{p}"))
    ::eb.send("e", 1)
    ::eb.send("e", 2))",
    "once1 /"},
  {"an event sent by a handler waits for the next pass", R"(
    ::eb.subscribe("e", function(p) { ::log.append($"e{p}"); if (p < 2) ::eb.send("e", p + 1) })
    ::eb.send("e", 0))",
    "e0 /e1 /"},
  {"source filters", R"(
    ::eb.subscribe("e", @(p) ::log.append($"native-only{p}"), ["native"])
    ::eb.subscribe("e", @(p) ::log.append($"ui-only{p}"), "ui")
    ::eb.subscribe("e", @(p) ::log.append($"star{p}"), "*")
    ::eb.send("e", 1)
    ::native_send("e")
    ::native_send("e", "ui"))",
    "star1 ui-only1 starnull native-onlynull starnull ui-onlynull /"},
  {"twice subscribed, once unsubscribed", R"(
    let f = @(p) ::log.append("f")
    ::log.append(::eb.subscribe("e", f))
    ::log.append(::eb.subscribe_onehit("e", f))
    ::eb.send("e")
    ::eb.send("e")
    ::log.append(::eb.unsubscribe("e", f))
    ::log.append(::eb.eventbus_unsubscribe("e", f)))",
    "true false true false f f /"},
  {"unsubscribing inside a handler keeps the event for the others", R"(
    let g = @(p) ::log.append("g")
    ::eb.subscribe("e", g)
    ::eb.subscribe("e", function(p) { ::log.append("h"); ::eb.unsubscribe("e", g) })
    ::eb.send("e")
    ::eb.send("e"))",
    "h g h g /"},
  {"a failing handler does not stop the next", R"(
    ::eb.subscribe("e", @(p) ::log.append("second"))
    ::eb.subscribe("e", function(p) { ::log.append("first"); throw "boom" })
    ::eb.send("e"))",
    "first second /"},
  {"a same-VM payload is the sender's object", R"(
    let t = {n = 1}
    ::eb.subscribe("e", function(p) { p.n = 2 })
    ::eb.subscribe("e", @(p) ::log.append(p.n))
    ::eb.send("e", t)
    ::eb.subscribe("check", @(p) ::log.append($"sender{t.n}"))
    ::native_send("check"))",
    "1 sender2 /"},
  {"names that collide in the hash are one event", R"(
    ::eb.subscribe("costarring", @(p) ::log.append("costarring"))
    ::eb.subscribe("liquid", @(p) ::log.append("liquid"))
    ::eb.send("liquid"))",
    "liquid costarring /"},
  {"prefixed twins are the same functions", R"(
    ::eb.eventbus_subscribe("e", @(p) ::log.append($"e{p}"))
    ::eb.eventbus_subscribe_onehit("o", @(p) ::log.append($"o{p}"))
    ::log.append(::eb.eventbus_has_listeners("e"), ::eb.eventbus_has_foreign_listeners("e"))
    ::eb.eventbus_send("e", 1)
    ::eb.eventbus_send("o", 2)
    ::eb.eventbus_send("o", 3)
    ::eb.eventbus_send_foreign("e", 4))",
    "true false e1 o2 /"},
  {"listeners as seen from this VM", R"(
    ::eb.subscribe("n", @(p) null, "native")
    ::eb.subscribe("u", @(p) null, ["x", "ui"])
    ::log.append(::eb.has_listeners("n"), ::eb.has_listeners("u"), ::eb.has_foreign_listeners("u"))
    ::eb.send_foreign("u"))",
    "false true false /"},
  {"a bad filter subscribes nothing", R"(
    let f = @(p) ::log.append("f")
    foreach (filter in [[], ["ui", 1], ["ui", null]]) {
      try { ::eb.subscribe("e", f, filter) } catch (e) { ::log.append(e) }
    }
    ::log.append(::eb.has_listeners("e"))
    ::eb.send("e")
    ::native_send("e"))",
    "Empty filters array Source name must be a string Source name must be a string false /"},
  {"filter array: duplicates and order do not matter", R"(
    ::eb.subscribe("e", @(p) ::log.append($"{p}"), ["b", "a", "b"])
    ::native_send("e", "a")
    ::native_send("e", "b")
    ::native_send("e", "c"))",
    "null null /"},
};

// Lets a script send as native code does. Without a second argument `source` stays null, which the
// bus treats as "native".
SQInteger native_send(HSQUIRRELVM v)
{
  const SQChar *name = nullptr, *source = nullptr;
  sq_getstring(v, 2, &name);
  if (sq_gettop(v) > 2)
    sq_getstring(v, 3, &source);
  // Carries no payload, so handlers log null for these events.
  sqeventbus::send_event_no_payload(name, source);
  return 0;
}

class EventBusDelivery : public ::testing::TestWithParam<Sequence>
{
};

// Binds the VM, adds the global native_send, runs the script and then compares the log of two
// passes with the expected string.
TEST_P(EventBusDelivery, DeliveredOrder)
{
  const Sequence &c = GetParam();
  ScriptVm vm("ui");
  ASSERT_TRUE(vm.bound);
  sq_pushroottable(vm.v);
  sq_pushstring(vm.v, "native_send", -1);
  sq_newclosure(vm.v, native_send, 0);
  sq_newslot(vm.v, -3, SQFalse);
  sq_poptop(vm.v);
  ASSERT_EQ(vm.run(c.script), "");
  std::string log;
  // The second pass shows what handlers sent during the first one, and that an event is not
  // delivered twice.
  for (int pass = 0; pass < 2; pass++)
  {
    // On the first pass this holds what the script logged while running. Taking it before process
    // keeps it apart from the handlers' output, as in "sent handled /".
    std::string before = vm.takeLog();
    vm.process();
    std::string got = vm.takeLog();
    for (const std::string &part : {before, got})
      if (!part.empty())
        log += part + " ";
    // A later pass that delivered nothing adds nothing.
    if (!got.empty() || pass == 0)
      log += "/";
  }
  EXPECT_EQ(log, c.delivered);
}

INSTANTIATE_TEST_SUITE_P(Sequences, EventBusDelivery, ::testing::ValuesIn(SEQUENCES),
  [](const auto &info) {
    // Test names may hold just letters, digits and underscores, so "one-hit handler takes one
    // event" becomes "one_hit_handler_takes_one_event". The cast is needed because isalnum is
    // undefined for negative values.
    std::string n;
    for (const char *p = info.param.name; *p; p++)
      n += isalnum((unsigned char)*p) ? *p : '_';
    return n;
  });

// Same-VM payloads are passed by reference, so without freezing the assignment would reach the
// sender's table. Here it must throw inside the handler.
TEST(EventBusDelivery, FrozenDeliveredPayloadRefusesChanges)
{
  ScriptVm vm("ui", true);
  ASSERT_EQ(vm.run(R"(
    let t = {n = 1}
    ::eb.subscribe("e", function(p) { try { p.n = 2 } catch (e) { ::log.append("refused") } })
    ::eb.send("e", t)
    ::t <- t)"), "");
  vm.process();
  EXPECT_EQ(vm.takeLog(), "refused");
  // The script stored its table in ::t to make it readable here; n must still be 1 after the
  // refused write.
  EXPECT_EQ(vm.eval("return ::t.n"), "1");
  // Plain values have nothing to freeze and arrive as they are.
  ASSERT_EQ(vm.run("::eb.subscribe(\"n\", @(p) ::log.append(p)); ::eb.send(\"n\", 5); ::eb.send(\"n\")"), "");
  vm.process();
  EXPECT_EQ(vm.takeLog(), "5 null");
}

// The handler is a named function because the report takes its name from the closure. The text
// goes through the VM's error print function, which the test reads back as `printed`.
TEST(EventBusDelivery, FailingHandlerIsReportedByName)
{
  ScriptVm vm("ui");
  ASSERT_EQ(vm.run(R"(
    function failing(p) { throw "boom" }
    ::eb.subscribe("e", failing)
    ::eb.send("e"))"), "");
  vm.process();
  EXPECT_NE(vm.printed.find("Failed to call velorn function failing"), std::string::npos) << vm.printed;
}

// The calls cover a wrong event type, a wrong callback type, a wrong filter type, and too few or
// too many arguments. A non-empty result of run is the error text.
TEST(EventBusDelivery, WrongArgumentsAreRefusedByTheDeclaration)
{
  ScriptVm vm("ui");
  for (const char *call : {"::eb.subscribe(1, @(p) null)", "::eb.subscribe(\"e\", 1)", "::eb.subscribe(\"e\", @(p) null, 5)",
         "::eb.send()", "::eb.send(\"e\", 1, 2)", "::eb.unsubscribe(\"e\")", "::eb.has_listeners(3)"})
    EXPECT_NE(vm.run(call), "") << call;
  // Two of the refused calls named "e" as the event, so this shows that they left no handler
  // behind.
  EXPECT_EQ(vm.eval("return ::eb.has_listeners(\"e\")"), "false");
}
} // namespace
