// Host data blocks owned by script values.
#include "squserdata.h"
#include "sqstate.h"
#include "sqvm.h"

#include <new>

// Puts the object header and its data block in one allocation, and on release hands the data to
// the hook before destroying and freeing both.
SQUserData *SQUserData::Create(SQSharedState *ss, SQInteger size)
{
  SQInteger stored = size + 8;
  return new (SQ_MALLOC(ss->_alloc_ctx, AllocSize(stored))) SQUserData(ss, stored);
}

SQUserData::~SQUserData() = default;

void SQUserData::Release()
{
  if (!sq_release_begin(this))
    return;
  SQSharedState *ss = _sharedstate;
  if (_hook)
    _hook(_thread(ss->_root_vm), Data(), _size);
  // Computed while _size is still readable; it matches what Create allocated.
  SQUnsignedInteger sz = AllocSize(_size);
  this->~SQUserData();
  SQ_FREE(ss->_alloc_ctx, this, sz);
  sq_release_end(ss);
}

void SQUserData::Mark(SQCollectable **chain)
{
  if (!StartMark())
    return;
  EndMark(chain);
}
