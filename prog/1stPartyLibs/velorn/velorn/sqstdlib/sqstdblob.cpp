// SQBlob, the "blob" script class over it, the bit-reinterpretation and
// byte-swap globals, and the native blob API.
#include "sqstdaux.h"
#include "sqstdio.h"
#include "sqstdstream.h"

#include <new>
#include <stdint.h>
#include <string.h>

SQBlob::SQBlob(SQAllocContext ctx, SQInteger size) : _ctx(ctx)
{
  // A constructor cannot return a failure: without memory _size keeps its initial value, and
  // new_blob asks IsValid afterwards.
  if (size > 0 && Resize(size))
    _size = size;
}

SQBlob::~SQBlob()
{
  if (_buffer)
    sq_free(_ctx, _buffer, SQUnsignedInteger(_allocated));
}

// Changes the capacity, not the length: _size and _position are only cut back when they lie past
// the new end. Growing the length is up to the caller, as Write and blob_resize do.
bool SQBlob::Resize(SQInteger n)
{
  if (n < 0)
    return false;
  if (n == _allocated)
    return true;
  unsigned char *nb = nullptr;
  if (n > 0)
  {
    // The new block is obtained before the old one is freed, so a failed allocation leaves the
    // blob unchanged.
    nb = static_cast<unsigned char *>(sq_malloc(_ctx, SQUnsignedInteger(n)));
    if (!nb)
      return false;
    // The part beyond the copied content must read as zero, since a caller may raise the length
    // over it.
    memset(nb, 0, size_t(n));
    if (_buffer)
      memcpy(nb, _buffer, size_t(_size < n ? _size : n));
  }
  if (_buffer)
    sq_free(_ctx, _buffer, SQUnsignedInteger(_allocated));
  _buffer = nb;
  _allocated = n;
  if (_position > n)
    _position = n;
  if (_size > n)
    _size = n;
  return true;
}

SQInteger SQBlob::Read(void *buffer, SQInteger size)
{
  if (size <= 0)
    return 0;
  // A read past the end is shortened: at position 90 of 100 bytes, asking for 20 gives 10. At the
  // end it gives 0, before the copy is reached.
  SQInteger left = _size - _position;
  if (size > left)
    size = left;
  if (size == 0)
    return 0;
  memcpy(buffer, _buffer + _position, size_t(size));
  _position += size;
  return size;
}

// Overwrites from the current position and extends the blob as needed. It writes all of the bytes
// or, when memory runs out, none.
SQInteger SQBlob::Write(const void *buffer, SQInteger size)
{
  if (size <= 0)
    return 0;
  SQInteger end = _position + size;
  if (end > _size)
  {
    // Doubling keeps a run of small writes from reallocating each time: at _size 100, an end of
    // 101 allocates 200, while an end of 300 allocates just 300.
    if (end > _allocated && !Resize(_size * 2 >= end ? _size * 2 : end))
      return 0;
    _size = end;
  }
  memcpy(_buffer + _position, buffer, size_t(size));
  _position = end;
  return size;
}

SQInteger SQBlob::Seek(SQInteger offset, SQInteger origin)
{
  SQInteger base;
  switch (origin)
  {
    case SQ_SEEK_SET: base = 0; break;
    case SQ_SEEK_CUR: base = _position; break;
    case SQ_SEEK_END: base = _size; break;
    default: return -1;
  }
  // Compared without forming base + offset, which could overflow.
  if (offset < -base || offset > _size - base)
    return -1;
  _position = base + offset;
  return 0;
}

