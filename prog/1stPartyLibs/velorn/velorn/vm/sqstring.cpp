// String interning and the two string hashes.
#include "sqstring.h"
#include "sqstate.h"

#include <new>
#include <string.h>
#include <util/kvl_fatal.h>

// Interns script strings: a text is hashed with the table's seed and looked up in its bucket
// chain, and either the string found is returned or a new one is allocated, filled and linked at
// the chain's head. Add does this in one call, while Reserve and Intern split it so that the
// caller writes the text in between. Links pack an address, a hash tag and a successor flag into
// one word, so Link, Resize and Remove must keep that flag in step with the _next of the string
// pointed to. Release ends a string by handing it to Remove.
SQStringLink SQStringLink::To(SQString *s, SQHash h, SQStringLink after)
{
  SQStringLink l;
  l._bits = uintptr_t(s);
  KVL_ASSERT((l._bits & ~ADDRESS) == 0);
  l._bits |= TagOf(h) | (after ? SUCCESSOR : 0);
  return l;
}

SQHash HashString(const SQChar *s, SQInteger len)
{
  SQHash h = 0xCBF29CE484222325ull;
  SQUnsignedInteger32 n = SQUnsignedInteger32(len);
  // Texts under 32 bytes are read whole; 100 bytes give step 4, so 25 bytes at positions 99, 95
  // and so on down to 3 count.
  SQUnsignedInteger32 step = n / 32 + 1;
  for (SQUnsignedInteger32 i = n; i >= step; i -= step)
    h = (h ^ (unsigned char)s[i - 1]) * 0x100000001B3ull;
  return h;
}

// A multiply-fold hash in the manner of wyhash: every byte counts, and the
// seed enters each round so that a caller who does not know it cannot zero
// the state. Texts of up to 16 bytes take overlapping reads instead of a
// byte loop; long texts run three independent lanes of 16 bytes, so the
// multiplications of a round overlap.
static inline SQHash mum(SQHash a, SQHash b)
{
  // Folding the high half of the product into the low half lets the upper input bits reach every
  // part of the result.
  unsigned __int128 r = (unsigned __int128)a * b;
  return SQHash(r) ^ SQHash(r >> 64);
}

static inline SQHash read64(const unsigned char *p)
{
  SQHash v;
  memcpy(&v, p, 8);
  return v;
}

static inline SQHash read32(const unsigned char *p)
{
  SQUnsignedInteger32 v;
  memcpy(&v, p, 4);
  return v;
}

SQHash sq_hash_bytes(const void *data, SQUnsignedInteger len, SQHash seed)
{
  static const SQHash k0 = 0xa0761d6478bd642full, k1 = 0xe7037ed1a0b428dbull, k2 = 0x8ebc6af09c88c6e3ull,
                      k3 = 0x589965cc75374cc3ull;
  const unsigned char *p = (const unsigned char *)data;
  seed ^= mum(seed ^ k0, k1);
  SQHash a, b;
  if (len <= 16)
  {
    if (len >= 4)
    {
      // Bytes 0-7 and the last 8 (fewer texts overlap themselves).
      SQUnsignedInteger mid = (len >> 3) << 2;
      // mid is 0 for 4-7 bytes, 4 for 8-15 and 8 for 16, so the four reads cover the text without
      // leaving it. With 10 bytes they start at 0, 4, 6 and 2.
      a = (read32(p) << 32) | read32(p + mid);
      b = (read32(p + len - 4) << 32) | read32(p + len - 4 - mid);
    }
    else if (len > 0)
    {
      a = (SQHash(p[0]) << 16) | (SQHash(p[len >> 1]) << 8) | p[len - 1];
      b = 0;
    }
    else
      a = b = 0;
  }
  else
  {
    SQUnsignedInteger n = len;
    if (n > 48)
    {
      SQHash lane1 = seed, lane2 = seed;
      do
      {
        seed = mum(read64(p) ^ k1, read64(p + 8) ^ seed);
        lane1 = mum(read64(p + 16) ^ k2, read64(p + 24) ^ lane1);
        lane2 = mum(read64(p + 32) ^ k3, read64(p + 40) ^ lane2);
        p += 48;
        n -= 48;
      } while (n > 48);
      seed ^= lane1 ^ lane2;
    }
    // Stops with 1 to 16 bytes left, never 0. The final reads may reach back before p because len
    // is over 16: with 20 bytes, one round takes 0-15, n is 4 and they start at byte 4.
    while (n > 16)
    {
      seed = mum(read64(p) ^ k1, read64(p + 8) ^ seed);
      p += 16;
      n -= 16;
    }
    // The last 16 bytes, overlapping bytes already taken when n < 16.
    a = read64(p + n - 16);
    b = read64(p + n - 8);
  }
  unsigned __int128 r = (unsigned __int128)(a ^ k1) * (b ^ seed);
  // The length separates short texts that load the same a and b, such as "x" and "xxx".
  return mum(SQHash(r) ^ k0 ^ len, SQHash(r >> 64) ^ k1);
}

