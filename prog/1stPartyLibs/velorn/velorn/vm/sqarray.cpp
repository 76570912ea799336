// Script arrays.
#include "sqarray.h"
#include "sqstate.h"

#include <new>

// Implements the script array over an sqvector, from allocation through the VM allocator to
// marking, iteration and resizing. Create allocates and constructs in place, so Release must
// destroy and then free the same size through the same context.
SQArray *SQArray::Create(SQSharedState *ss, SQInteger ninitialsize)
{
  return new (SQ_MALLOC(ss->_alloc_ctx, sizeof(SQArray))) SQArray(ss, ninitialsize);
}

SQArray::SQArray(SQSharedState *ss, SQInteger nsize) : SQCollectable(ss), _values(ss->_alloc_ctx)
{
  _values.resize(SQUnsignedInteger(nsize));
}

SQArray::~SQArray() = default;

void SQArray::Release()
{
  if (!sq_release_begin(this))
    return;
  // Read before the destructor ends the object's lifetime; the free needs its allocator.
  SQSharedState *ss = _sharedstate;
  this->~SQArray();
  SQ_FREE(ss->_alloc_ctx, this, sizeof(SQArray));
  sq_release_end(ss);
}

void SQArray::Mark(SQCollectable **chain)
{
  if (!StartMark())
    return;
  for (SQObjectPtr &v : _values)
    SQSharedState::MarkObject(v, chain);
  EndMark(chain);
}

SQInteger SQArray::Next(const SQObjectPtr &refpos, SQObjectPtr &outkey, SQObjectPtr &outval)
{
  // Null starts at 0 and the returned position feeds the next call: two elements give 1, 2, then
  // -1.
  SQInteger idx = 0;
  if (sq_type(refpos) == OT_INTEGER)
    idx = _integer(refpos);
  else if (sq_type(refpos) != OT_NULL)
    sq_report_assert(__FILE__, __LINE__, "TranslateIndex", "0");
  if (idx >= 0 && idx < Size())
  {
    outkey = idx;
    outval = sq_realval(_values[idx]);
    return idx + 1;
  }
  return -1;
}

SQArray *SQArray::Clone()
{
  SQArray *anew = Create(_sharedstate, 0);
  anew->_values.copy(_values);
  return anew;
}

void SQArray::Resize(SQInteger size, bool shrink)
{
  _values.resize(SQUnsignedInteger(size));
  if (shrink)
    ShrinkIfNeeded();
}

void SQArray::ShrinkIfNeeded()
{
  // Capacity 40 with 10 elements shrinks to 10; with 11 it stays.
  if (_values.capacity() / 4 >= _values.size() && _values.size() > 4)
    _values.setcapacity(_values.size());
}

void SQArray::Extend(const SQArray *a)
{
  // The count is fixed first, so extending an array with itself doubles it and ends.
  SQUnsignedInteger n = a->_values.size();
  for (SQUnsignedInteger i = 0; i < n; i++)
    Append(a->_values[i]);
}

bool SQArray::Insert(SQInteger idx, const SQObject &val)
{
  if (idx < 0 || idx > Size())
    return false;
  _values.insert(SQUnsignedInteger(idx), SQObjectPtr(val));
  return true;
}

bool SQArray::Remove(SQInteger idx)
{
  if (idx < 0 || idx >= Size())
    return false;
  _values.remove(SQUnsignedInteger(idx));
  ShrinkIfNeeded();
  return true;
}
