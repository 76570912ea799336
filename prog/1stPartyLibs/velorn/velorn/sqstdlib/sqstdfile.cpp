// SQFile, the "file" script class over it and the standard streams.
#include "sqstdio.h"
#include "sqstdstream.h"

#include <util/kvl_fatal.h>

#include <new>
#include <string.h>

// Gives scripts a file object over a C FILE handle. SQFile passes the stream calls to the C
// runtime and closes its handle only while it owns it, so closing a shared handle changes nothing.
// The script constructor opens a path or wraps a given handle, attaches an SQFile to the instance
// and sets the release hook that deletes it. Native code takes the same route, since
// sqstd_createfile_instance calls the registered class. The class must therefore be declared
// before the standard streams are made.
void SQFile::Close()
{
  if (_handle && _owns)
  {
    fclose(_handle);
    _handle = nullptr;
    _owns = false;
  }
}

SQInteger SQFile::Read(void *buffer, SQInteger size)
{
  // A negative size must stop here, since as size_t it would become a huge count. With an element
  // size of 1, fread's result is the number of bytes, also on a short read.
  return size <= 0 ? 0 : SQInteger(fread(buffer, 1, size_t(size), _handle));
}

SQInteger SQFile::Write(const void *buffer, SQInteger size)
{
  return size <= 0 ? 0 : SQInteger(fwrite(buffer, 1, size_t(size), _handle));
}

SQInteger SQFile::Flush() { return fflush(_handle); }

SQInteger SQFile::Tell() { return SQInteger(ftello(_handle)); }

SQInteger SQFile::Len()
{
  // Measures by seeking to the end and back: at position 10 of a 100-byte file this gives 100 and
  // returns to 10. A handle that cannot seek gives -1.
  SQInteger pos = Tell();
  if (pos < 0 || fseeko(_handle, 0, SEEK_END) != 0)
    return -1;
  SQInteger len = Tell();
  fseeko(_handle, off_t(pos), SEEK_SET);
  return len;
}

SQInteger SQFile::Seek(SQInteger offset, SQInteger origin)
{
  int whence;
  switch (origin)
  {
    case SQ_SEEK_CUR: whence = SEEK_CUR; break;
    case SQ_SEEK_END: whence = SEEK_END; break;
    case SQ_SEEK_SET: whence = SEEK_SET; break;
    default: return -1;
  }
  return fseeko(_handle, off_t(offset), whence);
}

