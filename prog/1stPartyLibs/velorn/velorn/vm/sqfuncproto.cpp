// Function prototypes: block layout, lifetime, line and local lookups.
#include "sqfuncproto.h"
#include "sqstate.h"
#include "sqvm.h"

#include <new>
#include <stdio.h>
#include <string.h>

namespace
{
// Byte offsets of each part from the start of the block, and the size of the whole block.
struct ProtoLayout
{
  SQUnsignedInteger instructions, literals, parameters, functions, outervalues, lineinfos, localvarinfos,
    defaultparams, typemasks, total;
};

// The alignment must be a power of two for the mask to work: offset 13 with alignment 8 becomes 20
// & ~7, which is 16.
SQUnsignedInteger align_to(SQUnsignedInteger offset, SQUnsignedInteger alignment)
{
  return (offset + alignment - 1) & ~(alignment - 1);
}

// Reserves room for `count` objects of type T: returns the aligned start and moves `offset` past
// the end. From offset 18, three 4-byte values start at 20 and leave the offset at 32. A count of
// 0 takes no room but may still align the offset.
template <typename T>
SQUnsignedInteger place(SQUnsignedInteger &offset, SQInteger count)
{
  SQUnsignedInteger at = align_to(offset, alignof(T));
  offset = at + SQUnsignedInteger(count) * sizeof(T);
  return at;
}

// The single source of the block's shape. Create uses it to place the parts and Release to find
// the size to free, so the result must depend on nothing but the counts and the header size.
ProtoLayout compute_layout(const SQFuncProtoCounts &c, SQUnsignedInteger header_size)
{
  ProtoLayout l;
  SQUnsignedInteger off = header_size;
  l.instructions = place<SQInstruction>(off, c.ninstructions);
  l.literals = place<SQObjectPtr>(off, c.nliterals);
  l.parameters = place<SQObjectPtr>(off, c.nparameters);
  l.functions = place<SQObjectPtr>(off, c.nfunctions);
  l.outervalues = place<SQFuncOuterVar>(off, c.noutervalues);
  // The entries must directly follow this 4-byte header, since CompactLineInfos and FullLineInfos
  // find them at `_lineinfos + 1`. Neither entry type needs an alignment above 4, so no gap can
  // appear.
  l.lineinfos = place<SQLineInfosHeader>(off, 1);
  if (c.compact_lineinfos)
    place<SQCompactLineInfo>(off, c.nlineinfos);
  else
    place<SQFullLineInfo>(off, c.nlineinfos);
  l.localvarinfos = place<SQFuncLocalVar>(off, c.nlocalvarinfos);
  // One stack position byte per variable. Bytes need no alignment, so they start right behind the
  // records, where LocalVarPositions looks for them.
  place<SQUnsignedInteger8>(off, c.nlocalvarinfos);
  l.defaultparams = place<SQInt32>(off, c.ndefaultparams);
  l.typemasks = place<SQUnsignedInteger32>(off, c.typed_params ? c.nparameters : 0);
  l.total = align_to(off, alignof(SQFunctionProto));
  return l;
}

// Placement new starts each object's lifetime in the raw block, which is required before anything
// may be assigned to it; Release ends those lifetimes with destroy_all.
template <typename T>
void construct_all(T *p, SQInteger n)
{
  for (SQInteger i = 0; i < n; i++)
    new (&p[i]) T();
}

template <typename T>
void destroy_all(T *p, SQInteger n)
{
  for (SQInteger i = 0; i < n; i++)
    p[i].~T();
}

// These overloads let the lookup templates below work on both entry formats. In a compact entry a
// `_line_flag` of 0x85 means a delta of 5 with the event flag set.
inline SQUnsignedInteger32 entry_op(const SQCompactLineInfo &e) { return e._op; }
inline SQUnsignedInteger32 entry_op(const SQFullLineInfo &e) { return e._op; }
inline SQInteger entry_delta(const SQCompactLineInfo &e) { return e._line_flag & 0x7F; }
inline SQInteger entry_delta(const SQFullLineInfo &e) { return e._line_flag & 0x7FFFFFFFu; }
inline bool entry_flag(const SQCompactLineInfo &e) { return (e._line_flag & 0x80) != 0; }
inline bool entry_flag(const SQFullLineInfo &e) { return (e._line_flag & 0x80000000u) != 0; }

// The entry that covers instruction `a`, trying the hinted entry and the one
// after it before searching.
template <typename Entry>
SQInteger get_line_offset_impl(const Entry *e, SQInteger n, SQUnsignedInteger32 a, SQInteger *hint)
{
  // The hint must leave room for an entry after it, because the next test reads `h + 1`. A
  // negative or stale hint is harmless to the result, as it is checked against `a` before use.
  if (hint && *hint >= 0 && *hint < n - 1)
  {
    SQInteger h = *hint;
    if (entry_op(e[h]) <= a && entry_op(e[h + 1]) > a)
      return h;
    if (entry_op(e[h + 1]) <= a && (h + 2 == n || entry_op(e[h + 2]) > a))
      return h + 1;
    // Execution is back at the first instruction, so the hint is of no use. Several entries may
    // start at instruction 0, and the last of them is taken, as the search below would do.
    if (a == 0)
      for (SQInteger i = 0; i < n - 1; i++)
        if (entry_op(e[i]) == 0 && entry_op(e[i + 1]) != 0)
          return i;
  }

  // 19 halvings cover every entry count the compiler can emit; more rounds
  // mean unsorted entries, which a scan still answers.
  SQInteger lo = 0, hi = n - 1;
  for (int round = 0; lo <= hi; round++)
  {
    if (round == 19)
    {
      sq_report_assert(__FILE__, __LINE__, "get_line_offset_impl", "0");
      for (SQInteger mid = 0; mid < n - 1; mid++)
        if (entry_op(e[mid]) <= a && a < entry_op(e[mid + 1]))
          return mid;
      return n - 1;
    }
    SQInteger mid = (lo + hi) / 2;
    if (a < entry_op(e[mid]))
      hi = mid - 1;
    else
    {
      // An entry covers everything up to the start of the next one, and the last entry has no
      // upper end. With entries starting at 0, 4 and 9, instruction 5 first tries the middle
      // entry: 5 is not below 4 but is below 9, so index 1 is returned.
      lo = mid + 1;
      if (lo == n || a < entry_op(e[lo]))
        return mid;
    }
  }
  return n - 1;
}

template <typename Entry>
SQInteger line_of(const Entry *e, SQInteger n, SQInteger base, SQUnsignedInteger32 a, SQInteger *hint, bool *flag)
{
  SQInteger i = get_line_offset_impl(e, n, a, hint);
  if (hint)
    *hint = i;
  if (flag)
    *flag = entry_flag(e[i]);
  return base + entry_delta(e[i]);
}
} // namespace

