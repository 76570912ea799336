// Prototype blocks, line lookup, display names and local lookup.
#include <assert_recorder.h>
#include "shared_state_fixture.h"

#include <sqfuncproto.h>
#include <sqvm.h>

#include <stdint.h>
#include <vector>

namespace
{
struct LineEntry
{
  uint32_t op;
  // Counted from the function's base line, not from the entry before.
  uint32_t delta;
  bool flag;
};

// A prototype with the given line entries (base line `base`) and nothing
// else but `ninstr` instructions.
SQObjectPtr make_lined_proto(SQSharedState *ss, SQInteger base, const std::vector<LineEntry> &entries, bool compact,
  SQInteger ninstr = 64)
{
  SQFuncProtoCounts c;
  c.ninstructions = ninstr;
  c.nlineinfos = SQInteger(entries.size());
  c.compact_lineinfos = compact;
  SQFunctionProto *f = SQFunctionProto::Create(ss, c);
  // Combined with the word rather than assigned, as the word also carries the mark of the compact
  // form set on creation.
  f->_lineinfos->_word |= SQUnsignedInteger32(base);
  for (size_t i = 0; i < entries.size(); i++)
  {
    // The flag is the top bit of the delta: {5, 3, true} becomes 0x83 in the compact form and
    // 0x80000003 in the full one. Compact entries therefore need an instruction index below 256
    // and a delta below 128.
    if (compact)
      f->CompactLineInfos()[i] = {SQUnsignedInteger8(entries[i].op),
        SQUnsignedInteger8(entries[i].delta | (entries[i].flag ? 0x80 : 0))};
    else
      f->FullLineInfos()[i] = {entries[i].op, entries[i].delta | (entries[i].flag ? 0x80000000u : 0)};
  }
  return SQObjectPtr(f);
}

bool aligned(const void *p, size_t a) { return (uintptr_t(p) % a) == 0; }
} // namespace

using FuncProtoTest = SharedStateTest;

TEST_F(FuncProtoTest, CreateLaysOutDisjointAlignedPartsAndFreesThemWithTheirValues)
{
  // Odd counts put every part at an unaligned running offset.
  SQFuncProtoCounts c;
  c.ninstructions = 3;
  c.nliterals = 5;
  c.nparameters = 3;
  c.nfunctions = 1;
  c.noutervalues = 2;
  c.nlineinfos = 3;
  c.compact_lineinfos = true;
  c.nlocalvarinfos = 3;
  c.ndefaultparams = 1;
  c.typed_params = true;
  SQFunctionProto *f = SQFunctionProto::Create(ss, c);
  // Owns the prototype from here on; nulling it later is what releases the block.
  SQObjectPtr hold(f);

  EXPECT_EQ(f->_result_type_mask, SQ_TYPEMASK_ANY);
  EXPECT_EQ(f->_flags, 0u);
  EXPECT_EQ(f->_stacksize, 0u);
  EXPECT_EQ(sq_type(f->_name), OT_NULL);
  EXPECT_EQ(sq_type(f->_sourcename), OT_NULL);
  EXPECT_TRUE(f->_lineinfos->IsCompact());
  EXPECT_EQ(f->_lineinfos->BaseLine(), 0);
  for (SQInteger i = 0; i < c.ninstructions; i++)
    EXPECT_EQ(f->Instructions()[i].op, OP_NOP);
  for (SQInteger i = 0; i < c.nliterals; i++)
    EXPECT_EQ(sq_type(f->_literals[i]), OT_NULL);

  EXPECT_TRUE(aligned(f->Instructions(), alignof(SQInstruction)));
  EXPECT_TRUE(aligned(f->_literals, alignof(SQObjectPtr)));
  EXPECT_TRUE(aligned(f->_outervalues, alignof(SQFuncOuterVar)));
  EXPECT_TRUE(aligned(f->_localvarinfos, alignof(SQFuncLocalVar)));
  EXPECT_TRUE(aligned(f->_defaultparams, alignof(SQInt32)));
  EXPECT_TRUE(aligned(f->_param_type_masks, alignof(SQUnsignedInteger32)));

  // Parts in block order, none overlapping the next.
  const char *parts[] = {(const char *)f->Instructions(), (const char *)f->_literals, (const char *)f->_parameters,
    (const char *)f->_functions, (const char *)f->_outervalues, (const char *)f->_lineinfos,
    (const char *)f->_localvarinfos, (const char *)f->_defaultparams, (const char *)f->_param_type_masks};
  // One size fewer than there are parts, since nothing follows the last. The 4 added to the line
  // entries is their header word, and the 3 added to the locals is one position byte for each.
  size_t sizes[] = {3 * sizeof(SQInstruction), 5 * sizeof(SQObjectPtr), 3 * sizeof(SQObjectPtr), sizeof(SQObjectPtr),
    2 * sizeof(SQFuncOuterVar), 4 + 3 * sizeof(SQCompactLineInfo), 3 * sizeof(SQFuncLocalVar) + 3, 4};
  // The parts lie in the same block as the object, behind its fixed fields.
  EXPECT_GE(parts[0], (const char *)(f + 1));
  for (size_t i = 0; i + 1 < sizeof(parts) / sizeof(parts[0]); i++)
    EXPECT_GE(parts[i + 1], parts[i] + sizes[i]) << "part " << i;
  EXPECT_EQ((const char *)f->LocalVarPositions(), (const char *)(f->_localvarinfos + 3));

  // Every value part holds references that the release must drop.
  SQObjectPtr s = str("held by the prototype");
  // Counted once the string is held here, so the six assignments below must add exactly six.
  SQUnsignedInteger before = _string(s)->_uiRef;
  f->_literals[4] = s;
  f->_parameters[2] = s;
  f->_outervalues[1]._name = s;
  f->_localvarinfos[2]._name = s;
  f->_name = s;
  f->_sourcename = s;
  SQFunctionProto *inner = SQFunctionProto::Create(ss, SQFuncProtoCounts());
  f->_functions[0] = inner;
  // A second reference to the nested prototype, so it can still be inspected after the outer one
  // is gone and its count has fallen to 1.
  SQObjectPtr innerhold(inner);
  EXPECT_EQ(_string(s)->_uiRef, before + 6);
  hold.Null();
  EXPECT_EQ(_string(s)->_uiRef, before);
  EXPECT_EQ(inner->_uiRef, 1u);
}

