// RFC 8259 documents read as Python's json module reads them (numbers at
// the script's 32-bit float precision), and the inputs where this lenient
// parser knowingly differs from the RFC.
#include "json_test_vm.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

namespace
{
// Valid documents of RFC 8259: every value kind, escapes, nesting, blanks
// and number forms.
const char *const VALID[] = {
  "null", "true", "false", "0", "-0", "12", "-12", "1.5", "-1.5e3", "1E-2", "1e+2", "0.1", "123456789012345678",
  "-9223372036854775808", "3.4028234e38", "\"\"", "\"plain\"", "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\u0041\\u00e9\\u4e2d\"",
  "\"\\ud834\\udd1e\"", "\"\xe2\x82\xac raw UTF-8\"", "[]", "{}", "[1,[2,[3,[]]]]", "{\"a\":{\"b\":{\"c\":[{}]}}}",
  " \t\r\n[ 1 , 2 ] \r\n", "{\"k\":1,\"k2\":\"v\",\"k3\":[null,true,false]}", "[-1e-300]",
};

TEST(JsonRfc, ValidDocumentsReadAsPythonReadsThem)
{
  JsonVm vm;
  char path[] = "/tmp/jsonrfcXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  FILE *f = fdopen(fd, "w");
  for (const char *doc : VALID)
  {
    std::string mine = vm.parse(doc);
    ASSERT_EQ(mine.rfind("error", 0), std::string::npos) << doc << ": " << mine;
    // One line per case: the input and what the parser made of it, as JSON strings.
    std::string line;
    for (const std::string &s : {std::string(doc), mine})
    {
      line += line.empty() ? "[" : ",";
      String quoted;
      sq_pushstring(vm.v, s.data(), SQInteger(s.size()));
      velorn_json::stack_value_to_json_string(vm.v, -1, false, quoted);
      sq_poptop(vm.v);
      line += quoted.c_str();
    }
    fprintf(f, "%s]\n", line.c_str());
  }
  fclose(f);
  std::string cmd = std::string(KV_PYTHON3) + " -c '"
    "import json, struct, sys\n"
    "f32 = lambda t: struct.unpack(\"<f\", struct.pack(\"<f\", t))[0] if abs(t) < 3.5e38 else t\n"
    "def r(t):\n"
    "  if isinstance(t, float): return f32(t)\n"
    "  if isinstance(t, list): return [r(x) for x in t]\n"
    "  if isinstance(t, dict): return {k: r(v) for k, v in t.items()}\n"
    "  return t\n"
    "bad = 0\n"
    "for line in open(sys.argv[1], encoding=\"utf-8\"):\n"
    "  doc, mine = json.loads(line)\n"
    "  if r(json.loads(doc)) != r(json.loads(mine)): print(\"differs:\", doc, mine); bad += 1\n"
    "sys.exit(bad)' " + path;
  EXPECT_EQ(system(cmd.c_str()), 0);
  unlink(path);
}

// Where the parser departs from the RFC on purpose: it reads configuration
// written by hand, so it is lenient, and it never fails a whole document for
// a detail of one string.
TEST(JsonRfc, TheDeviationList)
{
  JsonVm vm;
  struct Case
  {
    const char *input, *result, *rfc;
  } cases[] = {
    {"[1,2,]", "[1,2]", "trailing comma: invalid"},
    {"{\"a\":1,}", "{\"a\":1}", "trailing comma: invalid"},
    {"// note\n[1 /* two */]", "[1]", "comments: invalid"},
    {"007", "7", "leading zeros: invalid"},
    {".5", "0.5", "no digit before the point: invalid"},
    {"5.", "5.0", "no digit after the point: invalid"},
    {"\"\\q\"", "\"q\"", "unknown escape: invalid"},
    {"\"a\tb\nc\"", "\"a\\tbc\"", "raw control bytes: invalid (tab kept, others dropped)"},
    {"1e999", "null", "too large: Python gives inf; a script float is inf, written as null"},
    {"\"\\u0000\"", "\"\"", "U+0000 escape: valid; the text loses it"},
    {"{\"\\u0000x\":1}", "{\"x\":1}", "U+0000 in a name: valid; the name loses it"},
    {"[1e300]", "[null]", "beyond the 32-bit float range: Python keeps 1e300; a script float is inf"},
    {"\"\\udc00\"", "\"\xEF\xBF\xBD\"", "lone surrogate: Python keeps it; here U+FFFD"},
    {"\"\xff\"", "\"\xEF\xBF\xBD\"", "invalid UTF-8: passes the parser, the writer gives U+FFFD"},
    {"{\"a\":1,\"a\":2}", "{\"a\":2}", "repeated names: allowed; the last one wins, as in Python"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(vm.parse(c.input), c.result) << c.input << " (" << c.rfc << ")";
}
} // namespace
