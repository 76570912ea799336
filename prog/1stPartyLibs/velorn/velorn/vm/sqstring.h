// Interned script strings and the shared state's string table.
//
// Every script string is interned: equal texts are one SQString, so strings
// compare and hash by address. A string's object and characters are one
// allocation. The table is a power-of-two bucket array (4 at creation) that
// doubles when it holds more strings than buckets and never shrinks.
//
// Bucket placement uses a hash of every byte, keyed by a seed of the shared
// state, so script input cannot be crafted into long collision chains.
// HashString is the stable, unseeded hash that scripts may see.
#pragma once

#include "sqobject.h"

// The stable string hash shown to scripts (the same in every VM): FNV-1a over
// at most 32 bytes sampled from the end of the text.
SQHash HashString(const SQChar *s, SQInteger len);
// The keyed hash of every byte that the string table stores in _hash.
SQHash sq_hash_bytes(const void *data, SQUnsignedInteger len, SQHash seed);

class SQString final : public SQRefCounted
{
public:
  SQSharedState *_sharedstate;
  SQString *_next; // next string of the same bucket
  SQInteger _len;
  SQHash _hash; // keyed hash of the text (bucket and table placement)
  SQChar _val[1]; // the characters and a terminating zero

  // The interned string of the text (len -1: up to the terminating zero).
  static SQString *Create(SQSharedState *ss, const SQChar *s, SQInteger len = -1);
  // Removes the string from its table and frees it.
  void Release() override;
  // The string's iteration step: key the byte position, value the byte as
  // an integer 0..255; returns the next position, or -1 at the end.
  SQInteger Next(const SQObjectPtr &refpos, SQObjectPtr &outkey, SQObjectPtr &outval);

  // Size of the allocation that holds a string of len bytes.
  static SQUnsignedInteger AllocSize(SQInteger len) { return sizeof(SQString) + SQUnsignedInteger(len); }

private:
  SQString() = default;
  ~SQString() override = default;
  friend class SQStringTable;
};

class SQStringTable
{
public:
  SQString **_strings;
  SQInteger _numofslots;
  SQInteger _slotused;
  SQSharedState *_sharedstate;
  SQHash _hash_seed;

  SQStringTable(SQSharedState *ss, SQHash seed);
  ~SQStringTable();
  // The interned string (count 0: the caller's value takes the reference).
  SQString *Add(const SQChar *s, SQInteger len);
  // Unlinks and frees a string whose last reference went.
  void Remove(SQString *s);

private:
  void Resize(SQInteger size);
  void AllocNodes(SQInteger size);
};
