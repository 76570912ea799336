/*
 * Checks the JSON writer by comparing whole output texts. Script expressions supply the values:
 * written() runs one and passes its result straight to the writer, while the failure and zstd
 * tests mostly go through the script functions of the json module. Together they cover the two
 * layouts, values JSON has no form for, arrays that change while being written, cycles, the
 * nesting limit and the compressed form.
 */
#include "json_test_vm.h"

#include <gtest/gtest.h>

#include <zstd.h>

namespace
{
// Writes the value of a script expression.
std::string written(JsonVm &vm, const std::string &expr, bool pretty)
{
  std::string text = "return " + expr;
  SQInteger top = sq_gettop(vm.v);
  if (SQ_FAILED(sq_compilebuffer(vm.v, text.c_str(), SQInteger(text.size()), "t", SQTrue, nullptr)))
    return "compile error";
  sq_pushroottable(vm.v);
  // The root table is the call's only argument, its `this`. The closure stays on the stack under
  // the result, so sq_settop below has to drop both.
  std::string r = SQ_SUCCEEDED(sq_call(vm.v, 1, SQTrue, SQTrue)) ? vm.write(-1, pretty) : "call error";
  sq_settop(vm.v, top);
  return r;
}

// The pairs of cases pin the edges of the pretty layout: five numbers stay on one line and six
// break, two strings of 25 characters stay and 25 with 26 break, [[]] stays and [[1]] breaks. With
// z = 1e38, z * z overflows a 32-bit float, so the three elements are NaN, inf and -inf, and each
// is written as null. Keys that are not strings are followed by a colon and a space in the compact
// layout too.
TEST(JsonWrite, ValuesInTheCompactAndPrettyLayouts)
{
  JsonVm vm;
  struct Case
  {
    // A null expected text means that this layout is not compared for the expression.
    const char *expr, *compact, *pretty;
  } cases[] = {
    {"[null, true, false, 0, 7, -7, 12345, -12345]", "[null,true,false,0,7,-7,12345,-12345]", nullptr},
    {"-9223372036854775807 - 1", "-9223372036854775808", nullptr},
    {"[1.0, 0.5, -0.0, 0.1, 1e10]", "[1.0,0.5,-0.0,0.100000001,1e+10]", "[1.0, 0.5, -0.0, 0.100000001, 1e+10]"},
    {"(@(z) [z * z * 0.0, z * z, -z * z])(1e38)", "[null,null,null]", "[null, null, null]"},
    {"{}", "{}", "{}"},
    {"[]", "[]", "[]"},
    {"{b = 1, a = 2, c = 3}", "{\"a\":2,\"b\":1,\"c\":3}", "{\n  \"a\": 2,\n  \"b\": 1,\n  \"c\": 3\n}"},
    {"{[1] = \"x\"}", "{\"1\": \"x\"}", "{\n  \"1\": \"x\"\n}"},
    {"{x = [1, 2]}", "{\"x\":[1,2]}", "{\n  \"x\": [1, 2]\n}"},
    {"[1, 2, 3, 4, 5, 6]", "[1,2,3,4,5,6]", "[\n  1,\n  2,\n  3,\n  4,\n  5,\n  6\n]"},
    {"[1, 2, 3, 4, 5]", nullptr, "[1, 2, 3, 4, 5]"},
    {"[[]]", "[[]]", "[[]]"},
    {"[[1]]", "[[1]]", "[\n  [1]\n]"},
    {"[{a = {}}]", nullptr, "[\n  {\n    \"a\": {}\n  }\n]"},
    {"[\"0123456789012345678901234\", \"0123456789012345678901234\"]", nullptr,
      "[\"0123456789012345678901234\", \"0123456789012345678901234\"]"},
    {"[\"0123456789012345678901234\", \"01234567890123456789012345\"]", nullptr,
      "[\n  \"0123456789012345678901234\",\n  \"01234567890123456789012345\"\n]"},
    {"\"q\\\"b\\\\n\\nt\\t\\x01\\x0b\\x7f\\xc3\\xa9\"", "\"q\\\"b\\\\n\\nt\\t\\u0001\\u000B\x7f\xc3\xa9\"", nullptr},
    // Bytes that are not UTF-8 (a lone lead byte, a continuation byte, an
    // overlong form, a surrogate) become U+FFFD each.
    {"\"a\\xc3b\\x80\\xc0\\xaf\\xed\\xa0\\x80\"",
      "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"", nullptr},
    {"[::blob(1), @() 1, ::require, {}.weakref()]", "[\"<instance>\",\"<closure>\",\"<native closure>\",\"<weakref>\"]", nullptr},
    {"(function() { let a = [1]; return [a, {b = a}] })()", "[[1],{\"b\":[1]}]", nullptr},
    // A table's members are read as its iteration hands them out: a weak
    // reference as its target.
    {"{w = ::require.weakref(), n = 1}", "{\"n\":1,\"w\":\"<native closure>\"}", nullptr},
    // A key's _tostring that changes an array being written: the elements
    // after are read as they are then, those past its new end as null.
    {"(function() { let a = []; class K { function _tostring() { a[2] = \"z\"; return \"k\" } };"
     " a.extend([{[K()] = 1}, \"x\", \"y\"]); return a })()",
      "[{\"k\": 1},\"x\",\"z\"]", nullptr},
    {"(function() { let a = []; class K { function _tostring() { a.resize(1); return \"k\" } };"
     " a.extend([{[K()] = 1}, \"x\", \"y\"]); return a })()",
      "[{\"k\": 1},null,null]", nullptr},
  };
  // Each written() call runs the expression anew, so a value changed by its own _tostring cannot
  // affect another comparison.
  for (const Case &c : cases)
  {
    // The guard is needed because comparing a std::string with a null pointer is undefined.
    if (c.compact)
    {
      EXPECT_EQ(written(vm, c.expr, false), c.compact) << c.expr;
    }
    if (c.pretty)
    {
      EXPECT_EQ(written(vm, c.expr, true), c.pretty) << c.expr;
    }
  }
}

// The limit is tested from both sides. Starting from one container, 199 wraps give 200 levels,
// which still write as 200 opening and 200 closing brackets, hence "400"; 200 wraps give 201
// levels and fail. Cycles are reported as such, whether direct (an array in itself) or through
// another container (t.me holds [t]).
TEST(JsonWrite, SelfContainingAndTooDeepValuesFail)
{
  JsonVm vm;
  EXPECT_EQ(vm.eval("let t = {}; t.me <- [t]; return json.object_to_json_string(t)"),
    "error: cannot write JSON: a value that contains itself");
  EXPECT_EQ(vm.eval("let a = []; a.append(a); return json.object_to_zstd_json(a)"),
    "error: cannot write JSON: a value that contains itself");
  EXPECT_EQ(vm.eval("local a = []; for (local i = 1; i < 200; i++) a = [a]; return json.object_to_json_string(a).len()"),
    "400");
  EXPECT_EQ(vm.eval("local a = {}; for (local i = 1; i < 200; i++) a = [a]; return json.object_to_json_string(a).len()"),
    "400");
  EXPECT_EQ(vm.eval("local a = []; for (local i = 0; i < 200; i++) a = [a]; return json.object_to_json_string(a, true)"),
    "error: cannot write JSON: nesting deeper than 200 levels");
  vm.eval("::cyc <- {}; ::cyc.t <- ::cyc");
  vm.pushGlobal("cyc");
  Vbind::Object held = Vbind::Var<Vbind::Object>(vm.v, -1).value;
  // The root slot ::cyc still refers to the table, so it outlives this pop. object_to_json_string
  // has no error argument here, and the failure shows as an empty text.
  sq_poptop(vm.v);
  EXPECT_STREQ(velorn_json::object_to_json_string(held, false).c_str(), "");
}

TEST(JsonWrite, TheZstdFormIsOneFrameOfTheCompactText)
{
  JsonVm vm;
  const char *make = "let d = {}; for (local i = 0; i < 3000; i++) d[$\"k{i}\"] <- [i, i * 0.5, $\"v{i}\", {}]; return d";
  // The same script builds its table twice, once for this text and once for the blob. The writer
  // sorts members by key, so the two texts can be compared byte for byte.
  std::string compact = written(vm, std::string("(function() {") + make + "})()", false);
  ASSERT_GT(compact.size(), 60000u);
  EXPECT_EQ(vm.eval(std::string("::z <- json.object_to_zstd_json((function() {") + make + "})())"), "null");
  SQInteger top = sq_gettop(vm.v);
  vm.pushGlobal("z");
  SQUserPointer data = nullptr;
  ASSERT_TRUE(SQ_SUCCEEDED(sqstd_getblob(vm.v, -1, &data)));
  size_t size = size_t(sqstd_getblobsize(vm.v, -1));
  // This gives the size of the first frame alone; being equal to the blob's size, it proves that
  // nothing follows that frame.
  EXPECT_EQ(ZSTD_findFrameCompressedSize(data, size), size);
  // The 16 spare bytes let a slightly too long text show as a wrong size instead of a
  // decompression error.
  std::string plain(compact.size() + 16, '\0');
  EXPECT_EQ(ZSTD_decompress(plain.data(), plain.size(), data, size), compact.size());
  plain.resize(compact.size());
  EXPECT_EQ(plain, compact);
  // data points into the blob's own buffer, so the stack is restored only after its last use.
  sq_settop(vm.v, top);
  EXPECT_EQ(vm.eval("return json.object_to_json_string(json.parse_json_from_zstd_stream(json.object_to_zstd_json({})))"), "{}");
}
} // namespace
