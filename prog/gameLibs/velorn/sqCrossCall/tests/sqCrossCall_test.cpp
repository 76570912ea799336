// Copies between two VMs and within one, rendered from the destination's own
// objects so that a value still shared with the source, a lost part or a
// kept flag shows in the text.
#include <sqCrossCall.h>

#include <util/kvl_fatal.h>
#include <util/kvl_string.h>
#include <velornTestVm.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

#include <sqstdio.h>

namespace
{
using ::testing::MatchesRegex;

// Swaps the global assertion hook for one that collects messages, for as long as the object lives.
// A copy without an error text can then be checked by what it asserted.
struct Assertions
{
  // Static because the hook is a plain function pointer: the lambda cannot capture the object. The
  // list is therefore shared and is cleared by the constructor.
  static inline std::vector<std::string> seen;
  bool (*previous)(bool, const char *, int, const char *, const char *, const char *, const KorvelSafeArg *, int);

  Assertions() : previous(assert_failure_hook)
  {
    seen.clear();
    assert_failure_hook = [](bool, const char *, int, const char *, const char *expr, const char *fmt,
                            const KorvelSafeArg *args, int count) {
      String text;
      // An assertion without a format is recorded by its expression text.
      text.printf(0, fmt ? fmt : expr, args, count);
      seen.push_back(text.c_str());
      return false;
    };
  }
  // Runs also when an ASSERT_ macro leaves the test early, so the recording hook does not leak
  // into later tests.
  ~Assertions() { assert_failure_hook = previous; }
};

// Values as the tests write them; "frozen " marks an immutable reference.
// Containers below `depth` 300 show as "...", so that a source that holds
// itself renders too.
std::string render(HSQUIRRELVM v, SQInteger idx, int depth = 0)
{
  // Lies above sq_cross_push_max_depth (200), so a complete copy is rendered in full.
  if (depth > 300)
    return "...";
  // A table needs the most slots at one level: the pushed table, the iterator, a key and a value.
  // The test VMs start with small stacks, so the room is asked for at each level.
  sq_reservestack(v, 4);
  HSQOBJECT o;
  sq_getstackobj(v, idx, &o);
  // The flag belongs to the reference and not to the container, so it is read from the stack slot;
  // nested references are marked the same way.
  std::string out = (o._flags & SQOBJ_FLAG_IMMUTABLE) ? "frozen " : "";
  char buf[64];
  switch (sq_type(o))
  {
    case OT_NULL: return out + "null";
    case OT_BOOL: return out + (sq_rawinteger(o) ? "true" : "false");
    case OT_INTEGER: snprintf(buf, sizeof(buf), "%lld", (long long)sq_rawinteger(o)); return out + buf;
    // The f suffix tells a float from an integer: 3.0 shows as 3f, not 3.
    case OT_FLOAT: snprintf(buf, sizeof(buf), "%gf", double(sq_rawfloat(o))); return out + buf;
    case OT_STRING:
    {
      const SQChar *text = "";
      SQInteger size = 0;
      // Takes the size along, so a zero byte inside a string would show instead of ending the text
      // early.
      sq_getstringandsize(v, idx, &text, &size);
      return out + "'" + std::string(text, size_t(size)) + "'";
    }
    case OT_ARRAY:
    {
      out += "[";
      for (SQInteger i = 0, n = sq_getsize(v, idx); i < n; i++)
      {
        sq_pushinteger(v, i);
        // The index just pushed moves the top, so a negative idx is shifted by one: -1 becomes -2.
        // An absolute idx stays valid.
        sq_get(v, idx < 0 ? idx - 1 : idx);
        out += (i ? ", " : "") + render(v, -1, depth + 1);
        sq_poptop(v);
      }
      return out + "]";
    }
    case OT_TABLE:
    {
      std::vector<std::string> pairs;
      // With the table pushed again, it lies right below the iterator whatever idx was, so sq_next
      // can use -2.
      sq_push(v, idx);
      sq_pushnull(v);
      while (sq_next(v, -2) >= 0)
      {
        pairs.push_back(render(v, -2, depth + 1) + ": " + render(v, -1, depth + 1));
        // Drops the value and key but leaves the iterator, which the next sq_next needs on top.
        sq_pop(v, 2);
      }
      sq_pop(v, 2);
      // Table order is not fixed, so the rendered pairs are sorted as text: quoted keys come
      // first, then digits, then false.
      std::sort(pairs.begin(), pairs.end());
      out += "{";
      for (size_t i = 0; i < pairs.size(); i++)
        out += (i ? ", " : "") + pairs[i];
      return out + "}";
    }
    default:
    {
      // Blobs are instances and have no type tag of their own here; when the fetch fails, the type
      // name is rendered instead.
      SQUserPointer bytes = nullptr;
      if (sqstd_getblob(v, idx, &bytes) >= 0)
      {
        out += "blob(";
        for (SQInteger i = 0, n = sqstd_getblobsize(v, idx); i < n; i++)
          out += std::to_string(int(((unsigned char *)bytes)[i])) + (i + 1 < n ? " " : "");
        return out + ")";
      }
      return out + sq_objtypestr(sq_type(o));
    }
  }
}

class CrossPushTest : public ::testing::Test
{
protected:
  // Small stacks, so that a copy that pushes beyond its reserved room shows;
  // the source goes first.
  VelornTestVm dstVm{16}, srcVm{16};
  // Shorthands for the handles owned by the two VM objects; a test that closes a VM must stop
  // using its handle.
  HSQUIRRELVM src = srcVm.v, dst = dstVm.v;
  String err;

