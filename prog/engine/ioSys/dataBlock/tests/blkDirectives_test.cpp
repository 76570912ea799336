// Directives that edit a tree already loaded, and the switches that turn
// them into ordinary names or drop them.
#include "blkTextTestUtil.h"

#include <dirent.h>

namespace
{
// Ordinals count from 1 among the blocks of that name, and a missing one means 1, so [0] finds
// nothing. Override also takes negative ordinals from the end: with two items, [-1] is the second.
// Delete does not, and reports [-1] as not found. A missed override drops its body and the parse
// goes on, while @clone-last with nothing to copy still creates the new block, empty apart from
// its body.
TEST(BlkDirectives, BlockDirectives)
{
  ParseSwitchesGuard guard;
  run_cases({
    {"item{a:i=1} item{a:i=2} \"@override:item[-1]\"{b:i=3}", "item{a:i=1} item{a:i=2 b:i=3}", ""},
    {"item{a:i=1} item{a:i=2} \"@override:item\"{b:i=3}", "item{a:i=1 b:i=3} item{a:i=2}", ""},
    {"item{a:i=1} item{a:i=2} \"@override:item[2]\"{a:i=5}", "item{a:i=1} item{a:i=2 a:i=5}", ""},
    {"item{a:i=1} \"@override:item[0]\"{b:i=3}", "item{a:i=1}",
      "cannot find block <item> (ordinal 0) for override in file t.blk"},
    {"item{} \"@override:nothing\"{b:i=3}", "item{}", "cannot find block <nothing> (ordinal 1) for override in file t.blk"},
    {"a{x:i=1} b{y:i=2} \"@override-last\"{z:i=3}", "a{x:i=1} b{y:i=2 z:i=3}", ""},
    {"\"@override-last\"{z:i=3}", "", "cannot find block for @override-last in file t.blk"},
    {"a{x:i=1; c{}} \"@clone-last:b\"{y:i=2}", "a{x:i=1 c{}} b{x:i=1 y:i=2 c{}}", ""},
    {"\"@clone-last:b\"{y:i=2}", "b{y:i=2}", ""},
    {"i{n:i=1} i{n:i=2} i{n:i=3} \"@delete:i[2]\"{}", "i{n:i=1} i{n:i=3}", ""},
    {"i{n:i=1} \"@delete:i[-1]\"{}", "i{n:i=1}", "cannot find block i (ordinal -1) for deletion in file t.blk"},
    {"i{n:i=1} j{} i{n:i=2} \"@delete-all:i\"{}", "j{}", ""},
    {"i{} j{} \"@delete-last\"{}", "i{}", ""},
    {"\"@delete-last\"{}", "", "cannot find block for @delete-last in file t.blk"},
    {"\"@unknown-directive\"{a:i=1} b:i=2", "b:i=2", ""},
    // A body that goes nowhere numbers its names in a tree of its own.
    {"a:i=1; \"@override:none\"{b:i=2; a:t=x;} b:i=3; c{a:i=4; b:i=5;}", "a:i=1 b:i=3 c{a:i=4 b:i=5}",
      "cannot find block <none> (ordinal 1) for override in file t.blk"},
    // A missed or deleting directive still checks its body.
    {"\"@override:none\"{a:i=\n}", "!BLK error 't.blk',1: unexpected CR/LF:\n\n\"@override:none\"{a:i=\n", ""},
    {"x{} \"@delete:x\"{ a:i=oops; }", "!BLK invalid a (type int) value in line 1 of 't.blk': 'oops'", ""},
  });
}

// An override of the same type rewrites the param in its slot; a missing target, another type or
// an unreadable value leaves the tree as it was. For @delete a non-empty string value acts as a
// check: v[2] holding 'b' goes when the directive says 'b' but stops the parse when it says 'c' or
// when the param is an int. A value such as :i=0 is not compared, so it removes a string param
// too.
TEST(BlkDirectives, ParamDirectives)
{
  ParseSwitchesGuard guard;
  run_cases({
    {"v:i=1; w:i=2; v:i=3; \"@override:v\":i=9", "v:i=9 w:i=2 v:i=3", ""},
    {"v:i=1; w:i=2; v:i=3; \"@override:v[-1]\":i=9", "v:i=1 w:i=2 v:i=9", ""},
    {"v:i=1; \"@override:v\":r=2", "v:i=1", "different types (3 != 2) of param <v> (ordinal 1) for override in file t.blk"},
    {"v:i=1; \"@override:u\":i=2", "v:i=1", "cannot find param <u> (ordinal 1) for override in file t.blk"},
    {"v:i=1; \"@override:v\":i=bad", "v:i=1", ""},
    {"v:t=a; w:i=1; \"@delete:v\":i=0", "w:i=1", ""},
    {"v:t=a; v:t=b; \"@delete:v[2]\":t=\"b\"", "v:t=\"a\"", ""},
    {"v:t=a; v:t=b; \"@delete:v[2]\":t=\"c\"",
      "!BLK error 't.blk',1: cannot delete param v (ordinal 2): expected string value 'c', got 'b':\n\n"
      "v:t=a; v:t=b; \"@delete:v[2]\":t=\"c\"\n",
      ""},
    {"v:i=1; \"@delete:v\":t=\"1\"",
      "!BLK error 't.blk',1: cannot delete param 'v' (ordinal 1): expected string value '1', got type int:\n\n"
      "v:i=1; \"@delete:v\":t=\"1\"\n",
      ""},
    {"v:i=1; v:i=2; w:i=3; \"@delete-all:v\":t=\"\"", "w:i=3", ""},
    {"\"@whatever\":i=1; k:i=2", "k:i=2", ""},
    {"\"@include\":t=\"x.blk\"", "@include:t=\"x.blk\"", ""},
  });
  // A deletion that finds nothing is reported but does not stop the parse.
  DataBlock blk;
  RecordingPipe pipe;
  EXPECT_EQ(parse_result("a:i=1\n\"@delete:zz\":i=0\nb:i=2", blk, pipe), "a:i=1 b:i=2");
  ASSERT_EQ(pipe.reports.size(), 1u);
  EXPECT_EQ(pipe.reports[0].text, "BLK error 't.blk',2: cannot find param zz (ordinal 1) for deletion:\n\n\"@delete:zz\":i=0\n");
}

// The param is not rewritten in its slot here. Both ints named v go, as one name has one type
// within a block, and the new real is added at the end, after w.
TEST(BlkDirectives, TypeChangeOverrideWhenAllowed)
{
  ParseSwitchesGuard guard;
  DataBlock::allowVarTypeChange = true;
  EXPECT_EQ(parse_result("a:i=0; v:i=1; w:i=2; v:i=3; \"@override:v\":r=2.5"), "a:i=0 w:i=2 v:r=2.5");
}

// A leading '@' leaves no name at all, hence "expected identifier". In x@y the name x ends at the
// '@', where no type or body follows, hence "syntax error".
TEST(BlkDirectives, UnquotedAtIsNoName)
{
  ParseSwitchesGuard guard;
  // '@' is not a name character: only a quoted name can be a directive.
  run_cases({
    {"v:i=1\n@override:v:i=2", "!BLK error 't.blk',2: expected identifier:\n\n@override:v:i=2\n", ""},
    {"a{}\n@delete-last{}", "!BLK error 't.blk',2: expected identifier:\n\n@delete-last{}\n", ""},
    {"@null:i=1", "!BLK error 't.blk',1: expected identifier:\n\n@null:i=1\n", ""},
    {"x@y:i=1", "!BLK error 't.blk',1: syntax error:\n\nx@y:i=1\n", ""},
  });
}

// The target is all that follows the directive's own colon, less a trailing ordinal: "@delete:a:b"
// looks for a param named a:b, and x{y}[2] is the second x{y}.
TEST(BlkDirectives, TargetsThatNeedQuotes)
{
  ParseSwitchesGuard guard;
  run_cases({
    {"\"two words\"{a:i=1} \"@override:two words\"{b:i=2}", "two words{a:i=1 b:i=2}", ""},
    {"\"x{y}\":i=1; \"x{y}\":i=2; \"@override:x{y}[2]\":i=5", "x{y}:i=1 x{y}:i=5", ""},
    {"\"a:b\":t=q; k:i=1; \"@delete:a:b\":t=q", "k:i=1", ""},
    {"\"q'\"{} \"@clone-last:q'\"{z:i=1}", "q'{} q'{z:i=1}", ""},
  });
}

// With both switches on, parseOverridesNotApply wins and the directives stay in the tree under
// their literal names. With parseOverridesIgnored alone they vanish together with their bodies,
// even the array under "@a", which is a "wrong identifier" error when both switches are off.
TEST(BlkDirectives, SwitchesTurnDirectivesIntoNamesOrDropThem)
{
  ParseSwitchesGuard guard;
  dblk::parseOverridesNotApply = true;
  dblk::parseOverridesIgnored = true;
  EXPECT_EQ(parse_result("v:i=1; \"@override:v\":i=2; \"@delete-last\"{}"), "v:i=1 @override:v:i=2 @delete-last{}");
  dblk::parseOverridesNotApply = false;
  EXPECT_EQ(parse_result("v:i=1; \"@override:v\":i=2; \"@delete-last\"{x:i=1} \"@a\":i[]=[1;] b{}"), "v:i=1 b{}");
}
// Each corpus file X.blk loads to the tree of X.expect.blk (read with
// directives off, so it states the tree literally) or fails with the report
// in X.error (file names relative to the corpus folder). Files under parts/
// are only included.
TEST(BlkDirectives, CorpusFilesLoadToTheirExpectedTrees)
{
  ParseSwitchesGuard guard;
  const std::string dir = std::string(KV_TEST_DATA_DIR) + "/directives";
  DIR *d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr) << dir;
  std::vector<std::string> cases;
  while (dirent *e = readdir(d))
  {
    const std::string n = e->d_name;
    // The expected trees end in .blk as well and must not be taken for cases. readdir does not
    // descend, so parts/ is left alone.
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".blk") == 0 && n.find(".expect.") == std::string::npos)
      cases.push_back(n.substr(0, n.size() - 4));
  }
  closedir(d);
  // Without a lower bound an empty folder would pass with nothing checked.
  ASSERT_GE(cases.size(), 10u);
  // The iterators read the stream buffer directly and set no state bits, so the result tells
  // whether the file could be opened, and an empty file still counts as read. A missing .error
  // file is what sends a case on to the tree comparison.
  auto read = [](const std::string &path, std::string &out) {
    std::ifstream f(path, std::ios::binary);
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return bool(f);
  };
  for (const std::string &c : cases)
  {
    SCOPED_TRACE(c);
    DataBlock blk;
    RecordingPipe pipe;
    bool ok;
    {
      DataBlock::ScopedErrorReporterPipe scope(&pipe);
      ok = dblk::load(blk, (dir + "/" + c + ".blk").c_str());
    }
    std::string expected_error, expected_text;
    if (read(dir + "/" + c + ".error", expected_error))
    {
      EXPECT_FALSE(ok);
      ASSERT_FALSE(pipe.reports.empty());
      // One failure can bring several reports, as when an including file adds its own; the first
      // is the one compared.
      std::string got = pipe.reports[0].text;
      // A message can name two files, the including and the included one, so the folder is cut out
      // wherever it occurs.
      for (size_t at; (at = got.find(dir + "/")) != std::string::npos;)
        got.erase(at, dir.size() + 1);
      EXPECT_EQ(got, expected_error);
      continue;
    }
    ASSERT_TRUE(read(dir + "/" + c + ".expect.blk", expected_text));
    EXPECT_TRUE(ok) << (pipe.reports.empty() ? "" : pipe.reports[0].text);
    // The streamed text is evaluated only when the check fails, and then reports[0] exists.
    EXPECT_TRUE(pipe.reports.empty()) << pipe.reports[0].text;
    dblk::parseOverridesNotApply = true;
    DataBlock expected;
    RecordingPipe expected_pipe;
    EXPECT_EQ(dump(blk), parse_result(expected_text, expected, expected_pipe, (c + ".expect.blk").c_str()));
    // The next case must load with its directives applied again.
    dblk::parseOverridesNotApply = false;
  }
}
} // namespace
