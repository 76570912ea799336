// SQArray: the script array, an sqvector of values.
#pragma once

#include "sqobject.h"
#include "squtils.h"

class SQArray final : public SQCollectable
{
public:
  sqvector<SQObjectPtr> _values;

  // What a script or a host hears when it asks for more elements than an
  // array can count.
  static constexpr const SQChar *TOO_LARGE_ERROR = "not enough memory";
  // Whether a non-negative size is one an array can have; sizes are checked
  // against it before an array is created or resized to them.
  static bool CanHold(SQInteger n) { return SQUnsignedInteger(n) <= sqvector<SQObjectPtr>::max_size(); }

  // An array of n nulls, linked into the shared state's chain.
  static SQArray *Create(SQSharedState *ss, SQInteger ninitialsize);
  SQArray(SQSharedState *ss, SQInteger nsize);
  ~SQArray() override;

  void Release() override;
  SQObjectType GetType() override { return OT_ARRAY; }
  void Mark(SQCollectable **chain) override;
  void Finalize() override { _values.resize(0); }

  bool Get(SQInteger nidx, SQObjectPtr &val) const
  {
    if (nidx >= 0 && nidx < SQInteger(_values.size()))
    {
      val = _values[nidx];
      return true;
    }
    return false;
  }
  bool Set(SQInteger nidx, const SQObjectPtr &val)
  {
    if (nidx >= 0 && nidx < SQInteger(_values.size()))
    {
      _values[nidx] = val;
      return true;
    }
    return false;
  }
  // The next iterator position (or -1) with the index and the value.
  SQInteger Next(const SQObjectPtr &refpos, SQObjectPtr &outkey, SQObjectPtr &outval);
  SQArray *Clone();
  SQInteger Size() const { return SQInteger(_values.size()); }
  void Resize(SQInteger size, bool shrink = false);
  // Reallocates to exactly the size when a quarter of the capacity covers
  // the size and the size is above 4.
  void ShrinkIfNeeded();
  void Reserve(SQInteger size) { _values.reserve(SQUnsignedInteger(size)); }
  void Append(const SQObject &o) { _values.push_back(SQObjectPtr(o)); }
  void Extend(const SQArray *a);
  SQObjectPtr &Top() { return _values.top(); }
  // Removes the last element and shrinks when worthwhile.
  void Pop()
  {
    _values.pop_back();
    ShrinkIfNeeded();
  }
  // idx in 0..size; false (nothing changes) otherwise.
  bool Insert(SQInteger idx, const SQObject &val);
  bool Remove(SQInteger idx);
};
