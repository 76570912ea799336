// SQUserData: a host data block owned by a script value.
//
// The object and its data block are one allocation. The stored size is the
// requested size plus 8: room to start the data block at the first 8-byte
// boundary after the fixed fields.
#pragma once

#include "sqobject.h"

class SQUserData final : public SQCollectable
{
public:
  SQInteger _size;
  SQRELEASEHOOK _hook = nullptr;
  SQUserPointer _typetag = nullptr;

  static SQUserData *Create(SQSharedState *ss, SQInteger size);
  ~SQUserData() override;

  // The data block, 8-byte aligned.
  SQUserPointer Data() const
  {
    return (SQUserPointer)((uintptr_t(this) + sizeof(SQUserData) + 7) & ~uintptr_t(7));
  }
  // Calls the release hook (root VM, data, stored size), then frees.
  void Release() override;
  SQObjectType GetType() override { return OT_USERDATA; }
  void Mark(SQCollectable **chain) override;
  void Finalize() override {}

private:
  SQUserData(SQSharedState *ss, SQInteger size) : SQCollectable(ss), _size(size) {}
  static SQUnsignedInteger AllocSize(SQInteger storedsize) { return sizeof(SQUserData) + SQUnsignedInteger(storedsize); }
};
