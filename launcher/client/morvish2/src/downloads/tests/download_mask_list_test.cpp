/*
 * Checks how script values turn into lists of file masks. A native function registered in a test
 * VM passes its arguments to the conversion and copies the result out, so a case is just a script
 * expression with the expected masks or the expected log line.
 */
#include "download_mask_list.h"
#include "log_file.h"
#include "test_vm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// The native function returns only the yes or no, so the masks travel to the test through this
// variable.
std::vector<std::string> converted;

// masks(value, nullAllowed): true when the value converts; the masks land in `converted`.
SQInteger masks(HSQUIRRELVM v)
{
  // Stack slot 1 holds the call's `this`, so the arguments start at 2.
  SQBool null_allowed = SQFalse;
  sq_getbool(v, 3, &null_allowed);
  std::vector<const char *> list;
  const bool ok = mask_list_from_script(v, 2, null_allowed != SQFalse, list);
  // The list holds bare pointers to script strings; they are copied while the arguments are still
  // on the stack.
  converted.assign(list.begin(), list.end());
  sq_pushbool(v, ok);
  return 1;
}
} // namespace

TEST(DownloadMaskList, ScriptValuesBecomeMaskListsOrAreRefusedWithTheirLine)
{
  struct Case
  {
    const char *value;
    bool nullAllowed;
    bool ok;
    std::vector<std::string> masks;
    const char *line; // the debug line of a refusal
  };
  // One bad element refuses the whole list: "*.tmp" followed by 5 yields no masks at all.
  const Case cases[] = {
    {"\"*.tmp\"", false, true, {"*.tmp"}, nullptr},
    {"[\"cache/*\", \"*.log\"]", false, true, {"cache/*", "*.log"}, nullptr},
    {"[]", false, true, {}, nullptr},
    {"null", true, true, {}, nullptr},
    {"null", false, false, {}, "Ignore mask must be array or string\n"},
    {"5", true, false, {}, "Ignore mask must be array or string or null\n"},
    {"{ a = \"*\" }", false, false, {}, "Ignore mask must be array or string\n"},
    {"[\"*.tmp\", 5]", false, false, {}, "File mask must be string\n"},
    {"[null]", true, false, {}, "File mask must be string\n"},
  };
  TestVm t;
  sq_pushroottable(t.v);
  sq_pushstring(t.v, "masks", -1);
  sq_newclosure(t.v, masks, 0);
  sq_newslot(t.v, -3, SQFalse);
  sq_poptop(t.v);
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.value);
    TestLogFile::instance().mark();
    // A value that no case expects, so an empty result shows that the list was really replaced.
    converted = {"left over"};
    HSQOBJECT result = t.evalObject(std::string("return ::masks(") + c.value + ", " + (c.nullAllowed ? "true" : "false") + ")");
    EXPECT_EQ(sq_objtobool(&result), c.ok);
    EXPECT_EQ(converted, c.masks);
    const std::string log = TestLogFile::instance().since();
    if (c.line)
      EXPECT_NE(log.find(c.line), std::string::npos) << log;
    else
      EXPECT_EQ(log.find("mask must be"), std::string::npos) << log;
  }
}