TEST_F(FuncProtoTest, FinalizeNullsLiteralsAndMarkReachesNestedFunctions)
{
  SQFuncProtoCounts c;
  c.nliterals = 2;
  c.nfunctions = 1;
  SQFunctionProto *f = SQFunctionProto::Create(ss, c);
  SQObjectPtr hold(f);
  SQFunctionProto *inner = SQFunctionProto::Create(ss, SQFuncProtoCounts());
  // From here the outer prototype holds the only reference to the nested one.
  f->_functions[0] = inner;
  f->_literals[1] = str("x");

  SQCollectable *chain = nullptr;
  f->Mark(&chain);
  EXPECT_TRUE(f->IsMarked());
  EXPECT_TRUE(inner->IsMarked());
  // Give both back to the shared state's chain, unmarked.
  for (SQFunctionProto *p : {inner, f})
  {
    // Marking moved both to the local chain; they have to be unlinked there before they can join
    // the shared one.
    SQCollectable::RemoveFromChain(&chain, p);
    SQCollectable::AddToChain(&ss->_gc_chain, p);
    p->UnMark();
  }

  // Finalizing drops the literals but keeps the nested functions.
  f->Finalize();
  EXPECT_EQ(sq_type(f->_literals[1]), OT_NULL);
  EXPECT_EQ(sq_type(f->_functions[0]), OT_FUNCPROTO);
}

TEST_F(FuncProtoTest, LineLookupInBothEntryForms)
{
  // Entries at instructions 0, 5 and 9 of a function starting at line 100.
  const std::vector<LineEntry> entries = {{0, 0, false}, {5, 3, true}, {9, 7, false}};
  // An entry holds until the next one starts: instruction 4 still belongs to the entry at 0,
  // instruction 7 to the one at 5 (100 + 3 = 103), and 12 to the last.
  struct Case
  {
    SQInteger ip;
    SQInteger line;
    bool flag;
  } cases[] = {{0, 100, false}, {4, 100, false}, {5, 103, true}, {7, 103, true}, {9, 107, false}, {12, 107, false}};
  for (bool compact : {true, false})
  {
    SQObjectPtr p = make_lined_proto(ss, 100, entries, compact);
    SQFunctionProto *f = _funcproto(p);
    for (const Case &k : cases)
    {
      // Starts as the opposite of the expected value, so a lookup that never writes the flag
      // fails.
      bool flag = !k.flag;
      EXPECT_EQ(f->GetLine(f->Instructions() + k.ip, nullptr, &flag), k.line) << "ip " << k.ip << " compact " << compact;
      EXPECT_EQ(flag, k.flag) << "ip " << k.ip;
    }
  }
}

