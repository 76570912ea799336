// The host's strong references to script values (sq_addref / sq_release).
//
// A chained hash over one block: _numofslots bucket pointers followed by
// _numofslots nodes. Free nodes (null obj) form an intrusive free list, so
// only doubling allocates. Held inline by the shared state.
#pragma once

#include "sqobject.h"

class RefTable
{
public:
  struct RefNode
  {
    SQObjectPtr obj;
    SQUnsignedInteger refs;
    RefNode *next;
  };

  SQInteger _numofslots = 0;
  SQInteger _slotused = 0;
  RefNode *_nodes = nullptr;
  RefNode *_freelist = nullptr;
  RefNode **_buckets = nullptr;
  SQAllocContext _alloc_ctx;

  explicit RefTable(SQAllocContext ctx);
  ~RefTable();
  void AddRef(const SQObject &obj);
  // True when that was the last reference (the entry is freed). Releasing a
  // value that was never added asserts and answers false.
  bool Release(const SQObject &obj);
  // The references held on a value (0 when absent).
  SQUnsignedInteger GetRefCount(const SQObject &obj);
  void Mark(SQCollectable **chain);
  // Drops every held value; the storage stays.
  void Finalize();

  RefNode *Get(const SQObject &obj, SQHash &mainpos, RefNode **prev, bool add);
  RefNode *Add(SQHash mainpos, const SQObject &obj);

private:
  void AllocNodes(SQInteger size);
  void Resize(SQInteger size);
  static SQUnsignedInteger BlockSize(SQInteger size) { return SQUnsignedInteger(size) * (sizeof(RefNode *) + sizeof(RefNode)); }
};
