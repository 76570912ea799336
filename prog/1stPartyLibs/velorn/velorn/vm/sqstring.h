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
//
// A chain link (a bucket or a string's _next) carries, in the address bits
// that user space never sets, a tag of the hash of the string it points to
// and whether that string has a successor. Most strings interned are new, and
// a walk that finds no match then reads no string at all: a miss in a big
// table would otherwise cost a cache miss for every string of the chain.
#pragma once

#include "sqobject.h"

#include <stdint.h>

class SQString;

class SQStringLink
{
public:
  SQStringLink() = default;
  SQString *str() const { return (SQString *)(_bits & ADDRESS); }
  explicit operator bool() const { return _bits != 0; }
  bool MayHold(SQHash h) const { return (_bits & TAG) == TagOf(h); }
  bool HasSuccessor() const { return (_bits & SUCCESSOR) != 0; }
  void ClearSuccessor() { _bits &= ~SUCCESSOR; }
  // A link to s, whose hash is h and whose own link is `after`.
  static SQStringLink To(SQString *s, SQHash h, SQStringLink after);

private:
  static constexpr uintptr_t ADDRESS = (uintptr_t(1) << 48) - 1;
  static constexpr uintptr_t SUCCESSOR = uintptr_t(1) << 63;
  static constexpr uintptr_t TAG = ~ADDRESS & ~SUCCESSOR;
  static uintptr_t TagOf(SQHash h) { return uintptr_t(h) & TAG; }
  uintptr_t _bits = 0;
};

// The stable string hash shown to scripts (the same in every VM): FNV-1a over
// at most 32 bytes sampled from the end of the text.
SQHash HashString(const SQChar *s, SQInteger len);
// The keyed hash of every byte that the string table stores in _hash.
SQHash sq_hash_bytes(const void *data, SQUnsignedInteger len, SQHash seed);

class SQString final : public SQRefCounted
{
public:
  SQSharedState *_sharedstate;
  SQStringLink _next; // next string of the same bucket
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
  SQStringLink *_strings;
  SQInteger _numofslots;
  SQInteger _slotused;
  SQSharedState *_sharedstate;
  SQHash _hash_seed;

  SQStringTable(SQSharedState *ss, SQHash seed);
  ~SQStringTable();
  // The interned string (count 0: the caller's value takes the reference).
  SQString *Add(const SQChar *s, SQInteger len);
  // A string of len bytes that the table does not hold yet, for a caller
  // that writes its text in place (len bytes, the terminating zero is set)
  // and then passes it to Intern: a text built from pieces is copied once.
  SQString *Reserve(SQInteger len);
  // The interned string of the reserved string's text: the reserved string
  // itself, now in the table, or the equal string the table holds (the
  // reserved one is then freed).
  SQString *Intern(SQString *fresh);
  // The interned string of the text, or null; interns nothing.
  SQString *Find(const SQChar *s, SQInteger len) const;
  // The number of strings in bucket i.
  SQInteger BucketLength(SQInteger i) const;
  // Unlinks and frees a string whose last reference went.
  void Remove(SQString *s);

private:
  SQString *Lookup(const SQChar *s, SQInteger len, SQHash h) const;
  void Link(SQString *t, SQHash h);
  void Resize(SQInteger size);
  void AllocNodes(SQInteger size);
};