  void SetUp() override
  {
    bind_libs(src);
    bind_libs(dst);
  }

  // The destination needs the blob library as much as the source, since a copied blob is created
  // there as a new instance.
  static void bind_libs(HSQUIRRELVM v)
  {
    sq_pushroottable(v);
    sq_registerbaselib(v);
    sq_pushregistrytable(v);
    sqstd_register_bloblib(v);
    sq_poptop(v);
    // With the registry table popped, the root table is on top again, so this second registration
    // puts blob where script bodies find it.
    sqstd_register_bloblib(v);
    sq_poptop(v);
  }

  // Runs a script body on v and pushes what it returns.
  static void push_script(HSQUIRRELVM v, const char *body)
  {
    // Leaves exactly one value more on the stack. A failed ASSERT_ here returns from this function
    // alone, and the calling test goes on.
    sq_pushroottable(v);
    HSQOBJECT root;
    // Used as the bindings for compiling, so a body can name base library functions and blob. The
    // VM keeps its root table alive, so the handle takes no reference.
    sq_getstackobj(v, -1, &root);
    ASSERT_GE(sq_compilebuffer(v, body, SQInteger(strlen(body)), "fixture.nut", SQFalse, &root), 0) << body;
    sq_remove(v, -2);
    // The root table is the call's one argument, its "this". After the call the closure lies below
    // the result and is removed.
    sq_pushroottable(v);
    ASSERT_GE(sq_call(v, 1, SQTrue, SQFalse), 0) << body;
    sq_remove(v, -2);
  }

  // Copies the top of `from` onto `to` and renders the copy; expects the
  // stacks to have moved by exactly the copy.
  std::string copy_top(HSQUIRRELVM from, HSQUIRRELVM to, bool expect_ok)
  {
    const SQInteger fromTop = sq_gettop(from), toTop = sq_gettop(to);
    EXPECT_EQ(sq_cross_push(from, -1, to, &err), expect_ok) << err.c_str();
    // The message must agree with the result: empty after success, filled after a failure.
    EXPECT_EQ(err.empty(), expect_ok) << err.c_str();
    EXPECT_EQ(sq_gettop(to), toTop + 1);
    // Within one VM the copy lands on the source's own stack, which has then grown by one.
    if (from != to)
    {
      EXPECT_EQ(sq_gettop(from), fromTop);
    }
    return render(to, -1);
  }