TEST_F(FuncProtoTest, LineHintFollowsTheRunningInstruction)
{
  const std::vector<LineEntry> entries = {{0, 0, false}, {5, 3, false}, {9, 7, false}};
  for (bool compact : {true, false})
  {
    SQObjectPtr p = make_lined_proto(ss, 1, entries, compact);
    SQFunctionProto *f = _funcproto(p);
    SQInteger hint = 1; // the entry at 5
    // The hint is an index into the entries, read and updated by the call. From entry 1 it moves
    // on to entry 2, whose line is 1 + 7 = 8.
    EXPECT_EQ(f->GetLine(f->Instructions() + 9, &hint), 8);
    EXPECT_EQ(hint, 2);
    EXPECT_EQ(f->GetLine(f->Instructions() + 6, &hint), 4); // from the search: the hint is the last entry
    EXPECT_EQ(hint, 1);
    // Going back from entry 1 to entry 0 also has to correct the hint.
    EXPECT_EQ(f->GetLine(f->Instructions() + 2, &hint), 1);
    EXPECT_EQ(hint, 0);
  }
}

TEST_F(FuncProtoTest, NoLineEntriesGiveLineZero)
{
  // The base line is 40, yet without entries the answer is 0 and not the base line.
  SQObjectPtr p = make_lined_proto(ss, 40, {}, true);
  bool flag = true;
  SQInteger hint = 0;
  EXPECT_EQ(_funcproto(p)->GetLine(_funcproto(p)->Instructions() + 3, &hint, &flag), 0);
  EXPECT_FALSE(flag);
}

TEST_F(FuncProtoTest, TooManyEntriesForTheSearchFallBackToAScanAfterAnAssertion)
{
  // 2^19 + 10 entries, one per instruction: the search needs a 20th round.
  const SQInteger n = (1 << 19) + 10;
  std::vector<LineEntry> entries(n);
  for (SQInteger i = 0; i < n; i++)
    entries[i] = {uint32_t(i * 2), uint32_t(i), false};
  // The full form is needed, as neither the indices nor the deltas fit the compact one.
  SQObjectPtr p = make_lined_proto(ss, 1, entries, false, 1);
  SQFunctionProto *f = _funcproto(p);

  AssertRecorder rec;
  SQInteger probe = n - 1; // the one entry that needs a 20th halving
  // Entry i starts at instruction 2 * i, so the odd offset falls just past the start of the last
  // entry. Its line is the base 1 plus its delta, which equals its index.
  SQInteger line = f->GetLine(f->Instructions() + probe * 2 + 1);
  EXPECT_EQ(line, 1 + probe);
  ASSERT_EQ(AssertRecorder::reports.size(), 1u);
  EXPECT_EQ(AssertRecorder::reports[0], "get_line_offset_impl: 0");
  // Entries the search reaches in time raise nothing.
  EXPECT_EQ(f->GetLine(f->Instructions() + 0), 1);
  EXPECT_EQ(f->GetLine(f->Instructions() + (n - 2) * 2), n - 1);
  EXPECT_EQ(AssertRecorder::reports.size(), 1u);
}

