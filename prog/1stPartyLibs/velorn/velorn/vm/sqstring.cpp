// String interning and the two string hashes.
#include "sqstring.h"
#include "sqstate.h"

#include <new>
#include <string.h>

SQHash HashString(const SQChar *s, SQInteger len)
{
  SQHash h = 0xCBF29CE484222325ull;
  SQUnsignedInteger32 n = SQUnsignedInteger32(len);
  SQUnsignedInteger32 step = n / 32 + 1;
  for (SQUnsignedInteger32 i = n; i >= step; i -= step)
    h = (h ^ (unsigned char)s[i - 1]) * 0x100000001B3ull;
  return h;
}

// A multiply-fold hash in the manner of wyhash: 16 bytes per round, every
// byte counts, and the seed enters each round so that a caller who does not
// know it cannot zero the state.
static inline SQHash mum(SQHash a, SQHash b)
{
  unsigned __int128 r = (unsigned __int128)a * b;
  return SQHash(r) ^ SQHash(r >> 64);
}

static inline SQHash read64(const unsigned char *p)
{
  SQHash v;
  memcpy(&v, p, 8);
  return v;
}

SQHash sq_hash_bytes(const void *data, SQUnsignedInteger len, SQHash seed)
{
  static const SQHash k0 = 0xa0761d6478bd642full, k1 = 0xe7037ed1a0b428dbull, k2 = 0x8ebc6af09c88c6e3ull,
                      k3 = 0x589965cc75374cc3ull;
  const unsigned char *p = (const unsigned char *)data;
  SQHash h = mum(seed ^ k0, len ^ k1);
  SQUnsignedInteger n = len;
  while (n >= 16)
  {
    h = mum(read64(p) ^ seed ^ k1, read64(p + 8) ^ h ^ k2);
    p += 16;
    n -= 16;
  }
  SQHash a = 0, b = 0;
  if (n >= 8)
  {
    a = read64(p);
    memcpy(&b, p + 8, n - 8);
  }
  else
    memcpy(&a, p, n);
  h = mum(a ^ seed ^ k3, b ^ h ^ k1);
  return mum(h ^ k2, len ^ seed ^ k0);
}

SQString *SQString::Create(SQSharedState *ss, const SQChar *s, SQInteger len)
{
  return ss->_string_table->Add(s, len);
}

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
  SQ_FREE(_sharedstate->_alloc_ctx, _strings, sizeof(SQString *) * SQUnsignedInteger(_numofslots));
  _strings = nullptr;
}

void SQStringTable::AllocNodes(SQInteger size)
{
  _numofslots = size;
  _strings = (SQString **)SQ_MALLOC(_sharedstate->_alloc_ctx, sizeof(SQString *) * SQUnsignedInteger(size));
  memset(_strings, 0, sizeof(SQString *) * SQUnsignedInteger(size));
}

SQString *SQStringTable::Add(const SQChar *news, SQInteger len)
{
  if (len < 0)
    len = SQInteger(strlen(news));
  SQHash newhash = sq_hash_bytes(news, SQUnsignedInteger(len), _hash_seed);
  SQHash h = newhash & SQHash(_numofslots - 1);
  for (SQString *s = _strings[h]; s; s = s->_next)
    if (s->_hash == newhash && s->_len == len && (len == 0 || memcmp(news, s->_val, size_t(len)) == 0))
      return s;

  void *mem = SQ_MALLOC(_sharedstate->_alloc_ctx, SQString::AllocSize(len));
  SQString *t = new (mem) SQString;
  t->_sharedstate = _sharedstate;
  if (len)
    memcpy(t->_val, news, size_t(len));
  t->_val[len] = 0;
  t->_len = len;
  t->_hash = newhash;
  t->_next = _strings[h];
  _strings[h] = t;
  _slotused++;
  if (_slotused > _numofslots)
    Resize(_numofslots * 2);
  return t;
}

void SQStringTable::Resize(SQInteger size)
{
  SQInteger oldsize = _numofslots;
  SQString **oldtable = _strings;
  AllocNodes(size);
  for (SQInteger i = 0; i < oldsize; i++)
  {
    SQString *p = oldtable[i];
    while (p)
    {
      SQString *next = p->_next;
      SQHash h = p->_hash & SQHash(_numofslots - 1);
      p->_next = _strings[h];
      _strings[h] = p;
      p = next;
    }
  }
  SQ_FREE(_sharedstate->_alloc_ctx, oldtable, sizeof(SQString *) * SQUnsignedInteger(oldsize));
}

void SQStringTable::Remove(SQString *bs)
{
  SQHash h = bs->_hash & SQHash(_numofslots - 1);
  SQString *prev = nullptr;
  for (SQString *s = _strings[h]; s; prev = s, s = s->_next)
  {
    if (s == bs)
    {
      if (prev)
        prev->_next = s->_next;
      else
        _strings[h] = s->_next;
      _slotused--;
      SQInteger slen = s->_len;
      s->~SQString();
      SQ_FREE(_sharedstate->_alloc_ctx, s, SQString::AllocSize(slen));
      return;
    }
  }
  sq_report_assert(__FILE__, __LINE__, "SQStringTable::Remove", "0");
}