SQString *SQString::Create(SQSharedState *ss, const SQChar *s, SQInteger len)
{
  return ss->_string_table->Add(s, len);
}

// The string's memory is gone when this returns.
void SQString::Release() { _sharedstate->_string_table->Remove(this); }

SQInteger SQString::Next(const SQObjectPtr &refpos, SQObjectPtr &outkey, SQObjectPtr &outval)
{
  SQInteger idx = 0;
  if (sq_type(refpos) == OT_INTEGER)
    idx = _integer(refpos);
  else if (sq_type(refpos) != OT_NULL)
    sq_report_assert(__FILE__, __LINE__, "TranslateIndex", "0");
  if (idx >= 0 && idx < _len)
  {
    outkey = idx;
    outval = SQInteger((unsigned char)_val[idx]);
    return idx + 1;
  }
  return -1;
}

SQStringTable::SQStringTable(SQSharedState *ss, SQHash seed) : _sharedstate(ss), _hash_seed(seed)
{
  AllocNodes(4);
  _slotused = 0;
}

SQStringTable::~SQStringTable()
{
  SQ_FREE(_sharedstate->_alloc_ctx, _strings, sizeof(SQStringLink) * SQUnsignedInteger(_numofslots));
  _strings = nullptr;
}

// size must be a power of two, as buckets are picked by masking. The old array is not freed here;
// Resize still needs it.
void SQStringTable::AllocNodes(SQInteger size)
{
  _numofslots = size;
  _strings = (SQStringLink *)SQ_MALLOC(_sharedstate->_alloc_ctx, sizeof(SQStringLink) * SQUnsignedInteger(size));
  for (SQInteger i = 0; i < size; i++)
    new (&_strings[i]) SQStringLink;
}

// Only a link whose tag matches leads to a string worth reading; a link that
// does not match and has no successor ends the walk unread.
SQString *SQStringTable::Lookup(const SQChar *news, SQInteger len, SQHash h) const
{
  SQStringLink l = _strings[h & SQHash(_numofslots - 1)];
  while (l)
  {
    if (l.MayHold(h))
    {
      SQString *s = l.str();
      // A matching tag covers only 15 bits of the hash, so the full hash, length and bytes still
      // decide.
      if (s->_hash == h && s->_len == len && (len == 0 || memcmp(news, s->_val, size_t(len)) == 0))
        return s;
      l = s->_next;
    }
    else if (l.HasSuccessor())
      l = l.str()->_next;
    else
      break;
  }
  return nullptr;
}

SQString *SQStringTable::Find(const SQChar *news, SQInteger len) const
{
  if (len < 0)
    len = SQInteger(strlen(news));
  return Lookup(news, len, sq_hash_bytes(news, SQUnsignedInteger(len), _hash_seed));
}

