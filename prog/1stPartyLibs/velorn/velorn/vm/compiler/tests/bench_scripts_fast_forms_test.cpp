// The benchmark programs, compiled: no pair of instructions that the
// merging append or the optimizer would have combined is left in any of
// their functions, no empty jump, no jump onto a jump and none onto a
// return. A merge or a rewrite that stops applying to real code shows
// here, long before the benchmark figures drift.
#include "codegen_fixture.h"
#include "opcode_kinds.h"
#include "repo_files.h"

#include <sqnativeclosure.h>
#include <sqtable.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <vector>

namespace fs = std::filesystem;
using SQCompilation::isDataWriter;
using SQCompilation::isJumpWithArg0;
using SQCompilation::isJumpWithArg1;
using SQCompilation::isThreadableJump;

namespace
{

// Stands for every native the programs name; the test only compiles them, so it is not called.
SQInteger bench_native(HSQUIRRELVM) { return 0; }

bool isConstantLoad(uint8_t op) { return op == OP_LOAD || op == OP_LOADINT || op == OP_LOADFLOAT; }

// One function of a compiled program, as the checks see it.
class Code
{
public:
  explicit Code(const SQFunctionProto *f) : f(f), code(f->Instructions())
  {
    // Targets are gathered up front because a pair whose second instruction can be jumped to must
    // stay apart: control may arrive there without running the first.
    for (SQInteger i = 0; i < f->_ninstructions; i++)
      if (SQInteger t = target(i); t >= 0)
        targets.insert(t);
  }

  SQInteger size() const { return f->_ninstructions; }
  const SQInstruction &at(SQInteger i) const { return code[i]; }
  bool isTarget(SQInteger i) const { return targets.count(i) != 0; }

  SQInteger target(SQInteger i) const
  {
    // Offsets count from the following instruction: a jump at 10 with _arg1 -4 lands on 7.
    if (isJumpWithArg1(code[i].op))
      return i + 1 + code[i]._arg1;
    // The short offset is read as a signed byte, so 254 means -2 and a jump at 10 lands on 9.
    if (isJumpWithArg0(code[i].op))
      return i + 1 + int8_t(code[i]._arg0);
    return -1;
  }

  // A parameter, or a named local whose scope covers the position.
  bool isNamed(SQInteger slot, SQInteger pos) const
  {
    if (slot < f->_nparameters)
      return true;
    // Entry r of the slot table belongs to entry r of _localvarinfos. Both ends of a scope count
    // as inside it, and a slot can serve several locals in turn, so every entry is tried.
    const SQUnsignedInteger8 *slots = f->LocalVarPositions();
    for (SQInteger r = 0; r < f->_nlocalvarinfos; r++)
      if (slots[r] == slot && SQInteger(f->_localvarinfos[r]._start_op) <= pos &&
          pos <= SQInteger(f->_localvarinfos[r]._end_op))
        return true;
    return false;
  }

  bool isTemporary(SQInteger slot, SQInteger pos) const { return !isNamed(slot, pos); }

