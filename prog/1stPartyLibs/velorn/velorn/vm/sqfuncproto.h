// SQFunctionProto: a compiled function, immutable once the compiler has
// filled it.
//
// One allocation holds the header below and, after it, every variable part:
// instructions, literals, parameter names, nested prototypes, outer-variable
// descriptions, line information, local-variable information with one stack
// position byte per variable, default-parameter positions and, for typed
// functions, one type mask per parameter. The counts in the header are all
// that is needed to find the parts again and to free the block.
#pragma once

#include "sqobject.h"
#include "sqopcodes.h"

// Flag word: bits 0-23 the docstring id, then these.
#define SQ_FUNC_FLAG_COMPILER (1u << 24)
#define SQ_FUNC_FLAG_GENERATOR (1u << 25)
#define SQ_FUNC_FLAG_PURE (1u << 26)
#define SQ_FUNC_FLAG_NODISCARD (1u << 27)
#define SQ_FUNC_FLAG_ASYNC (1u << 28)
#define SQ_FUNC_FLAGS_CLEARED_AT_CREATION 0x1FFFFFFFu

// How a closure gets outer value i when it is created.
enum SQOuterType : SQInt32
{
  otLOCAL = 0, // a local of the creating frame, shared through an SQOuter
  otOUTER = 1, // outer value `_src` of the creating closure
  otCOPY = 2,  // a copy of the creating frame's slot, taken at creation
};

struct SQFuncOuterVar
{
  SQObjectPtr _name;
  SQInt32 _src;
  SQInt32 _type; // SQOuterType
};

// Bit 31 selects the 2-byte entries; bits 0-30 hold the base line.
struct SQLineInfosHeader
{
  SQUnsignedInteger32 _word;

  bool IsCompact() const { return (_word & 0x80000000u) != 0; }
  SQInteger BaseLine() const { return SQInteger(_word & 0x7FFFFFFFu); }
};

struct SQCompactLineInfo
{
  SQUnsignedInteger8 _op;
  SQUnsignedInteger8 _line_flag; // delta in bits 0-6, event flag in bit 7
};
static_assert(sizeof(SQCompactLineInfo) == 2);

struct SQFullLineInfo
{
  SQUnsignedInteger32 _op;
  SQUnsignedInteger32 _line_flag; // delta in bits 0-30, event flag in bit 31
};
static_assert(sizeof(SQFullLineInfo) == 8);

struct SQFuncLocalVar
{
  SQObjectPtr _name;
  SQUnsignedInteger32 _start_op; // first instruction where the variable is live
  SQUnsignedInteger32 _end_op;   // last one
};

// The sizes a prototype is created with.
struct SQFuncProtoCounts
{
  SQInteger ninstructions = 0;
  SQInteger nliterals = 0;
  SQInteger nparameters = 0;
  SQInteger nfunctions = 0;
  SQInteger noutervalues = 0;
  SQInteger nlineinfos = 0;
  bool compact_lineinfos = false;
  SQInteger nlocalvarinfos = 0;
  SQInteger ndefaultparams = 0;
  bool typed_params = false;
};

class SQFunctionProto final : public SQCollectable
{
public:
  SQObjectPtr _sourcename;
  SQObjectPtr _name; // null for an anonymous function
  SQUnsignedInteger32 _result_type_mask = SQ_TYPEMASK_ANY;
  SQUnsignedInteger32 _flags = 0;
  SQUnsignedInteger32 _stacksize = 0;
  SQUnsignedInteger32 _varparams = 0;
  SQInteger _nlineinfos = 0;
  SQLineInfosHeader *_lineinfos = nullptr;
  SQInteger _nlocalvarinfos = 0;
  SQFuncLocalVar *_localvarinfos = nullptr;
  SQInteger _nliterals = 0;
  SQObjectPtr *_literals = nullptr;
  SQInteger _nfunctions = 0;
  SQObjectPtr *_functions = nullptr;
  SQInteger _nparameters = 0;
  SQObjectPtr *_parameters = nullptr;
  SQInteger _noutervalues = 0;
  SQFuncOuterVar *_outervalues = nullptr;
  SQUnsignedInteger32 *_param_type_masks = nullptr;
  SQInteger _ndefaultparams = 0;
  SQInt32 *_defaultparams = nullptr;
  SQInteger _ninstructions = 0;

  // The whole block for the given counts: every value part null, every
  // instruction a NOP, line entries and local positions zero.
  static SQFunctionProto *Create(SQSharedState *ss, const SQFuncProtoCounts &counts);

  void Release() override;
  SQObjectType GetType() override { return OT_FUNCPROTO; }
  void Mark(SQCollectable **chain) override;
  void Finalize() override;

  SQInstruction *Instructions() const { return _instructions; }
  SQCompactLineInfo *CompactLineInfos() const { return (SQCompactLineInfo *)(_lineinfos + 1); }
  SQFullLineInfo *FullLineInfos() const { return (SQFullLineInfo *)(_lineinfos + 1); }
  // Stack position of each local variable, after the variable records.
  SQUnsignedInteger8 *LocalVarPositions() const { return (SQUnsignedInteger8 *)(_localvarinfos + _nlocalvarinfos); }

  // The source line of the instruction at `ip`; 0 without line entries.
  // `hint` (the entry found last time, updated) speeds up runs of nearby
  // instructions; `flag` receives the entry's event flag.
  SQInteger GetLine(const SQInstruction *ip, SQInteger *hint = nullptr, bool *flag = nullptr);
  // The line of the first line entry, where the function's text begins
  // (instruction 0 may already belong to a later line); 0 without entries.
  SQInteger FirstLine() const;
  // The name, or for an anonymous function "(file:line)", built and kept
  // as the name on the first query.
  const SQObjectPtr &GetDisplayName();
  // Pushes the value of local number `nseq` live at instruction `nop` of the
  // frame at `stackbase` and returns its name; past the live locals the
  // numbers name the parameters from the last one. Null (nothing pushed)
  // when there is no such variable.
  const SQChar *GetLocal(SQVM *v, SQInteger stackbase, SQInteger nseq, SQInteger nop);

  bool IsGenerator() const { return (_flags & SQ_FUNC_FLAG_GENERATOR) != 0; }
  SQUnsignedInteger32 GetDocStringId() const { return _flags & 0x00FFFFFFu; }

private:
  SQInstruction *_instructions = nullptr;

  explicit SQFunctionProto(SQSharedState *ss);
  ~SQFunctionProto() override = default;
  // The counts this prototype was created with, read back from the header.
  SQFuncProtoCounts Counts() const;
};

// Writes the display name of an anonymous function defined at `line` of
// `path` ("(file:line)", folders dropped) into `buf`.
void sq_format_anon_func_name(SQChar *buf, SQInteger size, const SQChar *path, SQInteger line);
