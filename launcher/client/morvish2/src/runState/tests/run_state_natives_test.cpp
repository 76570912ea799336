#include "run_state.h"
#include "run_state_natives.h"
#include "test_vm.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

namespace
{
SQInteger launcherId(HSQUIRRELVM v)
{
  const std::string &id = native_run_state(v).launcherId;
  sq_pushstring(v, id.c_str(), SQInteger(id.size()));
  return 1;
}

// (id, version): both arguments stay where the script put them.
SQInteger setIdAndVersion(HSQUIRRELVM v)
{
  const char *id = "", *version = "";
  if (!bindvelorn::get_string_arg(v, 2, &id) || !bindvelorn::get_string_arg(v, 3, &version))
    return SQ_ERROR;
  LauncherRunState &s = native_run_state(v);
  s.launcherId = id;
  s.launcherVersion = version;
  return 0;
}

const bindvelorn::PlainNative NATIVES[] = {
  {"launcherId", launcherId, 1},
  {"setIdAndVersion", setIdAndVersion, 3},
};

// The natives in a table at the root slot `name`, holding `state`.
void addTable(TestVm &t, const char *name, LauncherRunState &state)
{
  sq_pushroottable(t.v);
  sq_pushstring(t.v, name, -1);
  sq_newtable(t.v);
  add_run_state_natives(t.v, NATIVES, int(std::size(NATIVES)), state);
  sq_newslot(t.v, -3, SQFalse);
  sq_poptop(t.v);
}
} // namespace

TEST(RunStateNatives, EachTableReachesTheStateItWasGivenAndTheArgumentsStayInPlace)
{
  TestVm t;
  LauncherRunState first, second;
  first.launcherId = "first";
  second.launcherId = "second";
  addTable(t, "a", first);
  addTable(t, "b", second);
  EXPECT_EQ(t.eval("return ::a.launcherId() + \",\" + ::b.launcherId()"), "first,second");

  EXPECT_EQ(t.run("::b.setIdAndVersion(\"changed\", \"1.2\")"), "");
  EXPECT_EQ(second.launcherId, "changed");
  EXPECT_EQ(second.launcherVersion, "1.2");
  EXPECT_EQ(first.launcherId, "first");

  // The state is no argument: a call with one argument too few is refused
  // and changes nothing.
  EXPECT_NE(t.run("::a.setIdAndVersion(\"x\")"), "");
  EXPECT_EQ(first.launcherId, "first");
}
