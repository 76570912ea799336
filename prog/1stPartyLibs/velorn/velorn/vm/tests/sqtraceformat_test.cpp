// Error traces rendered as text.
#include "shared_state_fixture.h"

#include <sqarray.h>
#include <sqtable.h>
#include <sqtraceformat.h>
#include <sqvm.h>
#include <velorn.h>

#include <stdarg.h>
#include <stdio.h>
#include <string>
#include <utility>
#include <vector>

namespace
{
// Shared by the whole file: capture_print appends each chunk here, so a trace printed in several
// calls still ends up as one text.
std::string printed;
void capture_print(HSQUIRRELVM, const SQChar *fmt, ...)
{
  // vsnprintf cuts a chunk to 4095 characters plus the terminator, so an expected text longer than
  // that could not match.
  char buf[4096];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  printed += buf;
}

// Builds traces by hand from tables and arrays, so that the tests choose which fields a frame has
// instead of taking what a real error would capture.
class TraceFormatTest : public ScriptThreadTest
{
protected:

  void SetUp() override
  {
    // The string outlives each fixture object; without this, text printed by an earlier test would
    // show up in the next one's comparison.
    printed.clear();
  }

  SQObjectPtr table(std::vector<std::pair<const char *, SQObjectPtr>> fields)
  {
    SQObjectPtr t(SQTable::Create(ss, 4));
    for (auto &f : fields)
      _table(t)->NewSlot(str(f.first), f.second);
    return t;
  }
  SQObjectPtr array(std::vector<SQObjectPtr> items)
  {
    SQObjectPtr a(SQArray::Create(ss, 0));
    for (auto &i : items)
      _array(a)->Append(i);
    return a;
  }
  // Returns the text and, through added, the formatter's own answer whether it wrote anything, so
  // that a test can check the two separately.
  std::string render(const SQObjectPtr &trace, bool *added = nullptr)
  {
    sqvector<char> buf(ss->_alloc_ctx);
    bool ok = sqasync::format_task_trace(vm, trace, buf);
    if (added)
      *added = ok;
    // The buffer is taken by its size, not by a terminator, and its block may be null when nothing
    // was written, hence the empty literal.
    return std::string(buf._vals ? buf._vals : "", buf.size());
  }
  static SQObjectPtr i(SQInteger v) { return SQObjectPtr(v); }
};
} // namespace

// A frame without kind renders as "at", or "awaited at" when its awaited field is true. The
// launched frames, one with no func and one with an empty func, show their source, line and
// "<root>". An empty table still gives a line with "?" and 0 as defaults, while the integer gives
// none, so seven items make six lines.
TEST_F(TraceFormatTest, FramesByKindWithDefaultsForMissingFields)
{
  SQObjectPtr trace = array({
    table({{"func", str("update")}, {"source", str("ui/hud.nut")}, {"line", i(12)}}),
    table({{"func", str("wait")}, {"source", str("net.nut")}, {"line", i(3)}, {"awaited", SQObjectPtr(true)}}),
    table({{"source", str("main.nut")}, {"line", i(40)}, {"kind", str("launched")}}),
    table({{"func", str("")}, {"source", str("m.nut")}, {"line", i(1)}, {"kind", str("launched")}}),
    table({{"func", str("run")}, {"source", str("task.nut")}, {"line", i(9)}, {"kind", str("taskroot")}}),
    table({}),
    SQObjectPtr(i(5)), // not a table: skipped
  });
  EXPECT_EQ(render(trace), "    at update (ui/hud.nut:12)\n"
                           "    awaited at wait (net.nut:3)\n"
                           "    launched at main.nut:40 <root>\n"
                           "    launched at m.nut:1 <root>\n"
                           "    task root: run (task.nut:9)\n"
                           "    at ? (?:0)\n");
}

