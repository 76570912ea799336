// A VM on the test's main thread, the script callbacks' thread, with the
// standard library's error handlers, and helpers that compile snippets into
// closures. What scripts print and their errors gather in `printed`.
#pragma once

#include <osApiWrappers/kvl_threadId.h>
#include <sqstdaux.h>
#include <velornTestVm.h>

#include <gtest/gtest.h>
#include <string>

class TestVm : public VelornTestVm
{
public:
  TestVm()
  {
    init_main_thread_id();
    sqstd_seterrorhandlers(v);
  }
  // Runs the text and returns its result (a referenced object; release it).
  HSQOBJECT evalObject(const std::string &text)
  {
    HSQOBJECT result = sq_nullhandle();
    const SQInteger top = sq_gettop(v);
    EXPECT_EQ(sq_compilebuffer(v, text.c_str(), SQInteger(text.size()), "test", SQTrue, nullptr), SQ_OK) << text << printed;
    sq_pushroottable(v);
    EXPECT_EQ(sq_call(v, 1, SQTrue, SQTrue), SQ_OK) << text << printed;
    sq_getstackobj(v, -1, &result);
    if (sq_isrefcounted(sq_type(result)))
      sq_addref(v, &result);
    sq_settop(v, top);
    return result;
  }
  void release(HSQOBJECT o)
  {
    if (sq_isrefcounted(sq_type(o)))
      sq_release(v, &o);
  }

  // Closures made by `recorder` note each call as "name:argument" in the
  // root array that `recordCalls` empties; `recordedCalls` joins them with
  // commas.
  void recordCalls() { EXPECT_EQ(run("::calls <- []"), ""); }
  HSQOBJECT recorder(const char *name)
  {
    return evalObject(std::string("return function ") + name + "(a = \"-\") { ::calls.append(\"" + name +
                      ":\" + a.tostring()) }");
  }
  std::string recordedCalls() { return eval("return \",\".join(::calls)"); }
};