SQInteger SQStringTable::BucketLength(SQInteger i) const
{
  SQInteger n = 0;
  for (SQStringLink l = _strings[i]; l; l = l.str()->_next)
    n++;
  return n;
}

SQString *SQStringTable::Reserve(SQInteger len)
{
  void *mem = SQ_MALLOC(_sharedstate->_alloc_ctx, SQString::AllocSize(len));
  SQString *t = new (mem) SQString;
  t->_sharedstate = _sharedstate;
  t->_len = len;
  // The terminator fits because sizeof(SQString) already counts one character. _hash stays unset
  // until Link.
  t->_val[len] = 0;
  return t;
}

void SQStringTable::Link(SQString *t, SQHash h)
{
  t->_hash = h;
  SQStringLink &head = _strings[h & SQHash(_numofslots - 1)];
  t->_next = head;
  // Built after _next is set, since the successor flag is taken from it.
  head = SQStringLink::To(t, h, t->_next);
  _slotused++;
  // The fifth string in 4 buckets doubles them to 8; strings keep their addresses.
  if (_slotused > _numofslots)
    Resize(_numofslots * 2);
}

SQString *SQStringTable::Intern(SQString *fresh)
{
  SQHash h = sq_hash_bytes(fresh->_val, SQUnsignedInteger(fresh->_len), _hash_seed);
  if (SQString *s = Lookup(fresh->_val, fresh->_len, h))
  {
    SQInteger len = fresh->_len;
    fresh->~SQString();
    SQ_FREE(_sharedstate->_alloc_ctx, fresh, SQString::AllocSize(len));
    return s;
  }
  Link(fresh, h);
  return fresh;
}

SQString *SQStringTable::Add(const SQChar *news, SQInteger len)
{
  if (len < 0)
    len = SQInteger(strlen(news));
  SQHash newhash = sq_hash_bytes(news, SQUnsignedInteger(len), _hash_seed);
  if (SQString *s = Lookup(news, len, newhash))
    return s;
  SQString *t = Reserve(len);
  if (len)
    memcpy(t->_val, news, size_t(len));
  Link(t, newhash);
  return t;
}

void SQStringTable::Resize(SQInteger size)
{
  SQInteger oldsize = _numofslots;
  SQStringLink *oldtable = _strings;
  AllocNodes(size);
  for (SQInteger i = 0; i < oldsize; i++)
  {
    SQStringLink l = oldtable[i];
    while (l)
    {
      SQString *p = l.str();
      // Read before _next is overwritten below. The stored hash picks the new bucket: hash 13
      // moves from bucket 1 of 4 to bucket 5 of 8.
      l = p->_next;
      SQStringLink &head = _strings[p->_hash & SQHash(_numofslots - 1)];
      p->_next = head;
      head = SQStringLink::To(p, p->_hash, p->_next);
    }
  }
  SQ_FREE(_sharedstate->_alloc_ctx, oldtable, sizeof(SQStringLink) * SQUnsignedInteger(oldsize));
}

void SQStringTable::Remove(SQString *bs)
{
  // The link to the string before bs says whether that string has a
  // successor, so it changes when bs was the last of the chain.
  SQStringLink *prevlink = nullptr;
  for (SQStringLink *link = &_strings[bs->_hash & SQHash(_numofslots - 1)]; *link; link = &link->str()->_next)
  {
    if (link->str() == bs)
    {
      *link = bs->_next;
      // In a chain A, B, removing B empties A's _next, and the bucket's link to A must drop its
      // flag, or a failed lookup would read A for nothing.
      if (prevlink && !bs->_next)
        prevlink->ClearSuccessor();
      _slotused--;
      // Saved because the destructor runs before the size is needed.
      SQInteger slen = bs->_len;
      bs->~SQString();
      SQ_FREE(_sharedstate->_alloc_ctx, bs, SQString::AllocSize(slen));
      return;
    }
    prevlink = link;
  }
  sq_report_assert(__FILE__, __LINE__, "SQStringTable::Remove", "0");
}