namespace
{
SQInteger file_release(HSQUIRRELVM, SQUserPointer p, SQInteger)
{
  if (p)
    sqstd_delete_stream(static_cast<SQFile *>(p));
  return 1;
}

// The C meanings of these modes are what scripts rely on; anything else
// would reach fopen with a meaning of the C runtime's own.
bool valid_mode(const SQChar *mode)
{
  static const char *const modes[] = {"r", "w", "a", "r+", "w+", "a+", "rb", "wb", "ab", "rt", "wt", "at", "r+b",
    "w+b", "a+b", "rb+", "wb+", "ab+", "r+t", "w+t", "a+t", "rt+", "wt+", "at+"};
  for (const char *m : modes)
    if (strcmp(m, mode) == 0)
      return true;
  return false;
}

SQInteger file_constructor(HSQUIRRELVM v)
{
  FILE *handle = nullptr;
  bool owns = true;
  if (sq_gettype(v, 2) == OT_STRING && sq_gettype(v, 3) == OT_STRING)
  {
    const SQChar *path = nullptr, *mode = nullptr;
    sq_getstring(v, 2, &path);
    sq_getstring(v, 3, &mode);
    if (!valid_mode(mode))
      return sq_throwerror(v, "invalid file mode");
    handle = fopen(path, mode);
    if (!handle)
      return sq_throwerror(v, "cannot open file");
  }
  else if (sq_gettype(v, 2) == OT_USERPOINTER)
  {
    SQUserPointer p = nullptr;
    sq_getuserpointer(v, 2, &p);
    handle = static_cast<FILE *>(p);
    // Only null in the second argument means shared; an integer 0 still takes ownership.
    owns = sq_gettype(v, 3) != OT_NULL;
  }
  else
    return sq_throwerror(v, "wrong parameter");

  SQAllocContext ctx = sq_getallocctx(v);
  void *mem = sq_malloc(ctx, sizeof(SQFile));
  if (!mem)
  {
    // No SQFile holds the handle yet, so an owned one has to be closed here; a shared one stays
    // open for its owner.
    if (owns)
      fclose(handle);
    return sq_throwerror(v, "cannot create file");
  }
  SQFile *f = new (mem) SQFile(ctx, handle, owns);
  if (sq_setinstanceup(v, 1, f) < 0)
  {
    sqstd_delete_stream(f);
    return sq_throwerror(v, "cannot create file");
  }
  // Set only after the pointer is attached, which is why the failure branch above deletes the
  // SQFile itself.
  sq_setreleasehook(v, 1, file_release);
  return 0;
}

SQInteger file_typeof(HSQUIRRELVM v)
{
  sq_pushstring(v, "file", -1);
  return 1;
}

// A second close does nothing, because the first cleared both the handle and the ownership.
SQInteger file_close(HSQUIRRELVM v)
{
  if (SQFile *f = sqstd_stream_of<SQFile>(v, 1, SQSTD_FILE_TYPE_TAG))
    f->Close();
  return 0;
}

const SQStdNativeDecl file_members[] = {
  {file_constructor, "constructor(path: string|userpointer, mode: string|int|null): instance",
    "Two forms: (path: string, mode: string) opens the file via fopen with the given mode; (handle: userpointer, own) "
    "wraps an existing FILE* and takes ownership (closes on destruction) when `own` is non-null, or shares it without "
    "closing when `own` is null"},
  {file_typeof, "instance._typeof(): string", "Returns 'file'"},
  {file_close, "instance.close()", "Closes the file if it is still open"},
};

void set_std_stream(HSQUIRRELVM v, SQInteger table, const SQChar *name, FILE *handle)
{
  sq_pushstring(v, name, -1);
  if (sqstd_createfile_instance(v, handle, SQFalse) < 0)
  {
    // The failed call restored the stack to its state before it, so only the name is left to drop.
    sq_poptop(v);
    return;
  }
  sq_newslot(v, table, SQFalse);
}
} // namespace

SQRESULT sqstd_createfile_instance(HSQUIRRELVM v, FILE *handle, SQBool own)
{
  SQInteger top = sq_gettop(v);
  sq_pushregistrytable(v);
  sq_pushstring(v, "std_file", -1);
  if (sq_rawget(v, -2) < 0)
  {
    KVL_ASSERTF(false, "the file class is not registered");
    sq_settop(v, top);
    return SQ_ERROR;
  }
  sq_remove(v, -2);
  sq_pushroottable(v);
  sq_pushuserpointer(v, handle);
  // The constructor tests this argument for null alone, so the 1 is just a non-null value.
  if (own)
    sq_pushinteger(v, 1);
  else
    sq_pushnull(v);
  if (sq_call(v, 3, SQTrue, SQFalse) < 0)
  {
    sq_settop(v, top);
    return SQ_ERROR;
  }
  // The call leaves the class below its result; removing it leaves just the instance on top.
  sq_remove(v, -2);
  return SQ_OK;
}

SQRESULT sqstd_register_iolib(HSQUIRRELVM v)
{
  if (sqstd_declare_stream_class(v, "file", "std_file", SQSTD_FILE_TYPE_TAG, file_members,
        SQInteger(sizeof(file_members) / sizeof(file_members[0])), nullptr, 0) < 0)
    return SQ_ERROR;
  // An absolute index, because the name and the instance are pushed above the table before the
  // slot is made.
  SQInteger table = sq_gettop(v);
  set_std_stream(v, table, "stdout", stdout);
  set_std_stream(v, table, "stdin", stdin);
  set_std_stream(v, table, "stderr", stderr);
  return SQ_OK;
}