namespace
{
SQInteger blob_release(HSQUIRRELVM, SQUserPointer p, SQInteger)
{
  // The release hook: from adopt_blob on, the instance owns the blob and this call ends its life.
  if (p)
    sqstd_delete_stream(static_cast<SQBlob *>(p));
  return 1;
}

SQBlob *new_blob(HSQUIRRELVM v, SQInteger size)
{
  SQAllocContext ctx = sq_getallocctx(v);
  void *mem = sq_malloc(ctx, sizeof(SQBlob));
  if (!mem)
    return nullptr;
  // Built in memory from the VM's allocation context, so it must be released with
  // sqstd_delete_stream and never with plain delete.
  SQBlob *b = new (mem) SQBlob(ctx, size);
  if (!b->IsValid())
  {
    sqstd_delete_stream(b);
    return nullptr;
  }
  return b;
}

// Hands the blob to the instance at 1; frees it when the instance refuses.
bool adopt_blob(HSQUIRRELVM v, SQBlob *b)
{
  if (sq_setinstanceup(v, 1, b) < 0)
  {
    sqstd_delete_stream(b);
    return false;
  }
  // Set only after the instance took the pointer. Until then the failure path above frees the
  // blob, afterwards the hook does, so it is freed once.
  sq_setreleasehook(v, 1, blob_release);
  return true;
}

// Fetches `this` as a blob or returns the raised error from the native.
#define SETUP_BLOB(v)                                                         \
  SQBlob *self = nullptr;                                                     \
  if (sq_getinstanceup(v, 1, (SQUserPointer *)&self, SQSTD_BLOB_TYPE_TAG) < 0) \
    return sq_throwerror(v, "invalid type tag");                              \
  if (!self || !self->IsValid())                                              \
    return sq_throwerror(v, "the blob is invalid");

SQInteger blob_constructor(HSQUIRRELVM v)
{
  SQInteger size = 0;
  if (sq_gettop(v) >= 2)
    sq_getinteger(v, 2, &size);
  if (size < 0)
    return sq_throwerror(v, "cannot create blob with negative size");
  SQBlob *b = new_blob(v, size);
  if (!b || !adopt_blob(v, b))
    return sq_throwerror(v, "cannot create blob");
  return 0;
}

SQInteger blob_resize(HSQUIRRELVM v)
{
  SETUP_BLOB(v);
  SQInteger size = 0;
  sq_getinteger(v, 2, &size);
  if (!self->Resize(size))
    return sqstd_throwerrorf(v, "resize failed, cur size=%d, requested=%d", int(self->Len()), int(size));
  // Resize alone leaves the length as it was when the blob grows; this makes the new bytes part of
  // the content.
  self->SetSize(size);
  return 0;
}

template <int N>
SQInteger blob_swap(HSQUIRRELVM v)
{
  SETUP_BLOB(v);
  unsigned char *p = self->GetBuf();
  // Only whole units are swapped: 7 bytes with N = 4 give (7 - 3) / 4 = 1 unit, and the last 3
  // bytes stay as they are.
  SQInteger units = (self->Len() - self->Len() % N) / N;
  for (SQInteger i = 0; i < units; i++, p += N)
    for (int a = 0, b = N - 1; a < b; a++, b--)
    {
      unsigned char t = p[a];
      p[a] = p[b];
      p[b] = t;
    }
  return 0;
}

SQInteger blob_as_string(HSQUIRRELVM v)
{
  SETUP_BLOB(v);
  // The length is passed explicitly, so zero bytes in the blob do not end the string.
  sq_pushstring(v, reinterpret_cast<const SQChar *>(self->GetBuf()), self->Len());
  return 1;
}

SQInteger blob_tostring(HSQUIRRELVM v)
{
  SETUP_BLOB(v);
  return sq_tostring(v, 1) < 0 ? SQ_ERROR : 1;
}

SQInteger blob_set(HSQUIRRELVM v)
{
  SETUP_BLOB(v);
  SQInteger idx = 0, val = 0;
  sq_getinteger(v, 2, &idx);
  sq_getinteger(v, 3, &val);
  if (idx < 0 || idx >= self->Len())
    return sq_throwerror(v, "index out of range");
  // Only the low 8 bits are stored, so 300 becomes 44. The call still returns the value as it was
  // passed in.
  self->GetBuf()[idx] = static_cast<unsigned char>(val);
  sq_push(v, 3);
  return 1;
}

SQInteger blob_get(HSQUIRRELVM v)
{
  SETUP_BLOB(v);
  SQObjectType t = sq_gettype(v, 2);
  if (t != OT_INTEGER && t != OT_FLOAT)
  {
    // A missing member, so that the lookup goes on as for any instance.
    sq_pushnull(v);
    return sq_throwobject(v);
  }
  SQInteger idx = 0;
  sq_getinteger(v, 2, &idx);
  if (idx < 0 || idx >= self->Len())
    return sq_throwerror(v, "index out of range");
  // The buffer holds unsigned bytes, so the result lies between 0 and 255.
  sq_pushinteger(v, self->GetBuf()[idx]);
  return 1;
}

SQInteger blob_typeof(HSQUIRRELVM v)
{
  sq_pushstring(v, "blob", -1);
  return 1;
}

SQInteger blob_nexti(HSQUIRRELVM v)
{
  SETUP_BLOB(v);
  // The previous index comes in, null at the start. For 3 bytes the answers are 0, 1, 2 and then
  // null, which ends the loop; an empty blob gives null at once.
  switch (sq_gettype(v, 2))
  {
    case OT_NULL:
      if (self->Len() > 0)
        sq_pushinteger(v, 0);
      else
        sq_pushnull(v);
      return 1;
    case OT_INTEGER:
    {
      SQInteger prev = 0;
      sq_getinteger(v, 2, &prev);
      if (prev >= -1 && prev + 1 < self->Len())
        sq_pushinteger(v, prev + 1);
      else
        sq_pushnull(v);
      return 1;
    }
    default: return sq_throwerror(v, "internal error (_nexti) wrong argument type");
  }
}

// Runs with the new instance at 1 and the original at 2. The new instance gets a buffer of its
// own, so later writes to one blob do not show in the other; the stream position is not copied.
SQInteger blob_cloned(HSQUIRRELVM v)
{
  SQBlob *other = nullptr;
  if (sq_getinstanceup(v, 2, (SQUserPointer *)&other, SQSTD_BLOB_TYPE_TAG) < 0)
    return SQ_ERROR;
  if (!other)
    return sq_throwerror(v, "the blob is invalid");
  SQBlob *b = new_blob(v, other->Len());
  if (!b)
    return sq_throwerror(v, "cannot clone blob");
  if (other->Len() > 0)
    memcpy(b->GetBuf(), other->GetBuf(), size_t(other->Len()));
  if (!adopt_blob(v, b))
    return sq_throwerror(v, "cannot clone blob");
  return 0;
}

SQUnsignedInteger32 float_bits(SQFloat f)
{
  // Narrowed first, so that the result is a 32-bit pattern even where SQFloat is a double. memcpy
  // reads the bits without breaking the aliasing rules.
  float narrow = float(f);
  SQUnsignedInteger32 u;
  memcpy(&u, &narrow, sizeof(u));
  return u;
}

SQFloat bits_float(SQUnsignedInteger32 u)
{
  float f;
  memcpy(&f, &u, sizeof(f));
  return SQFloat(f);
}

// Argument 1 is `this`, so the first real argument is at 2; the result stays 0 if no integer can
// be read.
SQInteger arg_integer(HSQUIRRELVM v)
{
  SQInteger i = 0;
  sq_getinteger(v, 2, &i);
  return i;
}

SQFloat arg_float(HSQUIRRELVM v)
{
  SQFloat f = 0;
  sq_getfloat(v, 2, &f);
  return f;
}

SQInteger g_casti2f(HSQUIRRELVM v)
{
  // Only the low 32 bits count: 0x3F800000 gives 1.0.
  sq_pushfloat(v, bits_float(SQUnsignedInteger32(arg_integer(v))));
  return 1;
}

SQInteger g_castf2i(HSQUIRRELVM v)
{
  // The bits are widened from an unsigned type: 1.0 gives 1065353216, and where SQInteger has 64
  // bits, -1.0 gives the positive 3212836864.
  sq_pushinteger(v, SQInteger(float_bits(arg_float(v))));
  return 1;
}

SQInteger g_swap2(HSQUIRRELVM v)
{
  // Bits above the low 16 are dropped before the swap, so 0x1234 and 0x51234 both give 0x3412.
  uint16_t s = uint16_t(arg_integer(v));
  sq_pushinteger(v, SQInteger(__builtin_bswap16(s)));
  return 1;
}

SQInteger g_swap4(HSQUIRRELVM v)
{
  sq_pushinteger(v, SQInteger(__builtin_bswap32(SQUnsignedInteger32(arg_integer(v)))));
  return 1;
}

SQInteger g_swapfloat(HSQUIRRELVM v)
{
  sq_pushfloat(v, bits_float(__builtin_bswap32(float_bits(arg_float(v)))));
  return 1;
}

const SQStdNativeDecl blob_members[] = {
  {blob_constructor, "constructor([size: int]): instance", "Creates a blob of the given size (default 0)"},
  {blob_resize, "instance.resize(size: int)", "Resizes the blob to the given size"},
  {blob_swap<2>, "instance.swap2()", "Byte-swaps the blob contents as an array of 16-bit values"},
  {blob_swap<4>, "instance.swap4()", "Byte-swaps the blob contents as an array of 32-bit values"},
  {blob_as_string, "instance.as_string(): string", "Returns the blob contents as a string"},
  {blob_tostring, "instance.tostring(): string", "Allows calling .tostring() on blob instances (bypassing _get)"},
  {blob_set, "instance._set(idx: int, val: int): int", "Sets the byte at the given index"},
  {blob_get, "instance._get(idx): int", "Returns the byte at the given index"},
  {blob_typeof, "instance._typeof(): string", "Returns 'blob'"},
  {blob_nexti, "instance._nexti(prev): int|null", "Iterator support: returns the next index or null"},
  {blob_cloned, "instance._cloned(other: instance)", "Clones the given blob into this instance"},
};

const SQStdNativeDecl blob_globals[] = {
  {g_casti2f, "pure fastcall casti2f(i: int): float", "Reinterprets the bits of an integer as a float"},
  {g_castf2i, "pure fastcall castf2i(f: number): int", "Reinterprets the bits of a float as an integer"},
  {g_swap2, "pure fastcall swap2(val: number): int", "Byte-swaps a 16-bit value"},
  {g_swap4, "pure fastcall swap4(val: number): int", "Byte-swaps a 32-bit value"},
  {g_swapfloat, "pure fastcall swapfloat(val: number): float", "Byte-swaps the bits of a float"},
};
} // namespace