TEST_F(FuncProtoTest, DisplayNameOfAnonymousFunctionIsBuiltOnce)
{
  // The directory is cut at the last separator of either kind, also where a path mixes both; a
  // path without one is kept whole.
  struct Case
  {
    const char *source;
    const char *expected;
  } cases[] = {
    {"scripts/ui/menu.nut", "(menu.nut:12)"},
    {"C:\\game\\scripts\\hud.nut", "(hud.nut:12)"},
    {"mixed/dir\\last.nut", "(last.nut:12)"},
    {"plain.nut", "(plain.nut:12)"},
  };
  for (const Case &k : cases)
  {
    // There are no line entries, so the 12 in the name can come only from the base line.
    SQObjectPtr p = make_lined_proto(ss, 12, {}, true);
    SQFunctionProto *f = _funcproto(p);
    f->_sourcename = str(k.source);
    const SQObjectPtr &name = f->GetDisplayName();
    ASSERT_EQ(sq_type(name), OT_STRING);
    EXPECT_STREQ(_stringval(name), k.expected);
    // The pointers are compared, not the text: a rebuilt name could be equal in content and still
    // go unnoticed.
    EXPECT_EQ(_string(f->GetDisplayName()), _string(name)) << "the second query reuses the name";

    char buf[64];
    sq_format_anon_func_name(buf, sizeof(buf), k.source, 12);
    EXPECT_STREQ(buf, k.expected);
  }

  // A function with a name of its own returns it as it is, without source or line.
  SQObjectPtr named = make_lined_proto(ss, 3, {}, true);
  _funcproto(named)->_name = str("update");
  _funcproto(named)->_sourcename = str("a/b.nut");
  EXPECT_STREQ(_stringval(_funcproto(named)->GetDisplayName()), "update");
}

TEST_F(FuncProtoTest, LocalLookupCountsLiveLocalsThenParametersFromTheLast)
{
  SQVM *vm = sq_vm_new<SQVM>(ss->_alloc_ctx, ss);
  SQObjectPtr vmhold(vm);
  ASSERT_TRUE(vm->Init(nullptr, 0));

  SQFuncProtoCounts c;
  c.nparameters = 2;
  c.nlocalvarinfos = 3;
  SQFunctionProto *f = SQFunctionProto::Create(ss, c);
  SQObjectPtr hold(f);
  f->_parameters[0] = str("this");
  f->_parameters[1] = str("arg");
  // Each record is a name with the first and last instruction of its life: at instruction 12
  // "early" is over, while "wide" and "late" are live.
  f->_localvarinfos[0] = {str("early"), 0, 3};
  f->_localvarinfos[1] = {str("wide"), 0, 20};
  f->_localvarinfos[2] = {str("late"), 10, 20};
  // Positions are relative to the frame's base, so "early" is read from slot 10 + 2.
  f->LocalVarPositions()[0] = 2;
  f->LocalVarPositions()[1] = 3;
  f->LocalVarPositions()[2] = 2; // reuses the slot of "early"

  const SQInteger base = 10;
  // Each slot holds 100 plus its position, so the value found tells which slot was read.
  for (SQInteger i = 0; i < 4; i++)
    vm->_stack[base + i] = SQInteger(100 + i);
  // The top lies above the frame's four slots, so a pushed result lands in slot 14 and overwrites
  // none of them.
  vm->_top = base + 4;

  struct Case
  {
    // Dead locals are skipped without being counted. At instruction 12 sequence 0 is "wide", 1 is
    // "late" and 2 is the last parameter; at 25 no local is live, so 0 is already "arg" and 2 is
    // past the end.
    SQInteger nseq, nop;
    const char *name; // null: nothing found
    SQInteger value;
  } cases[] = {
    {0, 2, "early", 102}, {1, 2, "wide", 103}, {2, 2, "arg", 101}, {3, 2, "this", 100}, {4, 2, nullptr, 0},
    {0, 12, "wide", 103}, {1, 12, "late", 102}, {2, 12, "arg", 101}, {0, 25, "arg", 101}, {2, 25, nullptr, 0},
  };
  for (const Case &k : cases)
  {
    SQInteger top = vm->_top;
    // On success the local's value is pushed as well as its name returned; on failure the stack
    // stays as it was.
    const SQChar *name = f->GetLocal(vm, base, k.nseq, k.nop);
    if (!k.name)
    {
      EXPECT_EQ(name, nullptr) << k.nseq << "@" << k.nop;
      EXPECT_EQ(vm->_top, top);
      continue;
    }
    ASSERT_NE(name, nullptr) << k.nseq << "@" << k.nop;
    EXPECT_STREQ(name, k.name);
    ASSERT_EQ(vm->_top, top + 1);
    EXPECT_EQ(_integer(vm->_stack[vm->_top - 1]), k.value) << k.name;
    // Takes the pushed value off again, so that the next case starts from the same top.
    vm->Pop();
  }
}
