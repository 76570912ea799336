// The call-stack report and the default error handlers, through the print
// function a host gives the VM.
#include "aux_script_runner.h"

#include <sqstdaux.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace
{
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Scripts run through run_aux_script with a few natives bound for each test, and what they print
// is compared with the expected text of the call-stack report or of the default error handlers.
// print_report and both_reports ask for the report from inside a running script; fail_natively and
// long_error raise formatted errors for the handlers to print. The last test drives a VM by hand
// instead, because it needs a trace value and a handler call with no script frame on the stack.
SQInteger print_report(HSQUIRRELVM v)
{
  sqstd_printcallstack(v);
  return 0;
}

// Prints the string form framed by "<" and ">", then the printed form, so
// that one run shows whether both have the same text.
SQInteger both_reports(HSQUIRRELVM v)
{
  // A failure is passed on as this native's own error, so nothing half framed is printed.
  if (sqstd_formatcallstackstring(v) < 0)
    return SQ_ERROR;
  // s points into the string on top of the stack; the string is not popped here, so the pointer
  // holds through the print below.
  const SQChar *s = nullptr;
  SQInteger len = 0;
  sq_getstringandsize(v, -1, &s, &len);
  // The precision of "%.*s" must be an int, hence the cast. Going through the VM's print function
  // puts both forms into the same captured output.
  sq_getprintfunc(v)(v, "<%.*s>", int(len), s);
  sqstd_printcallstack(v);
  return 0;
}

SQInteger fail_natively(HSQUIRRELVM v) { return sqstd_throwerrorf(v, "native failure %d", 42); }

// The bar after the thousand x's is lost if the message is cut at the end. The temporary string
// lives until the full expression ends, so its c_str() outlasts the call.
SQInteger long_error(HSQUIRRELVM v) { return sqstd_throwerrorf(v, "%s|", std::string(1000, 'x').c_str()); }

std::string run_report(const char *src)
{
  // No error handlers are installed here, so for a script that runs through the output is the
  // report alone.
  return run_aux_script(src, [](HSQUIRRELVM v) { bind_natives(v, {{"report", print_report}}); });
}

// Installs the default handlers before the script compiles.
std::string run_with_handlers(const char *src)
{
  return run_aux_script(src, [](HSQUIRRELVM v) {
    // Compile errors reach the installed handlers too, which the compile error test depends on.
    sqstd_seterrorhandlers(v);
    bind_natives(v, {{"fail_natively", fail_natively}, {"long_error", long_error}});
  });
}

// A script and its expected output: the whole output in the report test, just its beginning in the
// handler test.
struct Case
{
  const char *src;
  const char *out;
};

TEST(CallStackReport, ListsFramesThenEachFramesLocalsByType)
{
  // A frame's locals are listed last declared first, ending with this: f(1, 2.5) gives y, x, this.
  // In the first case arr has seven elements, so four are shown, then "..." and the size (7).
  static const Case cases[] = {
    {"let t = {a = 1}\nlocal s = \"hi\"\nlocal arr = [1,2,3,4,5,6,7]\n"
     "function f(x, y) { report() }\nf(1, 2.5)\n",
      "\nCALLSTACK\n"
      "*FUNCTION [f()] test.nut:4\n"
      "*FUNCTION [__main__()] test.nut:5\n"
      "\nLOCALS\n"
      "[y] 2.5\n[x] 1\n[this] NULL\n"
      "[f] CLOSURE=FN:f\n[arr] ARRAY=[1, 2, 3, 4, ...] (7)\n[s] \"hi\"\n[t] TABLE={a=1}\n[vargv] ARRAY=[]\n"
      "[this] NULL\n"},
    // Elements in value form: strings quoted, containers and functions by
    // kind, the rest as the VM converts them (an instance's _tostring).
    {"class C { function _tostring() { return \"c!\" } }\n"
     "local a = [\"s\", null, true, {}]\nlocal b = [[], C, report, 0.5]\nlocal i = C()\nlocal k = C\n"
     "local w = a.weakref()\n"
     "local g = (function() { yield 1 })()\nreport()\n",
      "\nCALLSTACK\n*FUNCTION [__main__()] test.nut:8\n\nLOCALS\n"
      "[g] GENERATOR\n[w] WEAKREF\n[k] CLASS\n[i] INSTANCE=c!\n[b] ARRAY=[ARRAY, CLASS, FN:report, 0.5]\n"
      "[a] ARRAY=[\"s\", null, true, TABLE]\n[C] CLASS\n[vargv] ARRAY=[]\n[this] NULL\n"},
    // A native frame below the innermost one is listed, without a line.
    {"[1].map(function(_) { report() })\n",
      "\nCALLSTACK\n*FUNCTION [(test.nut:1)()] test.nut:1\n*FUNCTION [map()] NATIVE:-1\n*FUNCTION [__main__()] test.nut:1\n"
      "\nLOCALS\n[_] 1\n[this] NULL\n[vargv] ARRAY=[]\n[this] NULL\n"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(run_report(c.src), c.out) << c.src;
}

TEST(CallStackReport, ContainersShowTheirFirstEntriesAndTheirSize)
{
  // The sizes lie on both sides of the limits: four array elements or three table entries print
  // whole, and one more brings "..." and the count.
  std::string out = run_report("local t4 = {a=1, b=1, c=1, d=1}\nlocal t3 = {a=1, b=1, c=1}\nlocal a5 = [1,2,3,4,5]\n"
                               "local a4 = [1,2,3,4]\nreport()\n");
  EXPECT_THAT(out, HasSubstr("[a4] ARRAY=[1, 2, 3, 4]\n"));
  EXPECT_THAT(out, HasSubstr("[a5] ARRAY=[1, 2, 3, 4, ...] (5)\n"));
  // The order in which a table is walked is not fixed here, so the pattern accepts the keys in any
  // order.
  EXPECT_THAT(out, ContainsRegex("\\[t3\\] TABLE=\\{[abc]=1, [abc]=1, [abc]=1\\}\n"));
  EXPECT_THAT(out, ContainsRegex("\\[t4\\] TABLE=\\{[abcd]=1, [abcd]=1, [abcd]=1, \\.\\.\\.\\} \\(4\\)\n"));
}

TEST(CallStackReport, LocalsOfTheInnermostTenFramesOnly)
{
  // deep(11) calls itself down to n == 0, which makes twelve frames with n == 0 innermost. mark
  // repeats n, so each number printed tells which frame's locals were listed.
  std::string out =
    run_report("function deep(n) { local mark = n\n if (n == 0) report()\n else deep(n - 1) }\ndeep(11)\n");
  size_t frames = 0;
  for (size_t at = out.find("*FUNCTION [deep()]"); at != std::string::npos; at = out.find("*FUNCTION [deep()]", at + 1))
    frames++;
  // The limit applies to locals; the frame list still has all twelve.
  EXPECT_EQ(frames, 12u);
  // Level 0 is the native report itself, without locals.
  for (int n = 0; n <= 8; n++)
    EXPECT_THAT(out, HasSubstr("[mark] " + std::to_string(n) + "\n"));
  // Level 0 is the native and levels 1 to 9 hold marks 0 to 8, so marks 9 to 11 lie beyond the
  // tenth level. The newline in the pattern above keeps "[mark] 1" from matching 10 or 11.
  for (int n = 9; n <= 11; n++)
    EXPECT_THAT(out, ::testing::Not(HasSubstr("[mark] " + std::to_string(n) + "\n")));
}

TEST(CallStackReport, StringFormEqualsPrintedFormWhileTheBufferGrows)
{
  std::string src = "local big = \"" + std::string(1000, 'q') + "\"\nlocal small = [1]\nboth()\n";
  std::string out = run_aux_script(src.c_str(),
    [](HSQUIRRELVM v) { bind_natives(v, {{"both", both_reports}}); });
  // The first '>' must be the closing frame, so the script may not bring that character into the
  // report. For "<ab>ab" close is 3, and both substrings are "ab".
  size_t close = out.find('>');
  ASSERT_NE(close, std::string::npos);
  std::string as_string = out.substr(1, close - 1);
  EXPECT_EQ(as_string, out.substr(close + 1));
  EXPECT_THAT(as_string, HasSubstr("[big] \"" + std::string(1000, 'q') + "\"\n[vargv]"));
}

TEST(ErrorHandlers, RuntimeErrorPrintsTheValueThenTheCallStack)
{
  // An integer or bool is shown with its type, a string bare and an array by its kind.
  static const Case cases[] = {
    {"function f() { throw 5 }\nf()\n",
      "\nAN ERROR HAS OCCURRED [integer 5]\n\nCALLSTACK\n*FUNCTION [f()] test.nut:1\n*FUNCTION [__main__()] test.nut:2\n"
      "\nLOCALS\n[this] NULL\n[f] CLOSURE=FN:f\n[vargv] ARRAY=[]\n[this] NULL\n"},
    {"throw \"plain text\"\n",
      "\nAN ERROR HAS OCCURRED [plain text]\n\nCALLSTACK\n*FUNCTION [__main__()] test.nut:1\n"
      "\nLOCALS\n[vargv] ARRAY=[]\n[this] NULL\n"},
    {"throw true\n", "\nAN ERROR HAS OCCURRED [bool true]\n"},
    {"throw [1]\n", "\nAN ERROR HAS OCCURRED [<array>]\n"},
    // The native that raised has left; the report starts with its caller.
    {"local v = 1\nfail_natively()\n", "\nAN ERROR HAS OCCURRED [native failure 42]\n\nCALLSTACK\n"
                                       "*FUNCTION [__main__()] test.nut:2\n\nLOCALS\n[v] 1\n"},
  };
  // Comparing the beginning lets a case leave out the tail, as the bool and array cases do after
  // their first line.
  for (const Case &c : cases)
    EXPECT_THAT(run_with_handlers(c.src), StartsWith(c.out)) << c.src;
}

TEST(ErrorHandlers, FormattedErrorKeepsALongMessageWhole)
{
  std::string out = run_with_handlers("long_error()\n");
  EXPECT_THAT(out, StartsWith("\nAN ERROR HAS OCCURRED [" + std::string(1000, 'x') + "|]\n"));
}

TEST(ErrorHandlers, CompileErrorPrintsMessagePositionAndExtraText)
{
  std::string out = run_with_handlers("let x = 1\nlet y = ;\n");
  EXPECT_THAT(out, StartsWith("ERROR: expected 'expression'\ntest.nut:2:8\n"));
  // The compiler's extra text shows the line with a caret under the column.
  EXPECT_THAT(out, HasSubstr("\nlet y = ;\n        ^\n"));
}

TEST(ErrorHandlers, WithoutAScriptFrameTheTaskTraceIsTheTrace)
{
  VelornTestVm vm;
  HSQUIRRELVM v = vm.v;
  const char *src = "return [{func = \"task\", source = \"t.nut\", line = 3}]";
  ASSERT_GE(sq_compilebuffer(v, src, SQInteger(strlen(src)), "trace.nut", SQFalse, nullptr), 0);
  sq_pushnull(v);
  ASSERT_GE(sq_call(v, 1, SQTrue, SQFalse), 0);
  // An absolute index, so it still names the trace after more values are pushed.
  SQInteger trace = sq_gettop(v);
  ASSERT_TRUE(sqstd_formaterrortrace(v, trace));
  const SQChar *text = nullptr;
  sq_getstring(v, -1, &text);
  EXPECT_STREQ(text, "\nERROR TRACE\n    at task (t.nut:3)\n");
  // Removes the text that sqstd_formaterrortrace pushed, so text must not be used after this.
  sq_pop(v, 1);
  // The handler called as the VM calls it when an async task fails.
  sqstd_seterrorhandlers(v);
  // The three arguments are this, the error value and the trace. The call takes them off but
  // leaves the closure, which the pop after it removes.
  sq_newclosure(v, sqstd_printerror, 0);
  sq_pushnull(v);
  sq_pushstring(v, "boom", -1);
  sq_push(v, trace);
  ASSERT_GE(sq_call(v, 3, SQFalse, SQFalse), 0);
  sq_pop(v, 1);
  // The whole output is compared, so a CALLSTACK or LOCALS heading would fail the test.
  EXPECT_EQ(vm.printed, "\nAN ERROR HAS OCCURRED [boom]\n\nERROR TRACE\n    at task (t.nut:3)\n");
  // Neither an integer nor null is a trace, and both are refused by the return value.
  sq_pushinteger(v, 7);
  EXPECT_FALSE(sqstd_formaterrortrace(v, sq_gettop(v)));
  sq_pushnull(v);
  EXPECT_FALSE(sqstd_formaterrortrace(v, sq_gettop(v)));
}
} // namespace
