// Host data blocks owned by script values.
#include "squserdata.h"
#include "sqstate.h"
#include "sqvm.h"

#include <new>

SQUserData *SQUserData::Create(SQSharedState *ss, SQInteger size)
{
  SQInteger stored = size + 8;
  return new (SQ_MALLOC(ss->_alloc_ctx, AllocSize(stored))) SQUserData(ss, stored);
}

SQUserData::~SQUserData() = default;

void SQUserData::Release()
{
  if (_hook)
    _hook(_thread(_sharedstate->_root_vm), Data(), _size);
  SQAllocContext ctx = _sharedstate->_alloc_ctx;
  SQUnsignedInteger sz = AllocSize(_size);
  this->~SQUserData();
  SQ_FREE(ctx, this, sz);
}

void SQUserData::Mark(SQCollectable **chain)
{
  if (!StartMark())
    return;
  EndMark(chain);
}
