// The native byte streams behind the script classes "stream", "file" and
// "blob": an abstract stream, a stream over a C runtime file handle and a
// growable memory buffer. A script instance owns its stream through the
// instance's user pointer; the class's release hook destroys it.
#pragma once

#include "sqstdaux.h"

#include <velorn.h>

#include <stdio.h>

// Seek origins of SQStream::Seek.
enum
{
  SQ_SEEK_CUR = 0,
  SQ_SEEK_END = 1,
  SQ_SEEK_SET = 2,
};

#define SQSTD_STREAM_TYPE_TAG ((SQUserPointer)(uintptr_t)0x80000000u)
#define SQSTD_FILE_TYPE_TAG ((SQUserPointer)(uintptr_t)0x80000001u)
#define SQSTD_BLOB_TYPE_TAG ((SQUserPointer)(uintptr_t)0x80000002u)

class SQStream
{
public:
  virtual ~SQStream() = default;
  // Both return the number of bytes moved; a short count is an end of data
  // or a failure of the device.
  virtual SQInteger Read(void *buffer, SQInteger size) = 0;
  virtual SQInteger Write(const void *buffer, SQInteger size) = 0;
  // 0 on success.
  virtual SQInteger Flush() = 0;
  // -1 on failure.
  virtual SQInteger Tell() = 0;
  virtual SQInteger Len() = 0;
  // 0 on success; non-zero (nothing moved) for a position outside the
  // stream or an unknown origin.
  virtual SQInteger Seek(SQInteger offset, SQInteger origin) = 0;
  virtual bool IsValid() = 0;
  virtual bool EOS() = 0;
};

// Positions are 64-bit, so files above 2 GiB seek and tell correctly.
class SQFile final : public SQStream
{
public:
  SQFile(SQAllocContext ctx, FILE *handle, bool owns) : _ctx(ctx), _handle(handle), _owns(owns) {}
  ~SQFile() override { Close(); }
  // Closes an owned handle; a shared one is left open and usable.
  void Close();

  SQInteger Read(void *buffer, SQInteger size) override;
  SQInteger Write(const void *buffer, SQInteger size) override;
  SQInteger Flush() override;
  SQInteger Tell() override;
  SQInteger Len() override;
  SQInteger Seek(SQInteger offset, SQInteger origin) override;
  bool IsValid() override { return _handle != nullptr; }
  bool EOS() override { return Len() == Tell(); }

  SQAllocContext _ctx;
  FILE *_handle;
  bool _owns;
};

// position <= size <= allocated; the bytes past size are zero. Buffers come
// from the VM's allocation context, so a blob's memory counts as the VM's.
class SQBlob final : public SQStream
{
public:
  // A zero-filled blob of `size` bytes; IsValid is false when the buffer
  // could not be had.
  SQBlob(SQAllocContext ctx, SQInteger size);
  ~SQBlob() override;
  // The capacity becomes n (contents kept up to it, the rest zero); size is
  // left to the caller. False for a negative n or exhausted memory.
  bool Resize(SQInteger n);
  void SetSize(SQInteger n)
  {
    _size = n;
    if (_position > n)
      _position = n;
  }
  unsigned char *GetBuf() { return _buffer; }

  SQInteger Read(void *buffer, SQInteger size) override;
  SQInteger Write(const void *buffer, SQInteger size) override;
  SQInteger Flush() override { return 0; }
  SQInteger Tell() override { return _position; }
  SQInteger Len() override { return _size; }
  SQInteger Seek(SQInteger offset, SQInteger origin) override;
  bool IsValid() override { return _size == 0 || _buffer != nullptr; }
  bool EOS() override { return _position == _size; }

  SQAllocContext _ctx;
  SQInteger _size = 0;
  SQInteger _allocated = 0;
  SQInteger _position = 0;
  unsigned char *_buffer = nullptr;
};

// Makes the class `name` (stored in the registry under `reg_name`, base
// "std_stream", created first when missing) with the members, and sets it
// and the globals into the table on top of the stack. Returns 0, or -1 with
// "table expected" when the top is not a table.
SQRESULT sqstd_declare_stream_class(HSQUIRRELVM v, const SQChar *name, const SQChar *reg_name, SQUserPointer typetag,
  const SQStdNativeDecl *members, SQInteger nmembers, const SQStdNativeDecl *globals, SQInteger nglobals);

// The stream object of the instance at idx when its class is tagged with
// `typetag` or derives from such a class; null otherwise.
template <class T>
T *sqstd_stream_of(HSQUIRRELVM v, SQInteger idx, SQUserPointer typetag)
{
  SQUserPointer p = nullptr;
  HSQOBJECT o;
  sq_getstackobj(v, idx, &o);
  return sq_obj_getinstanceup(&o, &p, typetag) < 0 ? nullptr : static_cast<T *>(p);
}

// Destroys and frees a stream made with sq_malloc(ctx, sizeof(T)).
template <class T>
void sqstd_delete_stream(T *s)
{
  SQAllocContext ctx = s->_ctx;
  s->~T();
  sq_free(ctx, s, sizeof(T));
}