SQFunctionProto::SQFunctionProto(SQSharedState *ss) : SQCollectable(ss) {}

SQFunctionProto *SQFunctionProto::Create(SQSharedState *ss, const SQFuncProtoCounts &c)
{
  ProtoLayout l = compute_layout(c, sizeof(SQFunctionProto));
  char *block = (char *)SQ_MALLOC(ss->_alloc_ctx, l.total);
  // Line entries, position bytes, default-parameter positions and type masks are not constructed
  // one by one below, so this fill is what gives them their zero values. The header is left out
  // because its constructor sets it.
  memset(block + sizeof(SQFunctionProto), 0, l.total - sizeof(SQFunctionProto));
  SQFunctionProto *f = new (block) SQFunctionProto(ss);
  f->_flags &= ~SQ_FUNC_FLAGS_CLEARED_AT_CREATION;

  f->_ninstructions = c.ninstructions;
  f->_instructions = (SQInstruction *)(block + l.instructions);
  construct_all(f->_instructions, c.ninstructions);
  f->_nliterals = c.nliterals;
  f->_literals = (SQObjectPtr *)(block + l.literals);
  construct_all(f->_literals, c.nliterals);
  f->_nparameters = c.nparameters;
  f->_parameters = (SQObjectPtr *)(block + l.parameters);
  construct_all(f->_parameters, c.nparameters);
  f->_nfunctions = c.nfunctions;
  f->_functions = (SQObjectPtr *)(block + l.functions);
  construct_all(f->_functions, c.nfunctions);
  f->_noutervalues = c.noutervalues;
  f->_outervalues = (SQFuncOuterVar *)(block + l.outervalues);
  construct_all(f->_outervalues, c.noutervalues);
  f->_nlineinfos = c.nlineinfos;
  f->_lineinfos = (SQLineInfosHeader *)(block + l.lineinfos);
  // Only the format bit is set, leaving the base line at 0 to be filled in later. Whoever writes
  // the base line must keep bit 31, or the entries would be read at the wrong width and the block
  // size computed wrongly on release.
  f->_lineinfos->_word = c.compact_lineinfos ? 0x80000000u : 0;
  f->_nlocalvarinfos = c.nlocalvarinfos;
  f->_localvarinfos = (SQFuncLocalVar *)(block + l.localvarinfos);
  construct_all(f->_localvarinfos, c.nlocalvarinfos);
  f->_ndefaultparams = c.ndefaultparams;
  f->_defaultparams = (SQInt32 *)(block + l.defaultparams);
  // A null pointer marks an untyped function, and Counts relies on that to tell whether the block
  // contains masks.
  f->_param_type_masks = c.typed_params ? (SQUnsignedInteger32 *)(block + l.typemasks) : nullptr;
  f->_result_type_mask = SQ_TYPEMASK_ANY;
  return f;
}

// The counts must still equal those given to Create when the prototype is released, since the size
// passed to SQ_FREE is computed from them.
SQFuncProtoCounts SQFunctionProto::Counts() const
{
  SQFuncProtoCounts c;
  c.ninstructions = _ninstructions;
  c.nliterals = _nliterals;
  c.nparameters = _nparameters;
  c.nfunctions = _nfunctions;
  c.noutervalues = _noutervalues;
  c.nlineinfos = _nlineinfos;
  c.compact_lineinfos = _lineinfos->IsCompact();
  c.nlocalvarinfos = _nlocalvarinfos;
  c.ndefaultparams = _ndefaultparams;
  c.typed_params = _param_type_masks != nullptr;
  return c;
}

