// SQNativeClosure: a host function as a script value.
//
// The outer values live inline right after the object, in the same
// allocation. The flag word holds the docstring id in bits 0-23 and the
// pure, nodiscard and fastcall bits.
#pragma once

#include "sqobject.h"
#include "squtils.h"

#define SQ_NC_FLAG_PURE (1u << 24)
#define SQ_NC_FLAG_NODISCARD (1u << 25)
#define SQ_NC_FLAG_FASTCALL (1u << 26)
#define SQ_DOCSTRING_ID_MASK 0x00FFFFFFu

typedef sqvector<SQInteger> SQIntVec;

class SQNativeClosure final : public SQCollectable
{
public:
  SQInteger _nparamscheck = 0; // 0 none; n > 0 exactly n; n < 0 at least -n (receiver included)
  SQUnsignedInteger32 _noutervalues;
  SQUnsignedInteger32 _result_type_mask = SQ_TYPEMASK_ANY;
  SQUnsignedInteger32 _flags = 0;
  bool _unchecked_types = false; // no type mask restricts a value: calls skip the checks
  // Masks before this one accept anything (the receiver's, mostly), so the
  // checks start here.
  SQUnsignedInteger32 _first_checked_type = 0;
  SQIntVec _typecheck; // entry 0 the receiver, then one mask per parameter; empty: no check
  SQObjectPtr *_outervalues;
  SQWeakRef *_env = nullptr; // weak reference to the bound receiver (a reference held)
  SQFUNCTION _function;
  SQObjectPtr _name;

  // A native closure with n null outer values.
  static SQNativeClosure *Create(SQSharedState *ss, SQFUNCTION func, SQInteger nouters);
  SQNativeClosure *Clone();
  ~SQNativeClosure() override;

  void Release() override;
  SQObjectType GetType() override { return OT_NATIVECLOSURE; }
  void Mark(SQCollectable **chain) override;
  void Finalize() override;

  SQUnsignedInteger32 GetDocStringId() const { return _flags & SQ_DOCSTRING_ID_MASK; }
  void SetDocStringId(SQUnsignedInteger32 id) { _flags = (_flags & ~SQ_DOCSTRING_ID_MASK) | (id & SQ_DOCSTRING_ID_MASK); }
  bool IsPure() const { return (_flags & SQ_NC_FLAG_PURE) != 0; }
  // Every writer of _typecheck calls this afterwards; until then the masks
  // are checked at each call, as they are for a fresh closure.
  void TypeMasksChanged();

private:
  SQNativeClosure(SQSharedState *ss, SQFUNCTION func);
  static SQUnsignedInteger AllocSize(SQInteger nouters) { return sizeof(SQNativeClosure) + SQUnsignedInteger(nouters) * sizeof(SQObjectPtr); }
};