// Entries that have a value, null included, render that value; entries without one fall back on
// type and its details, such as count, func or gstate. A missing name renders as "?".
TEST_F(TraceFormatTest, ValueEntriesRenderByValueOrType)
{
  // The two lengths sit on either side of the cut: 120 characters are kept whole, while 121 become
  // the first 120 followed by "..." inside the quotes.
  std::string s120(120, 's'), s121(121, 'l');
  SQObjectPtr locals = array({
    table({{"name", str("n")}, {"value", SQObjectPtr()}}),
    table({{"name", str("flag")}, {"value", SQObjectPtr(true)}, {"captured", SQObjectPtr(true)}}),
    table({{"name", str("count")}, {"value", i(-3)}}),
    table({{"name", str("ratio")}, {"value", SQObjectPtr(SQFloat(0.5f))}}),
    table({{"name", str("short")}, {"value", str(s120.c_str())}}),
    table({{"name", str("long")}, {"value", str(s121.c_str())}}),
    table({{"name", str("list")}, {"type", str("array")}, {"count", i(4)}}),
    table({{"name", str("map")}, {"type", str("table")}, {"count", i(2)}}),
    table({{"name", str("cb")}, {"type", str("function")}, {"func", str("onTick")}, {"source", str("t.nut")},
      {"line", i(7)}}),
    table({{"name", str("nat")}, {"type", str("function")}, {"func", str("print")}}),
    table({{"name", str("gen")}, {"type", str("generator")}, {"gstate", str("suspended")}}),
    table({{"name", str("obj")}, {"type", str("instance")}}),
    table({{"type", str("userdata")}}),
  });
  // localsMore counts locals that are not in the list; 3 gives the closing line "... (3 more)".
  SQObjectPtr trace = array({table({{"func", str("f")}, {"source", str("a.nut")}, {"line", i(2)},
    {"locals", locals}, {"localsMore", i(3)}})});
  EXPECT_EQ(render(trace), "    at f (a.nut:2)\n"
                           "      n = null\n"
                           "      flag (captured) = true\n"
                           "      count = -3\n"
                           "      ratio = 0.5\n"
                           "      short = '" + s120 + "'\n"
                           "      long = '" + std::string(120, 'l') + "...'\n"
                           "      list = array(4)\n"
                           "      map = table(2 keys)\n"
                           "      cb = function onTick (t.nut:7)\n"
                           "      nat = function print\n"
                           "      gen = generator(suspended)\n"
                           "      obj = instance\n"
                           "      ? = userdata\n"
                           "      ... (3 more)\n");
}

// A single frame table is no trace, and an empty array is one without text; the formatter answers
// false for both.
TEST_F(TraceFormatTest, OnlyArraysRenderAndPrintingNeedsText)
{
  bool added = true;
  EXPECT_EQ(render(table({{"func", str("f")}}), &added), "");
  EXPECT_FALSE(added);
  render(array({}), &added);
  EXPECT_FALSE(added);

  // With no text to show, even the "ERROR TRACE" heading must stay away.
  PrintErrorTrace(vm, array({}), capture_print);
  EXPECT_EQ(printed, "");
  // A null print function must be tolerated; the same trace is printed in the next call, so the
  // silence here comes from the missing function.
  PrintErrorTrace(vm, array({table({{"func", str("g")}, {"source", str("b.nut")}, {"line", i(5)}})}), nullptr);
  EXPECT_EQ(printed, "");
  PrintErrorTrace(vm, array({table({{"func", str("g")}, {"source", str("b.nut")}, {"line", i(5)}})}), capture_print);
  EXPECT_EQ(printed, "\nERROR TRACE\n    at g (b.nut:5)\n");
}

TEST_F(TraceFormatTest, ApiPushesTheRenderedTextOfATraceOnly)
{
  // The SQObjectPtr keeps each value alive until its turn in the loop; a null text marks the cases
  // in which nothing may be pushed.
  struct Case
  {
    const char *what;
    SQObjectPtr value;
    SQRESULT result;
    const char *text;
  } cases[] = {
    {"a trace", array({table({{"func", str("g")}, {"source", str("b.nut")}, {"line", i(5)}})}), SQ_OK,
      "    at g (b.nut:5)\n"},
    {"an empty trace", array({}), SQ_ERROR, nullptr},
    {"a table", table({{"func", str("g")}}), SQ_ERROR, nullptr},
    {"null", SQObjectPtr(), SQ_ERROR, nullptr},
  };
  for (const Case &c : cases)
  {
    sq_pushobject(vm, c.value);
    // Taken with the input already pushed: success must leave top + 1 values and failure exactly
    // top.
    SQInteger top = sq_gettop(vm);
    EXPECT_EQ(sq_formattrace(vm, -1), c.result) << c.what;
    if (c.text)
    {
      const SQChar *text = nullptr;
      // Stops the test here because without a pushed result index -1 would name the input value,
      // not a string.
      ASSERT_EQ(sq_gettop(vm), top + 1) << c.what;
      sq_getstring(vm, -1, &text);
      EXPECT_STREQ(text, c.text) << c.what;
    }
    else
      EXPECT_EQ(sq_gettop(vm), top) << c.what;
    // Drops the input and the result, if there is one, so that each case starts at the same
    // height; the text has been compared by then, while its string was still on the stack.
    sq_settop(vm, top - 1);
  }
}
