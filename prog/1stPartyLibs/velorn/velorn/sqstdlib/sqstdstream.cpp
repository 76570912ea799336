// The "stream" base class: the methods every file and blob shares (typed
// reads and writes, blobs, seeking, object serialization), and the routine
// that declares a class derived from it.
#include "sqstdio.h"
#include "sqstdserialization.h"
#include "sqstdstream.h"

#include <string.h>

namespace
{
// Fetches `this` as a stream or returns the raised error from the native.
#define SETUP_STREAM(v)                                                           \
  SQStream *self = nullptr;                                                       \
  if (sq_getinstanceup(v, 1, (SQUserPointer *)&self, SQSTD_STREAM_TYPE_TAG) < 0) \
    return sq_throwerror(v, "invalid type tag");                                  \
  if (!self || !self->IsValid())                                                  \
    return sq_throwerror(v, "the stream is invalid");

// Goes through the VM's scratch buffer so that the blob is created with the number of bytes Read
// delivered, not the number asked for. With a stream of 10 bytes, a position of 8 and a request
// for 100, size is cut to 10, and a Read that returns 2 yields a blob of 2 bytes.
SQInteger stream_readblob(HSQUIRRELVM v)
{
  SETUP_STREAM(v);
  SQInteger size = 0;
  sq_getinteger(v, 2, &size);
  if (size < 0)
    return sq_throwerror(v, "invalid size");
  SQInteger len = self->Len();
  if (len < 0)
    return sq_throwerror(v, "io error");
  // The cap is the whole length, not what is left after the position. It keeps a huge request from
  // sizing the scratch buffer; the end of the data is left to Read's result.
  if (size > len)
    size = len;
  SQChar *data = sq_getscratchpad(v, size);
  SQInteger res = self->Read(data, size);
  if (res <= 0)
    return sq_throwerror(v, "no data left to read");
  SQUserPointer blob = sqstd_createblob(v, res);
  if (!blob)
    return SQ_ERROR;
  memcpy(blob, data, size_t(res));
  return 1;
}

// Copies raw bytes into out, so the value is taken in the machine's own byte order. A partial read
// counts as failure.
template <class T>
bool read_value(SQStream *s, T &out)
{
  return s->Read(&out, sizeof(T)) == SQInteger(sizeof(T));
}

// The format code is the character itself, such as 'i', and selects both width and signedness. The
// value is pushed before ok is tested, but a failed read still ends in the raised error, so the
// caller never receives the placeholder.
SQInteger stream_readn(HSQUIRRELVM v)
{
  SETUP_STREAM(v);
  SQInteger format = 0;
  sq_getinteger(v, 2, &format);
  bool ok = false;
  switch (format)
  {
#define READ_INT(code, type)        \
  case code:                        \
  {                                 \
    type x = 0;                     \
    ok = read_value(self, x);       \
    sq_pushinteger(v, SQInteger(x)); \
    break;                          \
  }
    // Signedness matters here: the byte 0xFF comes back as -1 with 'c' and as 255 with 'b'.
    READ_INT('c', int8_t)
    READ_INT('b', uint8_t)
    READ_INT('s', int16_t)
    READ_INT('w', uint16_t)
    READ_INT('i', int32_t)
    READ_INT('l', int64_t)
#undef READ_INT
    case 'f':
    {
      float x = 0;
      ok = read_value(self, x);
      sq_pushfloat(v, SQFloat(x));
      break;
    }
    case 'd':
    {
      double x = 0;
      ok = read_value(self, x);
      sq_pushfloat(v, SQFloat(x));
      break;
    }
    default: return sq_throwerror(v, "invalid format");
  }
  return ok ? 1 : sq_throwerror(v, "io error");
}

// T is deduced from the argument, so the cast at each call site decides how many bytes go out.
template <class T>
bool write_value(SQStream *s, T x)
{
  return s->Write(&x, sizeof(T)) == SQInteger(sizeof(T));
}

SQInteger stream_writen(HSQUIRRELVM v)
{
  SETUP_STREAM(v);
  SQInteger format = 0, i = 0;
  SQFloat f = 0;
  // The number is fetched both as integer and as float because the format alone decides which one
  // is written.
  sq_getinteger(v, 3, &format);
  sq_getinteger(v, 2, &i);
  sq_getfloat(v, 2, &f);
  bool ok = false;
  switch (format)
  {
    case 'c':
    // Signed and unsigned codes share a case, since the stored bits are the same: -1 is written as
    // 0xFF either way. Larger values keep just their low bits, so 300 is stored as 44.
    case 'b': ok = write_value(self, uint8_t(i)); break;
    case 's':
    case 'w': ok = write_value(self, uint16_t(i)); break;
    case 'i': ok = write_value(self, uint32_t(i)); break;
    case 'l': ok = write_value(self, int64_t(i)); break;
    case 'f': ok = write_value(self, float(f)); break;
    case 'd': ok = write_value(self, double(f)); break;
    default: return sq_throwerror(v, "invalid format");
  }
  return ok ? 0 : sq_throwerror(v, "io error");
}

// A short write raises an error, yet the bytes already accepted stay in the stream.
SQInteger stream_writeblob(HSQUIRRELVM v)
{
  SETUP_STREAM(v);
  SQUserPointer data = nullptr;
  if (sqstd_getblob(v, 2, &data) < 0)
    return sq_throwerror(v, "invalid parameter");
  SQInteger size = sqstd_getblobsize(v, 2);
  if (self->Write(data, size) != size)
    return sq_throwerror(v, "io error");
  sq_pushinteger(v, size);
  return 1;
}

SQInteger stream_writestring(HSQUIRRELVM v)
{
  SETUP_STREAM(v);
  const SQChar *s = nullptr;
  SQInteger size = 0;
  // The explicit type test comes first so that nothing but a real string reaches the write. The
  // size comes from the VM, not from a terminator, and neither is written, so a reader must know
  // the length by other means.
  if (sq_gettype(v, 2) != OT_STRING || sq_getstringandsize(v, 2, &s, &size) < 0)
    return sq_throwerror(v, "invalid parameter");
  if (self->Write(s, size) != size)
    return sq_throwerror(v, "io error");
  sq_pushinteger(v, size);
  return 1;
}

SQInteger stream_seek(HSQUIRRELVM v)
{
  SETUP_STREAM(v);
  // Without a third argument the offset counts from the beginning. Seek's result is handed to the
  // script as it is, so a failure there raises no error.
  SQInteger offset = 0, code = 'b';
  sq_getinteger(v, 2, &offset);
  if (sq_gettop(v) > 2)
    sq_getinteger(v, 3, &code);
  SQInteger origin;
  switch (code)
  {
    case 'b': origin = SQ_SEEK_SET; break;
    case 'c': origin = SQ_SEEK_CUR; break;
    case 'e': origin = SQ_SEEK_END; break;
    default: return sq_throwerror(v, "invalid origin");
  }
  sq_pushinteger(v, self->Seek(offset, origin));
  return 1;
}

SQInteger stream_tell(HSQUIRRELVM v)
{
  SETUP_STREAM(v);
  sq_pushinteger(v, self->Tell());
  return 1;
}

SQInteger stream_len(HSQUIRRELVM v)
{
  SETUP_STREAM(v);
  sq_pushinteger(v, self->Len());
  return 1;
}

SQInteger stream_eos(HSQUIRRELVM v)
{
  SETUP_STREAM(v);
  // Null counts as false in a script condition, so the result can be tested directly.
  if (self->EOS())
    sq_pushinteger(v, 1);
  else
    sq_pushnull(v);
  return 1;
}

SQInteger stream_flush(HSQUIRRELVM v)
{
  SETUP_STREAM(v);
  if (self->Flush() == 0)
    sq_pushinteger(v, 1);
  else
    sq_pushnull(v);
  return 1;
}

// Turns a missing optional argument into a null object built by hand, so the serializer sees the
// same thing whether the script omitted the table or passed null.
HSQOBJECT classes_arg(HSQUIRRELVM v, SQInteger idx)
{
  HSQOBJECT classes;
  if (sq_gettop(v) >= idx)
    sq_getstackobj(v, idx, &classes);
  else
  {
    classes._type = OT_NULL;
    classes._flags = 0;
    classes._unVal.raw = 0;
  }
  return classes;
}

SQInteger stream_writeobject(HSQUIRRELVM v)
{
  SETUP_STREAM(v);
  HSQOBJECT value;
  sq_getstackobj(v, 2, &value);
  // The error has already been raised by the callee, so it is passed on without another throw that
  // would replace its message.
  return sqstd_writeobject(v, self, value, classes_arg(v, 3)) < 0 ? SQ_ERROR : 0;
}

SQInteger stream_readobject(HSQUIRRELVM v)
{
  SETUP_STREAM(v);
  // The decoded value is already on the stack when the call succeeds, hence the 1.
  return sqstd_readobject(v, self, classes_arg(v, 2)) < 0 ? SQ_ERROR : 1;
}

SQInteger stream_cloned(HSQUIRRELVM v) { return sq_throwerror(v, "this object cannot be cloned"); }

const SQStdNativeDecl stream_methods[] = {
  {stream_readblob, "instance.readblob(size: int): instance", "Reads up to size bytes and returns them as a blob"},
  {stream_readn, "instance.readn(format: int): number", "Reads a value of the given numeric format and returns it"},
  {stream_writeblob, "instance.writeblob(blob: instance): int",
    "Writes the given blob and returns the number of bytes written"},
  {stream_writestring, "instance.writestring(str: string): int",
    "Writes the string and returns the number of characters written"},
  {stream_writen, "instance.writen(value: number, format: int)", "Writes a numeric value in the given format"},
  {stream_seek, "instance.seek(offset: int, [origin: int]): int",
    "Seeks to the given offset; origin is 'b' (begin), 'c' (current) or 'e' (end)"},
  {stream_tell, "instance.tell(): int", "Returns the current stream position"},
  {stream_len, "instance.len(): int", "Returns the stream length"},
  {stream_eos, "instance.eos(): int|null", "Returns non-null if the stream is at end-of-stream"},
  {stream_flush, "instance.flush(): int|null", "Flushes the stream and returns non-null on success"},
  {stream_writeobject, "instance.writeobject(obj, [classes: table|null])", "Serializes the object to the stream"},
  {stream_readobject, "instance.readobject([classes: table|null]): any", "Deserializes an object from the stream"},
  {stream_cloned, "instance._cloned(other)", "Stream cloning is not supported"},
};

// Pushes the registry's value under the key; false, nothing pushed, when
// there is none.
bool push_registered(HSQUIRRELVM v, const SQChar *key)
{
  sq_pushregistrytable(v);
  sq_pushstring(v, key, -1);
  // The lookup consumes the key. On success the value lies above the registry table, which is
  // removed from beneath it; on failure the table itself is on top and is popped.
  bool found = sq_rawget(v, -2) >= 0;
  if (found)
    sq_remove(v, -2);
  else
    sq_poptop(v);
  return found;
}

// Expects the class on top of the stack and leaves it there. Once the registry and the key are
// pushed, the class sits at -3.
void register_class(HSQUIRRELVM v, const SQChar *key)
{
  sq_pushregistrytable(v);
  sq_pushstring(v, key, -1);
  sq_push(v, -3);
  sq_newslot(v, -3, SQFalse);
  sq_poptop(v);
}

// Pushes the stream base class, creating and registering it when missing.
void push_stream_class(HSQUIRRELVM v)
{
  if (push_registered(v, "std_stream"))
    return;
  sq_newclass(v, SQFalse);
  // Derived classes carry their own tags, but the instance check in SETUP_STREAM also accepts a
  // tag found on a base class, so these methods work on their instances too.
  sq_settypetag(v, -1, SQSTD_STREAM_TYPE_TAG);
  sqstd_add_functions(v, stream_methods);
  register_class(v, "std_stream");
}

// Stores the value on top of the stack under the name and keeps it there. The table must be an
// absolute index, because the pushes would shift a relative one.
void set_slot(HSQUIRRELVM v, SQInteger table, const SQChar *name)
{
  sq_pushstring(v, name, -1);
  sq_push(v, -2);
  sq_newslot(v, table, SQFalse);
}
} // namespace