  // Each case both ways: from one VM to another, and within one VM.
  void expect_copies(const char *body, const char *expected, bool expect_ok, const char *message = "")
  {
    for (HSQUIRRELVM to : {dst, src})
    {
      SCOPED_TRACE(to == src ? "within one VM" : "between two VMs");
      // The script runs anew for each destination, so the second round does not depend on the
      // first.
      push_script(src, body);
      const std::string source_before = render(src, -1);
      EXPECT_EQ(copy_top(src, to, expect_ok), expected) << body;
      // The default message "" is found in any text, so cases without one pass here.
      EXPECT_NE(strstr(err.c_str(), message), nullptr) << err.c_str();
      // Must come before the second render: within one VM the copy lies on top of the source, and
      // popping it puts the source back at -1.
      sq_poptop(to);
      EXPECT_EQ(render(src, -1), source_before) << "the source changed";
      sq_poptop(src);
    }
  }
};

// The lowest integer is written as a subtraction, because 9223372036854775808 does not fit a
// signed 64-bit literal. The last row expects no "frozen " at either level, as flags are not
// carried over.
TEST_F(CrossPushTest, PlainValuesAndContainersArriveWhole)
{
  static const struct
  {
    const char *body, *copy;
  } cases[] = {
    {"return null", "null"},
    {"return true", "true"},
    {"return -9223372036854775807 - 1", "-9223372036854775808"},
    {"return 1.5", "1.5f"},
    {"return \"text\"", "'text'"},
    {"return \"a\\x00b\"", "'a'"},
    {"return [1, [2.5, \"x\"], null, []]", "[1, [2.5f, 'x'], null, []]"},
    {"return {a = 1, b = {c = [true, {}]}, [3] = \"three\", [false] = 0}",
      "{'a': 1, 'b': {'c': [true, {}]}, 3: 'three', false: 0}"},
    {"class C { x = 1; y = \"s\" }; return C", "{'x': 1, 'y': 's'}"},
    {"class C { x = 1; y = [2] }; let c = C(); c.x = 5; return c", "{'x': 5, 'y': [2]}"},
    {"return freeze({a = freeze([1]), b = 2})", "{'a': [1], 'b': 2}"},
  };
  for (const auto &c : cases)
    expect_copies(c.body, c.copy, true);
}

// The value itself fails here, so null is pushed for it and the stack still grows by one.
TEST_F(CrossPushTest, ValuesThatCannotBeCopiedArriveAsNullWithTheirType)
{
  static const struct
  {
    const char *body, *message;
  } cases[] = {
    {"return function() {}", "type 8000100"},
    {"return print", "type 8000200"},
    {"return (function() { yield 1 })()", "type 8000400"},
    {"return newthread(function() {})", "type 8001000"},
    {"return {}.weakref()", "type 8010000"},
  };
  for (const auto &c : cases)
    expect_copies(c.body, "null", false, c.message);

  // Any address would do, as only the type is looked at.
  sq_pushuserpointer(src, &err);
  EXPECT_EQ(copy_top(src, dst, false), "null");
  // The message names the absolute index 1, although copy_top passed -1.
  EXPECT_STREQ(err.c_str(), "Unexpected obj #1 type 800 (depth: 0)");
  sq_newuserdata(src, 8);
  EXPECT_EQ(copy_top(src, dst, false), "null");
  // The user pointer was not popped, so this value is object #2.
  EXPECT_STREQ(err.c_str(), "Unexpected obj #2 type 8000080 (depth: 0)");
}

// A failed container is dropped whole by its parent. In [[[print]], 4] the innermost array fails
// at print, so the middle one does not store it and fails too, and the root keeps null in that
// place next to 4.
TEST_F(CrossPushTest, FailedPartsAreLeftOutAndTheRestIsCopied)
{
  static const struct
  {
    const char *body, *copy, *message;
  } cases[] = {
    {"return {a = 1, f = @() 0, b = [2]}", "{'a': 1, 'b': [2]}", "(depth: 1)"},
    {"return [1, @() 0, 3]", "[1, null, 3]", "(depth: 1)"},
    {"return [[[print]], 4]", "[null, 4]", "(depth: 3)"},
    {"class C { x = 1; function m() {} }; return C()", "{'x': 1}", "type 8000100"},
  };
  for (const auto &c : cases)
    expect_copies(c.body, c.copy, false, c.message);
}

// In the last row the pair up leads back to t and fails, which fails its table, then the array,
// then the pair list; n is a separate pair of the root and stays.
TEST_F(CrossPushTest, ContainerThatHoldsItselfIsRefused)
{
  static const struct
  {
    const char *body, *copy;
  } cases[] = {
    {"let t = {x = 1}; t.me <- t; return t", "{'x': 1}"},
    {"let a = [1]; a.append(a); return a", "[1, null]"},
    {"let t = {}; t.list <- [0, {up = t}]; t.n <- 1; return t", "{'n': 1}"},
  };
  for (const auto &c : cases)
    expect_copies(c.body, c.copy, false, "contains itself");
}

TEST_F(CrossPushTest, SharedContainerBecomesSeparateCopies)
{
  // The array s is a sibling here and not an ancestor of itself, so the check against the path
  // lets it through three times.
  expect_copies("let s = {x = 1}; return [s, s, {s}]", "[{'x': 1}, {'x': 1}, {'s': {'x': 1}}]", true);
  // Equal text cannot tell one shared array from two, so the two elements are compared by
  // identity.
  push_script(src, "let s = [1]; return [s, s]");
  ASSERT_TRUE(sq_cross_push(src, -1, dst, &err));
  // An absolute index, because the elements fetched below stay on the stack and move the top.
  const SQInteger copy = sq_gettop(dst);
  HSQOBJECT first, second;
  for (HSQOBJECT *o : {&first, &second})
  {
    sq_pushinteger(dst, o == &first ? 0 : 1);
    ASSERT_GE(sq_get(dst, copy), 0);
    sq_getstackobj(dst, -1, o);
  }
  EXPECT_FALSE(sq_issame(first, second));
}

// The root container is at depth 0. With 200 levels the innermost one is at depth 199 and the 7 in
// it at 200, where a plain value is not checked; with 201 levels a container reaches depth 200 and
// is refused.
TEST_F(CrossPushTest, NestingStopsAtTheDepthLimit)
{
  static const struct
  {
    const char *wrap; // a script expression around v
    int levels;
    bool ok;
  } cases[] = {
    {"[v]", sq_cross_push_max_depth, true},
    {"[v]", sq_cross_push_max_depth + 1, false},
    {"{v}", sq_cross_push_max_depth, true},
    {"{v}", sq_cross_push_max_depth + 1, false},
  };
  for (const auto &c : cases)
    for (HSQUIRRELVM to : {dst, src})
    {
      char body[256];
      // Each turn wraps v once, so levels 2 with "[v]" gives [[7]].
      snprintf(body, sizeof(body), "local v = 7; for (local i = 0; i < %d; i++) v = %s; return v", c.levels, c.wrap);
      push_script(src, body);
      const SQInteger top = sq_gettop(to);
      EXPECT_EQ(sq_cross_push(src, -1, to, &err), c.ok) << c.wrap << c.levels;
      // Fatal, so that the pops at the end of the loop do not run on an unbalanced stack.
      ASSERT_EQ(sq_gettop(to), top + 1);
      if (!c.ok)
      {
        EXPECT_STREQ(err.c_str(), "Nesting deeper than 200 containers (depth: 200)") << c.levels;
      }
      // A failed part takes its container with it, up to the root's own
      // element or pair.
      const std::string text = render(to, -1);
      if (c.ok)
      {
        EXPECT_NE(text.find(c.wrap[0] == '[' ? "[7]" : "{'v': 7}"), std::string::npos);
        // One opening bracket per level: a lost level in the middle would leave the innermost
        // value in place but change the count.
        EXPECT_EQ(std::count(text.begin(), text.end(), c.wrap[0]), c.levels);
      }
      else
        EXPECT_EQ(text, c.wrap[0] == '[' ? "[null]" : "{}") << c.levels;
      sq_poptop(to);
      sq_poptop(src);
    }
}

// Deep enough to overflow the native stack one frame per level; in a child
// process, so that an overflow fails this test alone.
TEST_F(CrossPushTest, VeryDeepStructureEndsAtTheLimitInsteadOfOverflowing)
{
  // This style starts the test program again for the child instead of going on from a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern is matched against stderr, where the child prints the message. The last turn, i =
  // 99999, is odd, so the root is [1, v]: 1 survives and the too deep part becomes null.
  EXPECT_EXIT(
    {
      push_script(src, "local v = []; for (local i = 0; i < 100000; i++) v = i % 2 ? [1, v] : {v}; return v");
      const bool ok = sq_cross_push(src, -1, dst, &err);
      fprintf(stderr, "%s\n", err.c_str());
      exit(!ok && render(dst, -1) == "[1, null]" ? 0 : 1);
    },
    ::testing::ExitedWithCode(0), "Nesting deeper than 200 containers \\(depth: 200\\)");
}

TEST_F(CrossPushTest, CopyOutlivesTheSourceVm)
{
  push_script(src, "return {name = \"payload\", list = [1, \"two\", {three = 3.0}]}");
  ASSERT_TRUE(sq_cross_push(src, -1, dst, &err));
  // Closed before the copy is looked at, so a part still owned by the source would no longer be
  // there.
  srcVm.close();
  // The handle died with the VM.
  src = nullptr;
  // Collects on the destination first, so the render shows what the copy keeps alive by itself.
  sq_collectgarbage(dst);
  EXPECT_EQ(render(dst, -1), "{'list': [1, 'two', {'three': 3f}], 'name': 'payload'}");
}

TEST_F(CrossPushTest, CopyWithinOneVmIsIndependentAndMutable)
{
  push_script(src, "return freeze({list = [1]})");
  ASSERT_TRUE(sq_cross_push(src, -1, src, &err));
  // The stack grows to source, copy, list, 0, 99, which puts the list at -3 for sq_set. The write
  // takes the index and value off, and the pop below removes the list.
  sq_pushstring(src, "list", -1);
  sq_get(src, -2);
  sq_pushinteger(src, 0);
  sq_pushinteger(src, 99);
  EXPECT_GE(sq_set(src, -3), 0) << "the copy refused a write";
  sq_poptop(src);
  EXPECT_EQ(render(src, -1), "{'list': [99]}");
  // The source lies one below the copy; rfind from position 0 tests for a prefix.
  EXPECT_EQ(render(src, -2).rfind("frozen {", 0), 0u) << "the source lost its flag";
}

// The VM's calls start on thread 1; the native function below then runs
// as if on thread 2 and copies from src to dst.
SQInteger thread_answer = 1;
// Reads a variable, so the thread reported to the VM can change in the middle of a call.
SQInteger answered_thread(HSQUIRRELVM) { return thread_answer; }

// Passes arguments and results through a global pointer, since the native function is given
// nothing but the VM.
struct PushFromAnotherThread
{
  HSQUIRRELVM src = nullptr, dst = nullptr;
  String err;
  // Both start as the opposite of what is expected, so the test fails if the native function did
  // not run.
  bool pushed = true, dstTopKept = false;
};
PushFromAnotherThread *push_from_another_thread = nullptr;

SQInteger cross_push_on_thread_2(HSQUIRRELVM)
{
  PushFromAnotherThread &p = *push_from_another_thread;
  thread_answer = 2;
  // Both readings of the top are made inside the native call, so they count from the same frame
  // even when dst is the VM running it.
  const SQInteger top = sq_gettop(p.dst);
  p.pushed = sq_cross_push(p.src, -1, p.dst, &p.err);
  p.dstTopKept = sq_gettop(p.dst) == top;
  // The VM's call began on thread 1, so the answer is put back before it returns.
  thread_answer = 1;
  return 0;
}

TEST_F(CrossPushTest, VmOfAnotherThreadIsRefusedWithNothingPushed)
{
  static const struct
  {
    bool foreign_src;
    const char *message;
  } cases[] = {
    {true, "Can't access source VM from this thread"},
    {false, "Can't access destination VM from this thread"},
  };
  for (const auto &c : cases)
  {
    // Only one VM gets the getter in each case. The source is checked first, so the destination's
    // message shows that the source passed.
    HSQUIRRELVM foreign = c.foreign_src ? src : dst;
    sq_pushinteger(src, 1);
    sq_setthreadidgetter(foreign, answered_thread);
    PushFromAnotherThread p;
    p.src = src;
    p.dst = dst;
    push_from_another_thread = &p;
    sq_newclosure(foreign, cross_push_on_thread_2, 0);
    // The null is the call's "this", its one argument.
    sq_pushnull(foreign);
    ASSERT_EQ(sq_call(foreign, 1, SQFalse, SQFalse), SQ_OK);
    sq_poptop(foreign);
    EXPECT_FALSE(p.pushed);
    EXPECT_STREQ(p.err.c_str(), c.message);
    EXPECT_TRUE(p.dstTopKept);
    // Takes the getter off again, so the next case and the teardown do not depend on
    // thread_answer.
    sq_setthreadidgetter(foreign, nullptr);
    sq_poptop(src);
  }
}

TEST_F(CrossPushTest, WithoutAnErrorTextEachFailureIsAnAssertion)
{
  Assertions assertions;
  push_script(src, "return [@() 0, 1, print]");
  // The null error text is what turns the failures into assertions.
  EXPECT_FALSE(sq_cross_push(src, -1, dst, nullptr));
  EXPECT_EQ(render(dst, -1), "[null, 1, null]");
  // Fatal, because the lines below index both entries.
  ASSERT_EQ(assertions.seen.size(), 2u);
  // The object number depends on the stack layout, so the pattern accepts any.
  EXPECT_THAT(assertions.seen[0], MatchesRegex("Unexpected obj #[0-9]+ type 8000100 \\(depth: 1\\)"));
  EXPECT_THAT(assertions.seen[1], MatchesRegex("Unexpected obj #[0-9]+ type 8000200 \\(depth: 1\\)"));
}

TEST_F(CrossPushTest, ErrorTextHoldsOnlyTheLastFailure)
{
  err = "stale";
  push_script(src, "return 1");
  EXPECT_TRUE(sq_cross_push(src, -1, dst, &err));
  EXPECT_TRUE(err.empty());
  // Two failures in a row: print gives type 8000200 first, then the closure's 8000100 overwrites
  // it.
  push_script(src, "return [print, @() 0]");
  EXPECT_FALSE(sq_cross_push(src, -1, dst, &err));
  EXPECT_THAT(err.c_str(), MatchesRegex("Unexpected obj #[0-9]+ type 8000100 \\(depth: 1\\)"));
}

TEST_F(CrossPushTest, BlobArrivesAsANewBlobOfTheSameBytes)
{
  // Writing 0x020100 as a 32-bit integer stores the bytes 0 1 2 0 in little-endian order and grows
  // the blob to 4; the resize cuts it back to 0 1 2.
  expect_copies("let b = blob(3); b.writen(0x020100, 'i'); b.resize(3); return {data = b}",
    "{'data': blob(0 1 2)}", true);
  // An empty blob may have no buffer, so a copier that took a null buffer for failure would fail
  // here.
  expect_copies("return blob(0)", "blob()", true);
  // Filled with two bytes, so that both blobs have a buffer whose address can be compared.
  push_script(src, "let b = blob(2); b.writen(0x0201, 'w'); return b");
  ASSERT_TRUE(sq_cross_push(src, -1, dst, &err));
  SQUserPointer from = nullptr, to = nullptr;
  sqstd_getblob(src, -1, &from);
  sqstd_getblob(dst, -1, &to);
  EXPECT_NE(from, to);
}
} // namespace