  // The literal index of null, -1 when the function has none.
  SQInteger nullLiteral() const
  {
    for (SQInteger i = 0; i < f->_nliterals; i++)
      if (sq_type(f->_literals[i]) == OT_NULL)
        return i;
    return -1;
  }

private:
  const SQFunctionProto *f;
  const SQInstruction *code;
  std::set<SQInteger> targets;
};

// A pair p, i (i = p + 1, not a jump target) that should have become one
// instruction.
struct MissedMerge
{
  const char *what;
  // The caller guarantees that p + 1 is inside the function; at() does not check.
  bool (*applies)(const Code &c, SQInteger p);
};

// Most entries ask for a temporary at p + 1, not p, so that a slot whose local begins right after
// the write counts as named. A named local must keep its value, while a temporary's write can be
// folded away.
const MissedMerge kMissedMerges[] = {
  {"a move out of the temporary just written",
    [](const Code &c, SQInteger p) {
      const SQInstruction &w = c.at(p), &m = c.at(p + 1);
      // A short-circuit operand is moved into the shared result on purpose:
      // the jump over it lands right after the move.
      bool shortCircuitEnd = false;
      // With p = 5, the operand is written at 5 and moved at 6; an OP_AND at 3 that lands on 7
      // marks the move as the end of its expression.
      for (SQInteger j = 0; j < c.size(); j++)
        if ((c.at(j).op == OP_AND || c.at(j).op == OP_OR || c.at(j).op == OP_NULLCOALESCE) && c.target(j) == p + 2)
          shortCircuitEnd = true;
      return m.op == OP_MOVE && isDataWriter(w.op) && m._arg1 == w._arg0 && c.isTemporary(w._arg0, p + 1) &&
             !shortCircuitEnd;
    }},
  {"a comparison tested by the next jump",
    [](const Code &c, SQInteger p) {
      const SQInstruction &cmp = c.at(p), &jz = c.at(p + 1);
      // Only a comparison whose _arg1 is below 255 counts as a missed merge.
      return cmp.op == OP_CMP && jz.op == OP_JZ && jz._arg0 == cmp._arg0 && cmp._arg1 < 255 &&
             c.isTemporary(cmp._arg0, p + 1);
    }},
  {"a null test tested by the next jump",
    [](const Code &c, SQInteger p) {
      const SQInstruction &eq = c.at(p), &jz = c.at(p + 1);
      // The operand has to be the null literal itself, found by its index; a comparison with
      // another literal is no null test.
      return (eq.op == OP_EQ || eq.op == OP_NE) && eq._arg3 == 1 && eq._arg1 == c.nullLiteral() && jz.op == OP_JZ &&
             jz._arg0 == eq._arg0 && c.isTemporary(eq._arg0, p + 1);
    }},
  {"an integer loaded for an addition",
    [](const Code &c, SQInteger p) {
      const SQInstruction &l = c.at(p), &a = c.at(p + 1);
      // An addition that reads the loaded slot as _arg2 as well is not counted, since it would
      // still need the value in the slot.
      return l.op == OP_LOADINT && a.op == OP_ADD && a._arg1 == l._arg0 && a._arg2 != l._arg0 &&
             c.isTemporary(l._arg0, p + 1);
    }},
  {"a constant loaded for a compare-and-jump",
    [](const Code &c, SQInteger p) {
      const SQInstruction &l = c.at(p), &j = c.at(p + 1);
      // As with the addition, a jump that compares the slot with itself still needs the load.
      return isConstantLoad(l.op) && j.op == OP_JCMP && j._arg0 == l._arg0 && j._arg2 != l._arg0 &&
             c.isTemporary(l._arg0, p + 1);
    }},
  {"a move into the temporary that the next instruction returns",
    [](const Code &c, SQInteger p) {
      const SQInstruction &m = c.at(p), &r = c.at(p + 1);
      // Here the slot is looked up at the move itself, p, unlike in the other entries.
      return m.op == OP_MOVE && r.op == OP_RETURN && r._arg0 != 255 && r._arg1 == m._arg0 &&
             c.isTemporary(m._arg0, p);
    }},
  {"a key loaded for a lookup or a store",
    [](const Code &c, SQInteger p) {
      const SQInstruction &l = c.at(p), &u = c.at(p + 1);
      // A call's key counts only when OP_LOAD brought it; a lookup or store also counts integer
      // keys. Float loads are not counted for either.
      bool keyed = (u.op == OP_PREPCALL && l.op == OP_LOAD) ||
                   ((u.op == OP_GET || u.op == OP_SET || u.op == OP_NEWSLOT) && (l.op == OP_LOAD || l.op == OP_LOADINT));
      return keyed && u._arg1 == l._arg0 && c.isTemporary(l._arg0, p + 1);
    }},
};

// Appends to `faults` instead of failing at once, so that one run shows every fault of a program.
// `where` grows with the nesting: "x.nut/0/2" is the third function inside the first one of x.nut.
void checkFunction(const SQFunctionProto *f, const std::string &where, std::vector<std::string> &faults)
{
  Code c(f);
  for (SQInteger i = 0; i < c.size(); i++)
  {
    std::string at = where + " at " + std::to_string(i);
    // A jump at position 0 is exempt.
    if (i > 0 && c.at(i).op == OP_JMP && c.at(i)._arg1 == 0)
      faults.push_back(at + ": an empty jump");
    SQInteger t = c.target(i);
    // A jump with _arg1 -1 lands on itself, an endless loop; following it leads nowhere further,
    // so a jump onto it is accepted.
    if (isThreadableJump(c.at(i).op) && t >= 0 && t < c.size() && c.at(t).op == OP_JMP && c.at(t)._arg1 != -1)
      faults.push_back(at + ": a jump onto the jump at " + std::to_string(t));
    // Only the unconditional jump is held to this: it could be replaced by the return, whereas a
    // conditional one must still be able to fall through.
    if (c.at(i).op == OP_JMP && t >= 0 && t < c.size() && c.at(t).op == OP_RETURN)
      faults.push_back(at + ": a jump onto the return at " + std::to_string(t));
    if (i + 1 < c.size() && !c.isTarget(i + 1))
      for (const MissedMerge &m : kMissedMerges)
        if (m.applies(c, i))
          faults.push_back(at + ": " + m.what);
  }
  // Nested functions have code of their own, so each is checked with its own targets and literals.
  for (SQInteger n = 0; n < f->_nfunctions; n++)
    checkFunction(_funcproto(f->_functions[n]), where + "/" + std::to_string(n), faults);
}

class BenchScriptsFastForms : public CodegenTest
{
protected:
  void bindNatives()
  {
    // The compile call gets this table as its bindings, so it has to be filled before the first
    // program is compiled.
    SQTable *t = SQTable::Create(ss, 0);
    bindings = SQObjectPtr(t);
    for (const char *name : {"print", "println", "array", "sqrt", "floor"})
    {
      SQNativeClosure *nc = SQNativeClosure::Create(ss, bench_native, 0);
      nc->_name = str(name);
      t->NewSlot(str(name), SQObjectPtr(nc));
    }
  }
};

TEST_F(BenchScriptsFastForms, NoCombinablePairIsLeftInAnyProgram)
{
  bindNatives();
  fs::path dir = repoFolder("bench/scripts");
  ASSERT_FALSE(dir.empty()) << "bench/scripts not found above " << testsFolder();
  std::vector<fs::path> scripts;
  for (const fs::directory_entry &e : fs::directory_iterator(dir))
    if (e.path().extension() == ".nut")
      scripts.push_back(e.path());
  // Directory order is unspecified; sorting keeps the order of the failures stable between runs.
  std::sort(scripts.begin(), scripts.end());
  // Keeps the test from passing on an empty or mostly empty folder.
  ASSERT_GE(scripts.size(), 12u);
  for (const fs::path &script : scripts)
  {
    std::string src = fileText(script), name = script.filename().string();
    SQObjectPtr out;
    // A program that does not compile ends the test here, as there is no function to check.
    ASSERT_TRUE(SQCompilation::compile(&host, vm, src.data(), src.size(), &bindings, name.c_str(), out, true))
      << name << ": " << host.lastError;
    const SQFunctionProto *main = _funcproto(out);
    std::vector<std::string> faults;
    checkFunction(main, name, faults);
    if (faults.empty())
      continue;
    std::string text;
    for (const std::string &fault : faults)
      text += fault + "\n";
    // Not fatal, so the remaining programs are still checked; the listing lets the reported
    // positions be looked up.
    ADD_FAILURE() << text << proto_listing(main);
  }
}

} // namespace