// Expects the destination table on top. The "stream" slot is set just by the call that creates the
// class, so call this before sqstd_declare_stream_class if scripts need that name.
SQRESULT sqstd_init_streamclass(HSQUIRRELVM v)
{
  SQInteger top = sq_gettop(v);
  if (push_registered(v, "std_stream"))
  {
    sq_settop(v, top);
    return SQ_OK;
  }
  push_stream_class(v);
  set_slot(v, top, "stream");
  sq_settop(v, top);
  return SQ_OK;
}

SQRESULT sqstd_declare_stream_class(HSQUIRRELVM v, const SQChar *name, const SQChar *reg_name, SQUserPointer typetag,
  const SQStdNativeDecl *members, SQInteger nmembers, const SQStdNativeDecl *globals, SQInteger nglobals)
{
  if (sq_gettype(v, -1) != OT_TABLE)
    return sq_throwerror(v, "table expected");
  SQInteger top = sq_gettop(v);
  push_stream_class(v);
  // Takes the base class from the top of the stack and leaves the new class in its place.
  if (sq_newclass(v, SQTrue) < 0)
  {
    sq_settop(v, top);
    return SQ_ERROR;
  }
  sq_settypetag(v, -1, typetag);
  sqstd_add_functions(v, members, nmembers);
  register_class(v, reg_name);
  // The table is pushed again because the functions are added to whatever is on top; popping it
  // afterwards brings the class back up for set_slot.
  sq_push(v, top);
  sqstd_add_functions(v, globals, nglobals);
  sq_poptop(v);
  set_slot(v, top, name);
  sq_settop(v, top);
  return SQ_OK;
}