void SQFunctionProto::Release()
{
  if (!sq_release_begin(this))
    return;
  // The shared state, the allocator context and the block size are read first, because the header
  // that holds them is gone once the destructor has run.
  SQSharedState *ss = _sharedstate;
  SQAllocContext ctx = ss->_alloc_ctx;
  SQUnsignedInteger size = compute_layout(Counts(), sizeof(SQFunctionProto)).total;
  destroy_all(_literals, _nliterals);
  destroy_all(_parameters, _nparameters);
  destroy_all(_functions, _nfunctions);
  destroy_all(_outervalues, _noutervalues);
  destroy_all(_localvarinfos, _nlocalvarinfos);
  this->~SQFunctionProto();
  SQ_FREE(ctx, this, size);
  sq_release_end(ss);
}

// Follows the literals and the nested prototypes, the parts that go on to MarkObject; StartMark
// returning false ends the visit at once.
void SQFunctionProto::Mark(SQCollectable **chain)
{
  if (!StartMark())
    return;
  for (SQInteger i = 0; i < _nliterals; i++)
    SQSharedState::MarkObject(_literals[i], chain);
  for (SQInteger i = 0; i < _nfunctions; i++)
    SQSharedState::MarkObject(_functions[i], chain);
  EndMark(chain);
}

void SQFunctionProto::Finalize()
{
  // The slots are emptied but stay constructed and counted, so a later Release can still run their
  // destructors.
  for (SQInteger i = 0; i < _nliterals; i++)
    _literals[i].Null();
}

SQInteger SQFunctionProto::GetLine(const SQInstruction *ip, SQInteger *hint, bool *flag)
{
  if (_nlineinfos == 0)
  {
    if (flag)
      *flag = false;
    return 0;
  }
  // Subtracting the pointers gives an index in instruction words, the unit in which the line
  // entries are keyed. `ip` must therefore point into this prototype's own instructions.
  SQUnsignedInteger32 a = SQUnsignedInteger32(ip - _instructions);
  SQInteger base = _lineinfos->BaseLine();
  if (_lineinfos->IsCompact())
    return line_of(CompactLineInfos(), _nlineinfos, base, a, hint, flag);
  return line_of(FullLineInfos(), _nlineinfos, base, a, hint, flag);
}

SQInteger SQFunctionProto::FirstLine() const
{
  if (_nlineinfos == 0)
    return 0;
  SQInteger base = _lineinfos->BaseLine();
  return base + (_lineinfos->IsCompact() ? entry_delta(CompactLineInfos()[0]) : entry_delta(FullLineInfos()[0]));
}

void sq_format_anon_func_name(SQChar *buf, SQInteger size, const SQChar *path, SQInteger line)
{
  const SQChar *file = path;
  for (const SQChar *p = path; *p; p++)
    if (*p == '/' || *p == '\\')
      file = p + 1;
  snprintf(buf, size_t(size), "(%s:%d)", file, int(line));
}

const SQObjectPtr &SQFunctionProto::GetDisplayName()
{
  // The name is built only when there is a source name to build it from; otherwise the null name
  // is returned, so callers must check the type, as CallDebugHook does. The line used is the base
  // line, not that of the first entry.
  if (sq_type(_name) == OT_NULL && sq_type(_sourcename) == OT_STRING)
  {
    SQChar buf[256];
    sq_format_anon_func_name(buf, sizeof(buf), _stringval(_sourcename), _lineinfos->BaseLine());
    _name = SQObjectPtr::FromString(_sharedstate, buf);
  }
  return _name;
}

// Walks the variable records and counts `nseq` down at each one live at `nop`, both ends of the
// range included. What is left of `nseq` then selects a parameter.
const SQChar *SQFunctionProto::GetLocal(SQVM *v, SQInteger stackbase, SQInteger nseq, SQInteger nop)
{
  SQUnsignedInteger8 *positions = LocalVarPositions();
  for (SQInteger i = 0; i < _nlocalvarinfos; i++)
  {
    const SQFuncLocalVar &lv = _localvarinfos[i];
    if (SQInteger(lv._start_op) <= nop && nop <= SQInteger(lv._end_op))
    {
      if (nseq == 0)
      {
        // The pushed value stays on the stack for the caller to pop, but only when a name is
        // returned.
        v->Push(v->_stack[stackbase + positions[i]]);
        return _stringval(lv._name);
      }
      nseq--;
    }
  }
  if (nseq < _nparameters)
  {
    // With two live locals and three parameters, an `nseq` of 3 arrives here as 1 and selects
    // parameter 3 - 1 - 1 = 1, the middle one. Parameters occupy the first slots of the frame, so
    // the index is also the stack position.
    SQInteger param = _nparameters - 1 - nseq;
    v->Push(v->_stack[stackbase + param]);
    return _stringval(_parameters[param]);
  }
  return nullptr;
}
