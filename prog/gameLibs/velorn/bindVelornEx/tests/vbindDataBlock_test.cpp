/*
 * Runs scripts against the DataBlock script class and compares the text of the result or of the
 * error. BlkVm prepares a VM with korvel.math and DataBlock in its root table, and the tables of
 * cases go through its eval one by one. The tests cover typed params, block trees and iteration,
 * trees nested very deeply, and loading and saving through temporary files. The deep trees run in
 * child processes, since a stack overflow there would otherwise end the whole test program. Saved
 * files are also read back by the native parser, without a script in between.
 */
#include <velornTestVm.h>

#include "vbindDataBlock.h"
#include "vbindKorvelMath.h"

#include <ioSys/kvl_dataBlockText.h>

#include <sqmodules.h>
#include <sqmodulesfileaccess.h>
#include <tempDir.h>

#include <filesystem>
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <memory>

// Stands for the temporary folder in the tables of LoadingAndSaving, whose name is known only at
// run time.
#define DIRTOKEN "@DIR@"

namespace
{
// A test VM in which scripts can use `m` for korvel.math and `DataBlock` without a require of
// their own. The names live in the root table, so they stay for later eval calls on the same VM.
class BlkVm : public VelornTestVm
{
public:
  // `files` decides whether scripts may load and save files. With false the members still exist,
  // but a call such as load raises "file operations not allowed".
  explicit BlkVm(bool files = true)
  {
    modules = std::make_unique<SqModules>(v, &SqModulesKorvelFileAccess::defaultAccess);
    // Points, colours and matrices reach scripts as instances of these classes. Without them,
    // reading such a param raises an error, as ValuesOfClassesNotBoundRaiseScriptErrors shows.
    bindvelorn::vbind_bind_korvel_math(modules.get());
    bindvelorn::vbind_bind_datablock(modules.get(), files);
    // The handle is copied from the stack, so the root table can be popped after bindRequireApi
    // has put `require` into it. Leaving it there would make the stack grow by one entry.
    HSQOBJECT root;
    sq_pushroottable(v);
    sq_getstackobj(v, -1, &root);
    modules->bindRequireApi(root);
    sq_poptop(v);
    // A script without a return value evaluates to "null", and a failing one to a text that begins
    // with "error: ", so this comparison also catches a module that did not register.
    EXPECT_EQ(eval("::m <- require(\"korvel.math\"); ::DataBlock <- require(\"DataBlock\")"), "null");
  }
  // The module manager works on the VM of the base class, so it has to go first. Members are
  // destroyed before the base class in any case; the reset spells the order out.
  ~BlkVm() { modules.reset(); }
  std::unique_ptr<SqModules> modules;
};

// An error arrives as text just like a value, so one field covers both outcomes. A null `expected`
// is allowed in BlocksForeachAndComparison alone, where it means that the result is left open.
struct Case
{
  const char *script, *expected;
};

// A typed getter does not convert: after setInt of 3, getReal returns its default 7. Integers
// choose their stored type by size, so -2147483648 still fits i, while 2147483648 becomes i64.
// Setting an existing name with another type removes the param and appends a new one, which is why
// the order "a b" turns into "b a".
TEST(DataBlockClass, TypedParamsAndTheirMessages)
{
  // The cases share one VM, so a setting that belongs to the class, such as the parsing of
  // comments, has to be put back by the script that changes it.
  BlkVm vm;
  // Colours are packed as alpha, red, green, blue. Color4(1, 0.5, 0, 1) gives 255, 255, 128, 0, or
  // 0xFFFF8000, which is 4294934528. In the case with bad channels alpha 2 is limited to 255 and
  // the others become 0, giving 0xFF000000 or 4278190080. Read back by getParamValue, a colour has
  // channels from 0 to 1, so alpha 128 is 128.0 / 255.
  for (const Case &c : std::initializer_list<Case>{
         {"let b = DataBlock(); b.setReal(\"r\", 1.5); return b.getReal(\"r\", 0)", "1.5"},
         {"let b = DataBlock(); b.setInt(\"r\", 3); return b.getReal(\"r\", 7)", "7"},
         {"let b = DataBlock(); return b.getStr(\"none\", \"def\")", "def"},
         {"let b = DataBlock(); return b.getStr(\"none\")", "error: wrong number of parameters passed to native closure 'getStr' (2 passed, 3 required)"},
         {"let b = DataBlock(); return b.getInt(\"none\")", "0"},
         {"let b = DataBlock(); b.setInt(\"x\", 5000000000); return $\"{b.getInt(\"x\", 1)} {b.getParamTypeAnnotation(0)}\"", "5000000000 i64"},
         {"let b = DataBlock(); b.setReal(\"x\", 1.0); return b.getInt64(\"x\", 9)", "9"},
         {"let b = DataBlock(); b.setInt64(\"a\", 1); b.setStr(\"b\", \"s\"); b.setInt(\"a\", 2); "
          "return $\"{b.getParamName(0)} {b.getParamName(1)} {b.getParamTypeAnnotation(1)}\"", "b a i"},
         {"let b = DataBlock(); b.setStr(\"a\", \"x\"); return b.setStr(\"n\", \"y\")", "1"},
         {"let b = DataBlock(); b.addInt(\"a\", 2147483648); b.addInt(\"b\", -2147483648); "
          "return b.getParamTypeAnnotation(0) + b.getParamTypeAnnotation(1)", "i64i"},
         {"let b = DataBlock(); return b.addParam(\"a\", null)", "error: DataBlock.addParam('a'): null value, removeParam(name) removes a param"},
         {"let b = DataBlock(); return b.addParam(\"a\", DataBlock())", "error: DataBlock.addParam('a'): a block value, use addNewBlock(name).setFrom(blk)"},
         {"let b = DataBlock(); b.addParam(\"e\", m.E3DCOLOR()); return b.paramCount()", "0"},
         {"let b = DataBlock(); b.addParam(\"c\", m.Color4(1, 0.5, 0, 1)); return b.getE3dcolor(\"c\", m.E3DCOLOR()).u", "4294934528"},
         // A channel below -1, or NaN, packs as 0.
         {"let b = DataBlock(); b.addParam(\"c\", m.Color4(-2, -0.5, (@(z) z * z * 0.0)(1e38), 2)); "
          "return b.getE3dcolor(\"c\", m.E3DCOLOR()).u", "4278190080"},
         {"let b = DataBlock(); b.addE3dcolor(\"c\", m.E3DCOLOR(255, 0, 0, 128)); let c = b.getParamValue(0); "
          "return $\"{c.r} {c.g} {c.a == 128.0 / 255}\"", "1 0 true"},
         {"let b = DataBlock(); return [b.getParamValue(-1), b.getParamValue(0), b.getParamTypeAnnotation(0)].map(@(v) v == null).len()", "3"},
         {"return DataBlock(5)", "error: parameter 1 of '<unknown>' has an invalid type 'integer' ; expected: 'instance'"},
         {"return DataBlock(m.Point2())", "error: Copy constructor requires DataBlock as argument"},
         {"let b = DataBlock(); let c = b.addBlock(\"kid\"); c.addInt(\"v\", 1); let d = DataBlock(c); return $\"{d.getBlockName()} {d.v}\"", "kid 1"},
         {"return DataBlock().__getVersion()", "2"},
         {"let b = DataBlock(); b.p3 = m.Point3(1, 2, 3); b.s = \"t\"; b.i = 7; return $\"{b.p3} {b.s} {b.i} {b.len()}\"", "Point3(1, 2, 3) t 7 3"},
         {"let b = DataBlock(); b.x = 1; b.addBlock(\"x\"); return typeof b.x", "DataBlock"},
         {"let b = DataBlock(); return b.missing", "error: the index 'missing' (type='string') does not exist"},
         {"let b = DataBlock(); b.addInt(\"a\", 1); b.addInt(\"a\", 2); b.addBlock(\"a\"); b.a = null; "
          "return $\"{b.paramCount()} {b.blockCount()}\"", "0 1"},
         {"let b = DataBlock(); b.addInt(\"a\", 1); b.addInt(\"a\", 2); return \",\".join((b % \"a\").map(@(v) $\"{v}\"))", "1,2"},
         {"let b = DataBlock(); return (b % \"nothing\").len()", "0"},
         {"let b = DataBlock(); let t = m.TMatrix(); t[3] = m.Point3(1, 2, 3); b.setTm(\"t\", t); "
          "return $\"{b.getTm(\"t\", m.TMatrix())[3]} {b.getParamTypeAnnotation(0)} {b.t[3]}\"", "Point3(1, 2, 3) m Point3(1, 2, 3)"},
         {"let a = DataBlock(); a.addStr(\"s\", \"v\"); a.addInt(\"i\", 4); let b = DataBlock(); "
          "b.setParamFrom(\"copy\", a, 0); b.setParamFrom(\"none\", a, 9); b.setParamsFrom(a); "
          "return $\"{b.paramCount()} {b.s} {b.i}\"", "2 v 4"},
         {"let a = DataBlock(); a.addStr(\"s\", \"v\"); a.setParamsFrom(a); return a.paramCount()", "0"},
         {"let b = DataBlock(); b.addInt(\"a\", 1); b.addInt(\"b\", 2); b.addInt(\"c\", 3); "
          "return b.formatAsString(0, -1, 1)", "a:i=1\n...\n"},
         {"let b = DataBlock(); b.addInt(\"a\", 1); b.addInt(\"b\", 2); b.addInt(\"c\", 3); "
          "return b.formatAsString({max_out_line_num = 2})", "a:i=1\nb:i=2\n...\n"},
         {"let b = DataBlock(); b.addInt(\"a\", 1); return b.formatAsString(2)", "    a:i=1\n"},
         {"let was = DataBlock.getParseCommentsAsParams(); DataBlock.setParseCommentsAsParams(true); "
          "let now = DataBlock.getParseCommentsAsParams(); DataBlock.setParseCommentsAsParams(was); return $\"{was} {now}\"", "false true"},
         {"let b = DataBlock(); let c = b.addBlock(\"c\"); c.addInt(\"x\", 1); c.reset(); b.reset(); "
          "return $\"{b.len()} {typeof c}\"", "0 DataBlock"},
       })
    EXPECT_EQ(vm.eval(c.script), c.expected) << c.script;
}

// foreach visits the child blocks first and then the params, and it needs names that are unique
// across both. Equality depends on the order of the params. An instance taken from a tree stays
// usable as an object after its block is removed, but its methods then raise "DataBlock was
// removed".
TEST(DataBlockClass, BlocksForeachAndComparison)
{
  // Shared by the cases below, so one that left the VM's stack or the class in a bad state would
  // disturb those after it.
  BlkVm vm;
  // The loop over 3000 params adds 0 to 2999, which is 2999 * 3000 / 2 = 4498500. In the loop that
  // changes its block, setReal moves y behind z because its type changes, so the order is x, z, y.
  // The NaN comes from squaring 1e38, which overflows to infinity, and multiplying by 0; as NaN
  // equals nothing, a block that holds it differs from its own copy. A block from getBlockByNameEx
  // for a missing name is detached, so adding to it leaves the parent empty.
  for (const Case &c : std::initializer_list<Case>{
         {"let b = DataBlock(); b.addBlock(\"x\"); b.addBlock(\"y\"); b.addInt(\"a\", 1); b.addStr(\"b\", \"s\"); "
          "let keys = []; foreach (k, v in b) keys.append($\"{k}:{typeof v}\"); return \" \".join(keys)",
           "x:DataBlock y:DataBlock a:integer b:string"},
         {"let b = DataBlock(); b.addInt(\"a\", 1); b.addInt(\"a\", 2); foreach (k, v in b) {} return 1",
           "error: Can't use foreach with datablock, it contains non-unique name 'a'"},
         {"let b = DataBlock(); b.addBlock(\"a\"); b.addInt(\"a\", 2); foreach (k, v in b) {} return 1",
           "error: Can't use foreach with datablock, it contains non-unique name 'a'"},
         {"local n = 0; foreach (k, v in DataBlock()) n++; return n", "0"},
         {"let b = DataBlock(); for (local i = 0; i < 3000; i++) b.addInt($\"p{i}\", i); local s = 0; "
          "foreach (k, v in b) s += v; return s", "4498500"},
         {"let b = DataBlock(); let c = b.addBlock(\"c\"); return c == b.getBlockByName(\"c\") && c.__blkOwner == b", "true"},
         // Nested loops and a loop that changes its block read what the block holds.
         {"let a = DataBlock(); a.addInt(\"x\", 1); a.addInt(\"y\", 2); let b = DataBlock(); b.addInt(\"y\", 30); "
          "b.addInt(\"x\", 40); local r = \"\"; foreach (k, v in a) { foreach (k2, v2 in b) r += $\"{k2}{v2} \"; r += $\"{k}{v} \" } return r",
           "y30 x40 x1 y30 x40 y2 "},
         {"let a = DataBlock(); a.addInt(\"x\", 1); a.addInt(\"y\", 2); a.addInt(\"z\", 3); local r = \"\"; "
          "foreach (k, v in a) { if (k == \"x\") a.setReal(\"y\", 5.5); r += $\"{k}{v} \" } return r", "x1 z3 y5.5 "},
         {"let b = DataBlock(); let e = b.getBlockByNameEx(\"none\"); e.addInt(\"x\", 1); return $\"{b.blockCount()} {e.paramCount()}\"", "0 1"},
         {"let a = DataBlock(); a.addInt(\"x\", 1); a.addReal(\"y\", 2); let b = DataBlock(); b.addReal(\"y\", 2); b.addInt(\"x\", 1); "
          "return $\"{a.isEqual(b)} {a.isEqual(DataBlock(a))} {a.isEqual({})}\"", "false true false"},
         {"let a = DataBlock(); a.addReal(\"n\", (@(z) z * z * 0.0)(1e38)); return a.isEqual(DataBlock(a))", "false"},
         // A child instance whose block was removed is cut off, not left dangling.
         {"let b = DataBlock(); let c = b.addBlock(\"c\"); let g = c.addBlock(\"g\"); b.removeBlock(\"c\"); "
          "local r = []; foreach (f in [@() c.paramCount(), @() g.addInt(\"x\", 1), @() c.getBlockName()]) "
          "{ try { f() } catch (e) { r.append(e) } } return \" | \".join(r)",
           "DataBlock was removed | DataBlock was removed | DataBlock was removed"},
         {"let b = DataBlock(); let c = b.addBlock(\"c\"); b.removeBlockById(0); return clone c", nullptr},
         {"let b = DataBlock(); let c = b.addBlock(\"c\"); b.clearData(); try { c.addInt(\"a\", 1) } catch (e) { return e }",
           "DataBlock was removed"},
         // Copies from an ancestor or a descendant go through a temporary.
         {"let b = DataBlock(); let c = b.addBlock(\"c\"); c.addInt(\"v\", 1); c.addBlock(\"g\").addInt(\"w\", 2); "
          "b.setFrom(c); return $\"{b.v} {b.g.w} {b.blockCount()}\"", "1 2 1"},
         {"let b = DataBlock(); b.addInt(\"top\", 1); let c = b.addBlock(\"c\"); c.setFrom(b); "
          "return $\"{c.top} {c.c.blockCount()} {b.c.top}\"", "1 0 1"},
         {"let b = DataBlock(); b.addInt(\"v\", 3); b.me = b; return $\"{b.me.v} {b.blockCount()}\"", "3 1"},
       })
  {
    if (!c.expected)
    {
      // Cloning an instance whose block is gone has no fixed result here. The case asks only that
      // the VM gets through it and gives some text.
      EXPECT_NE(vm.eval(c.script), "") << c.script;
      // Has to skip the comparison below, which would build or compare a string from a null
      // pointer.
      continue;
    }
    EXPECT_EQ(vm.eval(c.script), c.expected) << c.script;
  }
}

// Trees that scripts nest far deeper than the loaders read (and unnamed
// blocks, whose comparison once crashed): every member that walks a tree
// works through them, and so does the VM's close. Each case runs in a child
// process, so that a walk that recursed ends only the child.
TEST(DataBlockClass, TreesNestedFarDeeperThanTheLoadersRead)
{
  // In this style the child starts the test program anew and runs this test from its beginning,
  // instead of going on from a fork. The setup above EXPECT_EXIT therefore runs again in the
  // child, which gets a temporary folder with another name than the parent's.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const TempDir dir("blkdeep");
  ASSERT_FALSE(dir.path.empty());
  // Should not exist at the end: saving a tree this deep is expected to return false, and the
  // child checks that nothing was written.
  const std::string file = dir.file("deep.blk");
  // Builds a chain of n blocks named "x", one inside the other, with the param `leaf` in the
  // innermost one. A loop does it, so the script itself does not recurse. `original` is a separate
  // copy that the cases compare with after they have changed `a`.
  const std::string prelude =
    "function deep(n) { let root = DataBlock(); local b = root; for (local i = 0; i < n; i++) b = b.addNewBlock(\"x\"); "
    "b.addInt(\"leaf\", n); return root }\n"
    "let a = deep(200000)\n"
    "let original = clone a\n";
  // In the first case only the copy with the changed leaf differs. Then `a` is copied into its own
  // first child, which must equal `original`. Next `a` takes the child of that child, so it has to
  // equal the first child of `original`. The text form stops early and writes "x{ ... }" for the
  // rest, giving 1002 pieces when split at line feeds. In the second case two unnamed blocks are
  // equal, while a named and an unnamed one differ in both directions.
  const Case cases[] = {
    // Comparing, copying (also within the tree itself), showing and saving.
    {"local leaf = clone a; let changed = leaf; while (leaf.blockCount() > 0) leaf = leaf.getBlock(0); "
     "leaf.setInt(\"leaf\", 1); let s = DataBlock(); s.setFrom(a); let k = DataBlock(); k.x = a; "
     "let copies = [original.isEqual(a), changed.isEqual(a), DataBlock(a).isEqual(a), s.isEqual(a), k.x.isEqual(a)]; "
     "a.getBlock(0).setFrom(a); let up = a.getBlock(0).isEqual(original); "
     "a.setFrom(a.getBlock(0).getBlock(0)); let down = a.isEqual(original.getBlock(0)); "
     "let t = original.formatAsString(); "
     "return $\"{\" \".join(copies)} {up} {down} {t.split(\"\\n\").len()} {t.indexof(\"x{ ... }\") != null} "
     "{original.saveToTextFile(\"@FILE@\")}\"",
      "true false true true true true true 1002 true false"},
    // Removing, clearing, resetting and loading over deep trees cut off the
    // instances inside them; a deep tree left for the VM's close; unnamed
    // blocks compared.
    {"local inside = a; for (local i = 0; i < 1000; i++) inside = inside.getBlock(0); a.removeBlock(\"x\"); local cut = \"\"; "
     "try { inside.blockCount() } catch (e) { cut = e } let b = clone original; b.clearData(); let c = clone original; "
     "c.reset(); let d = clone original; d.loadFromText(\"q:i=1\"); ::kept <- original; "
     "let u = DataBlock(); u.addNewBlock(\"\"); let v = DataBlock(); v.addNewBlock(\"\"); let w = DataBlock(); "
     "w.addNewBlock(\"n\"); "
     "return $\"{cut}, {a.len()} {b.len()} {c.len()} {d.q}, {u.isEqual(v)} {u.isEqual(w)} {w.isEqual(u)}\"",
      "DataBlock was removed, 0 0 0 1, true false false"},
  };
  for (const Case &c : cases)
  {
    // The prelude goes in front of each script, so a case starts with deep trees of its own
    // whatever the one before did.
    std::string script = prelude + c.script;
    // Replaces the mark until none is left; 6 is its length. The loop ends because the path put in
    // does not contain the mark.
    for (size_t at; (at = script.find("@FILE@")) != std::string::npos;)
      script.replace(at, 6, file);
    // The exit code carries the verdict: 0 when the text matches and no file was left, 1
    // otherwise. A crash is not a normal exit with 0 and so fails too. The inner scope closes the
    // VM before the verdict, which makes the release of the deep trees part of the test, among
    // them the one kept in the root table. The result goes to stderr, where the failure message of
    // EXPECT_EXIT can show it.
    EXPECT_EXIT(
      {
        std::string got;
        {
          BlkVm vm;
          got = vm.eval(script);
        }
        const bool saved = access(file.c_str(), F_OK) == 0;
        fprintf(stderr, "%s%s", got.c_str(), saved ? " (a refused save left a file)" : "");
        // The child runs the test from its start, with a folder of its own
        // that _exit leaves behind.
        std::filesystem::remove_all(dir.path);
        _exit(got == c.expected && !saved ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "")
      << c.script;
  }
}

TEST(DataBlockClass, ValuesOfClassesNotBoundRaiseScriptErrors)
{
  // A plain VM instead of BlkVm, because BlkVm would bind korvel.math and the error could not
  // occur.
  VelornTestVm vm;
  // Declared after the VM, so it is destroyed before it.
  SqModules modules(vm.v, &SqModulesKorvelFileAccess::defaultAccess);
  bindvelorn::vbind_bind_datablock(&modules, false);
  HSQOBJECT root;
  sq_pushroottable(vm.v);
  sq_getstackobj(vm.v, -1, &root);
  modules.bindRequireApi(root);
  sq_poptop(vm.v);
  // Loading the Point2 param succeeds, since the block stores it without a script class. The error
  // comes when b.p has to become a script instance.
  EXPECT_EQ(vm.eval("let b = require(\"DataBlock\")(); b.loadFromText(\"p:p2=1,2\"); return b.p"),
    "error: Error in '_get' metamethod: the class of the value is not bound (require korvel.math)");
}

TEST(DataBlockClass, LoadingAndSaving)
{
  const TempDir dir("blk");
  ASSERT_FALSE(dir.path.empty());
  const std::string &base = dir.path;
  {
    // The inner scope closes the file before a script loads it; until then the text could still
    // sit in the stream's buffer. One case asks for the name without ".blk" and still finds it.
    FILE *f = fopen((base + "/probe.blk").c_str(), "w");
    fputs("found:i=5\n", f);
    fclose(f);
  }
  BlkVm vm;
  // Builds one block with twelve params of different types and a child whose string holds a quote.
  // It has no return, so the caller appends the statement that uses `b`.
  std::string full = "let b = DataBlock(); "
                     "b.addStr(\"s\", \"text\"); b.addInt(\"i\", -7); b.addReal(\"r\", 0.25); b.addBool(\"t\", true); "
                     "b.addPoint2(\"p2\", m.Point2(1, 2)); b.addPoint3(\"p3\", m.Point3(1, 2, 3)); "
                     "b.addPoint4(\"p4\", m.Point4(1, 2, 3, 4)); b.addParam(\"ip2\", m.IPoint2(1, 2)); "
                     "b.addIPoint3(\"ip3\", m.IPoint3(1, 2, 3)); b.addIPoint4(\"ip4\", m.IPoint4(1, 2, 3, 4)); "
                     "b.addE3dcolor(\"c\", m.E3DCOLOR(1, 2, 3, 4)); b.addInt(\"i64\", 5000000000); "
                     "b.addBlock(\"kid\").addStr(\"q\", \"a\\\"b\"); ";
  // Loading replaces what a block held but keeps its name, and loading into a child leaves the
  // parent alone. The size argument counts bytes: 6 covers "a:i=1" and its line feed, so one param
  // is read. A size beyond the end is cut to the text, and a negative one reads nothing. A tryLoad
  // that finds no file returns false and keeps the old content, while load raises an error.
  for (const Case &c : std::initializer_list<Case>{
         {"let b = DataBlock(); b.addInt(\"old\", 1); let k = b.addBlock(\"k\"); k.addInt(\"old\", 1); "
          "k.loadFromText(\"new:i=2\"); return $\"{k.paramCount()} {k.new} {k.getBlockName()} {b.old}\"", "1 2 k 1"},
         {"let b = DataBlock(); b.loadFromText(\"a:i=1\\nb:i=2\", 6); return b.paramCount()", "1"},
         {"let b = DataBlock(); b.loadFromText(\"a:i=1\", 1000); return b.a", "1"},
         {"let b = DataBlock(); b.loadFromText(\"a:i=1\", -5); return b.paramCount()", "0"},
         {"let b = DataBlock(); try { b.loadFromText(\"a:i=\") } catch (e) { return e.slice(0, 19) }", "Failed to load BLK\n"},
         {"let b = DataBlock(); b.addInt(\"keep\", 1); return $\"{b.tryLoad(\"" DIRTOKEN "/none\")} {b.keep}\"", "false 1"},
         {"let b = DataBlock(); return $\"{b.tryLoad(\"" DIRTOKEN "/probe\")} {b.found}\"", "true 5"},
         {"let b = DataBlock(); try { b.load(\"" DIRTOKEN "/none.blk\") } catch (e) { return e }",
           "Failed to load '" DIRTOKEN "/none.blk':\n[F] BLK not found: '" DIRTOKEN "/none.blk'\n"},
         {"return DataBlock().saveToTextFile(\"" DIRTOKEN "/no/such/dir.blk\")", "false"},
       })
  {
    std::string script = c.script, expected = c.expected;
    // Both texts are filled in, because the error message of a failed load repeats the path. The
    // copies above are needed since the table holds constant strings.
    for (std::string *s : {&script, &expected})
      for (size_t at; (at = s->find(DIRTOKEN)) != std::string::npos;)
        s->replace(at, strlen(DIRTOKEN), base);
    EXPECT_EQ(vm.eval(script), expected) << script;
  }
  // Both save forms give files the engine's parser reads to equal trees.
  EXPECT_EQ(vm.eval(full + "return b.saveToTextFile(\"" + base + "/full.blk\") && b.saveToTextFileCompact(\"" + base +
                    "/compact.blk\")"),
    "true");
  // Native blocks with no VM behind them, so the check does not depend on the script class reading
  // its own output.
  DataBlock normal, compact;
  ASSERT_TRUE(dblk::load(normal, (base + "/full.blk").c_str()));
  ASSERT_TRUE(dblk::load(compact, (base + "/compact.blk").c_str()));
  // The child block is not counted among the params, so twelve is the number of add calls on `b`
  // itself.
  EXPECT_EQ(normal.paramCount(), 12u);
  // Comparing the regenerated text leaves out the layout of the two files, which is meant to
  // differ, and keeps names, types, values and order.
  EXPECT_EQ(dblk::to_text(normal), dblk::to_text(compact));
  EXPECT_EQ(normal.getInt64("i64", 0), 5000000000);
  // The quote inside the string must have been escaped on saving, or the parser would have ended
  // the value after the a.
  EXPECT_STREQ(normal.getBlockByNameId(normal.getNameId("kid"))->getStr("q", ""), "a\"b");
  // Bound without file access. The type of the argument is checked before the call, so 5 gets the
  // message about its type, and only a proper string reaches the refusal.
  BlkVm closed(false);
  EXPECT_EQ(closed.eval("return DataBlock().load(5)"), "error: parameter 1 of 'load' has an invalid type 'integer' ; expected: 'string'");
  EXPECT_EQ(closed.eval("return DataBlock().load(\"x\")"), "error: file operations not allowed");
}
} // namespace