SQRESULT sqstd_register_bloblib(HSQUIRRELVM v)
{
  // "std_blob" is the registry key under which sqstd_createblob looks the class up, so both places
  // must use the same name.
  return sqstd_declare_stream_class(v, "blob", "std_blob", SQSTD_BLOB_TYPE_TAG, blob_members,
    SQInteger(sizeof(blob_members) / sizeof(blob_members[0])), blob_globals,
    SQInteger(sizeof(blob_globals) / sizeof(blob_globals[0])));
}

// Creates a blob by calling the script class, so its constructor does the checks. On success the
// new instance stays on the stack and owns the returned memory; on failure the stack is put back
// and null returned. The caller needs a value in slot 1, which is passed as `this`.
SQUserPointer sqstd_createblob(HSQUIRRELVM v, SQInteger size)
{
  SQInteger top = sq_gettop(v);
  sq_pushregistrytable(v);
  sq_pushstring(v, "std_blob", -1);
  if (sq_get(v, -2) >= 0)
  {
    // Drops the registry table and keeps the class, which is called with two arguments: `this` and
    // the size.
    sq_remove(v, -2);
    sq_push(v, 1);
    sq_pushinteger(v, size);
    if (sq_call(v, 2, SQTrue, SQFalse) >= 0)
    {
      // The call leaves the class below its result; removing it leaves only the instance.
      sq_remove(v, -2);
      SQBlob *b = sqstd_stream_of<SQBlob>(v, -1, SQSTD_BLOB_TYPE_TAG);
      if (b && b->Len() == size)
        return b->GetBuf();
    }
  }
  sq_settop(v, top);
  return nullptr;
}

// The pointer is borrowed: a resize or a write that grows the blob frees the buffer behind it. On
// failure *ptr is not touched.
SQRESULT sqstd_getblob(HSQUIRRELVM v, SQInteger idx, SQUserPointer *ptr)
{
  SQBlob *b = sqstd_stream_of<SQBlob>(v, idx, SQSTD_BLOB_TYPE_TAG);
  if (!b)
    return SQ_ERROR;
  *ptr = b->GetBuf();
  return SQ_OK;
}

SQInteger sqstd_getblobsize(HSQUIRRELVM v, SQInteger idx)
{
  SQBlob *b = sqstd_stream_of<SQBlob>(v, idx, SQSTD_BLOB_TYPE_TAG);
  // SQ_ERROR is negative, so it cannot be mistaken for the length of an empty blob.
  return b ? b->Len() : SQInteger(SQ_ERROR);
}
