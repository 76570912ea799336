// The serializer behind writeobject and readobject. Every encoded value
// starts with a type byte: the high four bits are the category, the low four
// the subtype. Numbers are little-endian.
//
// Untrusted input bounds: containers grow as their elements are actually
// read (a count is only an upper bound, never an allocation size), strings
// are read in chunks, and nesting stops at a fixed depth in both directions,
// so a hostile stream ends in an error instead of a huge allocation or a
// native stack overflow.
#include "sqstdserialization.h"

#include <string.h>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
enum : uint8_t
{
  T_START = 0xEA,
  T_END = 0xFA,
  T_NULL = 0x01,
  T_FALSE = 0x10,
  T_TRUE = 0x11,
  T_INT_MINUS_ONE = 0x20, // 0x20..0x23: -1, 0, 1, 2
  T_INT8 = 0x24,
  T_INT16 = 0x25,
  T_INT32 = 0x26,
  T_INT64 = 0x27,
  T_FLOAT_SPECIAL = 0x30, // 0x30..0x35: the special_floats below
  T_FLOAT32 = 0x36,
  T_FLOAT64 = 0x37,
  T_STRING_EMPTY = 0x40,
  T_STRING_LEN8 = 0x41,
  T_STRING_LEN16 = 0x42,
  T_STRING_LEN32 = 0x43,
  T_STRING_REF8 = 0x44,
  T_STRING_REF16 = 0x45,
  T_STRING_REF32 = 0x46,
  T_ARRAY_EMPTY = 0x50,
  T_ARRAY_COUNT8 = 0x51,
  T_ARRAY_COUNT32 = 0x52,
  T_TABLE_EMPTY = 0x60,
  T_TABLE_COUNT8 = 0x61,
  T_TABLE_COUNT32 = 0x62,
  T_INSTANCE_REF = 0x70, // 0x70..0x7E: index bits 8-11 in the low four bits
  T_INSTANCE_NEW = 0x7F,
};

const SQFloat special_floats[] = {-1.0f, -0.5f, 0.0f, 0.5f, 1.0f, 2.0f};

// Deep enough for any data a script builds by hand; shallow enough that the
// recursion stays far from the native stack's end.
const uint32_t max_depth = 200;
// Container levels read per reservation of stack room.
const uint32_t levels_per_reservation = 8;
// The largest string and container count a stream may announce.
const uint32_t max_count = 0x4FFFFFF;
// Class indexes fit the twelve bits of the reference form, 0x7E being its
// highest type byte.
const uint32_t max_classes = 3838;
// Strings are read in pieces of this size, so that a forged length costs no
// more memory than the bytes actually present.
const uint32_t string_chunk = 64 * 1024;
// Written bytes gather here before they reach the stream.
const size_t out_buffer_size = 16 * 1024;

bool is_function(const HSQOBJECT &o) { return sq_type(o) == OT_CLOSURE || sq_type(o) == OT_NATIVECLOSURE; }

// Containers and instances: writing one may run script (an instance's
// __getstate, at any depth), which may change the container being walked;
// a new one read is held by the stack until stored.
bool is_compound(const HSQOBJECT &o)
{
  return sq_type(o) == OT_TABLE || sq_type(o) == OT_ARRAY || sq_type(o) == OT_INSTANCE;
}

// The declared parameter count, `this` included.
SQInteger declared_params(const HSQOBJECT &fn)
{
  SQFunctionFacts f;
  return sq_ext_getfunctionfacts(&fn, &f) < 0 ? 0 : f.nparams;
}

// Whether the class can be instantiated without arguments besides `this`.
bool callable_without_args(const HSQOBJECT &ctor)
{
  SQFunctionFacts f;
  if (sq_ext_getfunctionfacts(&ctor, &f) < 0)
    return false;
  if (sq_type(ctor) == OT_CLOSURE)
  {
    SQInteger n = f.nparams - (f.varparams ? 1 : 0);
    return n == 1 || (f.ndefaultparams > 0 && f.ndefaultparams == f.nparams - 1);
  }
  return f.paramscheck <= 1;
}

const SQChar *string_of(const HSQOBJECT &s, SQInteger *len)
{
  SQStorageFacts f;
  sq_obj_getstoragefacts(&s, &f);
  *len = f.used;
  return sq_objtostring(&s);
}

// Values are written and read through handles; a container being written
// is retained while it is walked, and new containers read are held by the
// VM's stack until their parent holds them.
class SQStreamSerializer
{
public:
  SQStreamSerializer(HSQUIRRELVM v, SQStream *stream, const HSQOBJECT &classes)
    : _v(v), _stream(stream), _classes(classes)
  {}

  bool Write(const HSQOBJECT &o) { return Put8(T_START) && SerializeObject(o) && Put8(T_END) && FlushOut(); }

  // Pushes the value on success; the stack above it is the caller's to
  // clean up on failure.
  bool Read()
  {
    uint8_t b = 0;
    if (!Get(&b, 1))
      return false;
    if (b != T_START)
      return Fail("Invalid start marker during deserialization");
    HSQOBJECT value;
    if (!DeserializeObject(value) || !Get(&b, 1))
      return false;
    if (!is_compound(value))
      sq_pushobject(_v, value);
    return b == T_END || Fail("Invalid end marker during deserialization");
  }

  // Flushes what was written so far; a failed run keeps its bytes.
  void Abandon() { FlushOut(); }

  const char *_error = nullptr;

private:
  bool Fail(const char *msg)
  {
    if (!_error)
      _error = msg;
    return false;
  }

  // Writing.

  bool FlushOut()
  {
    size_t n = _out.size();
    _out.clear();
    return n == 0 || _stream->Write(_outbuf, SQInteger(n)) == SQInteger(n) || Fail("Serialization write failed");
  }

  bool Put(const void *data, size_t n)
  {
    if (_out.size() + n > out_buffer_size && !FlushOut())
      return false;
    if (n > out_buffer_size)
      return _stream->Write(data, SQInteger(n)) == SQInteger(n) || Fail("Serialization write failed");
    memcpy(_outbuf + _out.size(), data, n);
    _out.grow(n);
    return true;
  }

  bool Put8(uint8_t b) { return Put(&b, 1); }

  template <class T>
  bool PutTyped(uint8_t type, T x)
  {
    uint8_t buf[1 + sizeof(T)];
    buf[0] = type;
    memcpy(buf + 1, &x, sizeof(T));
    return Put(buf, sizeof(buf));
  }

  bool PutInteger(SQInteger i)
  {
    if (i >= -1 && i <= 2)
      return Put8(uint8_t(T_INT_MINUS_ONE + (i + 1)));
    if (i >= INT8_MIN && i <= INT8_MAX)
      return PutTyped(T_INT8, int8_t(i));
    if (i >= INT16_MIN && i <= INT16_MAX)
      return PutTyped(T_INT16, int16_t(i));
    if (i >= INT32_MIN && i <= INT32_MAX)
      return PutTyped(T_INT32, int32_t(i));
    return PutTyped(T_INT64, int64_t(i));
  }

  bool PutFloat(SQFloat f)
  {
    for (int i = 0; i < 6; i++)
      if (f == special_floats[i])
        return Put8(uint8_t(T_FLOAT_SPECIAL + i));
    return PutTyped(T_FLOAT32, float(f));
  }

  bool PutString(const HSQOBJECT &s)
  {
    // An empty string never enters the index: the lookup goes first, as
    // most strings met are repeated keys.
    auto it = _string_index.find(sq_rawaddress(s));
    if (it != _string_index.end())
    {
      uint32_t idx = it->second;
      if (idx <= 0xFF)
        return PutTyped(T_STRING_REF8, uint8_t(idx));
      if (idx <= 0xFFFF)
        return PutTyped(T_STRING_REF16, uint16_t(idx));
      return PutTyped(T_STRING_REF32, idx);
    }
    SQInteger n = 0;
    const SQChar *text = string_of(s, &n);
    if (n == 0)
      return Put8(T_STRING_EMPTY);
    _string_index.emplace(sq_rawaddress(s), _strings_written++);
    _keep_alive.emplace_back(s);
    uint64_t len = uint64_t(n);
    bool ok = len <= 0xFF     ? PutTyped(T_STRING_LEN8, uint8_t(len))
              : len <= 0xFFFF ? PutTyped(T_STRING_LEN16, uint16_t(len))
                              : PutTyped(T_STRING_LEN32, uint32_t(len));
    return ok && Put(text, size_t(len));
  }

  bool PutCount(uint8_t empty, uint8_t small, uint8_t large, SQInteger n)
  {
    if (n == 0)
      return Put8(empty);
    if (n <= 0xFF)
      return PutTyped(small, uint8_t(n));
    return PutTyped(large, uint32_t(n));
  }

  bool Enter(const char *msg) { return ++_depth <= max_depth || Fail(msg); }

  bool SerializeObject(const HSQOBJECT &o)
  {
    switch (sq_type(o))
    {
      case OT_NULL: return Put8(T_NULL);
      case OT_BOOL: return Put8(sq_rawinteger(o) ? T_TRUE : T_FALSE);
      case OT_INTEGER: return PutInteger(sq_rawinteger(o));
      case OT_FLOAT: return PutFloat(sq_rawfloat(o));
      case OT_STRING: return PutString(o);
      case OT_ARRAY:
      {
        bool ok = Enter("Maximum serialization depth exceeded") && SerializeArray(o);
        _depth--;
        return ok;
      }
      case OT_TABLE:
      {
        bool ok = Enter("Maximum serialization depth exceeded") && SerializeTable(o);
        _depth--;
        return ok;
      }
      case OT_INSTANCE:
      {
        bool ok = Enter("Maximum serialization depth exceeded") && SerializeInstance(o);
        _depth--;
        return ok;
      }
      default: return Fail("Unsupported object type for serialization");
    }
  }

  bool SerializeArray(const HSQOBJECT &a)
  {
    SQRetainedObject hold(a);
    SQInteger n = sq_obj_getsize(&a);
    if (!PutCount(T_ARRAY_EMPTY, T_ARRAY_COUNT8, T_ARRAY_COUNT32, n))
      return false;
    HSQOBJECT element;
    for (SQInteger i = 0; i < n; i++)
    {
      if (sq_obj_getarrayitem(&a, i, &element) < 0)
        return Fail("Array changed during serialization");
      if (!SerializeObject(element))
        return false;
      if (is_compound(element) && sq_obj_getsize(&a) != n)
        return Fail("Array changed during serialization");
    }
    return true;
  }

  bool SerializeTable(const HSQOBJECT &t)
  {
    SQRetainedObject hold(t);
    SQStorageFacts shape;
    sq_obj_getstoragefacts(&t, &shape);
    SQInteger n = shape.used;
    if (!PutCount(T_TABLE_EMPTY, T_TABLE_COUNT8, T_TABLE_COUNT32, n))
      return false;
    SQInteger written = 0;
    HSQOBJECT key, val;
    for (SQInteger pos = 0; (pos = sq_obj_tablenext(&t, pos, &key, &val)) >= 0; written++)
    {
      if (!SerializeUnchanged(t, shape, key) || !SerializeUnchanged(t, shape, val))
        return false;
    }
    return written == n || Fail("Table changed during serialization");
  }

  // A key or value of the table, which must not change shape meanwhile:
  // the walk's position would point into other slots.
  bool SerializeUnchanged(const HSQOBJECT &t, const SQStorageFacts &shape, const HSQOBJECT &o)
  {
    if (!is_compound(o))
      return SerializeObject(o);
    if (!SerializeObject(o))
      return false;
    SQStorageFacts now;
    sq_obj_getstoragefacts(&t, &now);
    return (now.storage == shape.storage && now.allocated == shape.allocated && now.used == shape.used) ||
           Fail("Table changed during serialization");
  }

  // A new string, held by `holder`.
  HSQOBJECT NewString(const char *s, SQInteger n, std::vector<SQRetainedObject> &holder)
  {
    sq_pushstring(_v, s, n);
    HSQOBJECT o;
    sq_getstackobj(_v, -1, &o);
    holder.emplace_back(o);
    sq_poptop(_v);
    return o;
  }

  bool PrepareClasses()
  {
    if (_classes_ready)
      return true;
    const HSQOBJECT &classes = _classes.get();
    if (sq_type(classes) != OT_NULL && sq_type(classes) != OT_TABLE)
      return false;
    _classes_ready = true;
    sq_reservestack(_v, 1);
    _getstate = NewString("__getstate", -1, _keep_alive);
    _setstate = NewString("__setstate", -1, _keep_alive);
    _constructor = NewString("constructor", -1, _keep_alive);
    HSQOBJECT key, val;
    for (SQInteger pos = 0; (pos = sq_obj_tablenext(&classes, pos, &key, &val)) >= 0;)
      if (sq_type(key) == OT_STRING && sq_type(val) == OT_CLASS)
      {
        ClassEntry &e = _class_map[sq_rawaddress(val)];
        e.name = key;
        _keep_alive.emplace_back(key);
        _keep_alive.emplace_back(val);
      }
    return true;
  }

  // The raw member `name` of an instance or class, or false.
  bool RawMember(const HSQOBJECT &self, const HSQOBJECT &name, HSQOBJECT &out)
  {
    SQInteger top = sq_gettop(_v);
    sq_reservestack(_v, 1);
    bool found = sq_obj_get(_v, &self, &name, &out, SQTrue) >= 0;
    sq_settop(_v, top);
    return found;
  }

  HSQOBJECT ClassOf(const HSQOBJECT &inst)
  {
    sq_reservestack(_v, 2);
    sq_pushobject(_v, inst);
    sq_getclass(_v, -1);
    HSQOBJECT cls;
    sq_getstackobj(_v, -1, &cls);
    sq_pop(_v, 2);
    return cls;
  }

  bool SerializeInstance(const HSQOBJECT &o)
  {
    if (!PrepareClasses())
      return Fail("Available classes must be a table (class_name -> class)");
    auto it = _class_map.find(sq_rawaddress(ClassOf(o)));
    if (it == _class_map.end())
      return Fail("Unsupported class for serialization");
    // The method stays pushed, held by the stack, as the callable.
    SQInteger top = sq_gettop(_v);
    sq_reservestack(_v, 4);
    HSQOBJECT fn;
    if (sq_obj_get(_v, &o, &_getstate, &fn, SQTrue) < 0)
      return Fail("Instance must have __getstate method for serialization");
    if (!is_function(fn))
    {
      sq_settop(_v, top);
      return Fail("Instance method __getstate must be a closure");
    }
    ClassEntry &e = it->second;
    if (e.index < 0)
    {
      SQInteger len = 0;
      const SQChar *name = string_of(e.name, &len);
      if (len > 0xFF)
        return Fail("Class name too long for serialization");
      if (!PutTyped(T_INSTANCE_NEW, uint8_t(len)) || !Put(name, size_t(len)))
        return false;
      e.index = int32_t(_classes_written++);
      if (_classes_written > max_classes)
        return Fail("Too many different classes for serialization");
    }
    else if (!PutTyped(uint8_t(T_INSTANCE_REF | (e.index >> 8)), uint8_t(e.index & 0xFF)))
      return false;

    // A __getstate may write to this very stream: what came before must be
    // there first.
    if (!FlushOut())
      return false;
    sq_pushobject(_v, o);
    SQInteger nargs = 1;
    if (declared_params(fn) > 1)
    {
      sq_pushobject(_v, _classes.get());
      nargs++;
    }
    if (sq_call(_v, nargs, SQTrue, SQTrue) < 0)
    {
      sq_settop(_v, top);
      return Fail("Failed to call __getstate method");
    }
    HSQOBJECT state;
    sq_getstackobj(_v, -1, &state);
    bool ok = SerializeObject(state);
    sq_pop(_v, 2);
    if (ok && sq_gettop(_v) != top)
    {
      sq_settop(_v, top);
      return Fail("Unexpected stack size after __getstate call");
    }
    return ok;
  }

  // Reading.

  bool Get(void *data, SQInteger n)
  {
    return _stream->Read(data, n) == n || Fail("Unexpected end of data during deserialization");
  }

  template <class T>
  bool GetTyped(T &x)
  {
    return Get(&x, sizeof(T));
  }

  bool GetSized(uint32_t &out, int bytes)
  {
    switch (bytes)
    {
      case 1:
      {
        uint8_t x;
        return GetTyped(x) && (out = x, true);
      }
      case 2:
      {
        uint16_t x;
        return GetTyped(x) && (out = x, true);
      }
      default: return GetTyped(out);
    }
  }

  // Decodes one value into `out`. Containers and instances are new objects
  // that nothing else holds yet: they are left pushed, and whoever stores
  // them pops them; strings are held by the string list, other values need
  // no holder.
  bool DeserializeObject(HSQOBJECT &out)
  {
    uint8_t type = 0;
    if (!GetTyped(type))
      return false;
    if (type & 0x80)
      return Fail("Unsupported object type during deserialization");
    uint8_t sub = type & 0x0F;
    switch (type >> 4)
    {
      case 0: out = sq_nullhandle(); return true;
      case 1: out = sq_boolhandle(type != T_FALSE); return true;
      case 2: return ReadInteger(sub, out);
      case 3: return ReadFloat(sub, out);
      case 4: return ReadString(sub, out);
      case 5:
      case 6:
      case 7:
      {
        if (_depth >= max_depth)
          return Fail("Maximum deserialization depth exceeded");
        _depth++;
        bool ok = (type >> 4) == 5   ? ReadArray(sub, out)
                  : (type >> 4) == 6 ? ReadTable(sub, out)
                                     : ReadInstance(type, out);
        _depth--;
        // Below its first level the room counted what the stack held there.
        if (_depth < _room_from)
          _room_until = 0;
        return ok;
      }
    }
    return false;
  }

  bool ReadInteger(uint8_t sub, HSQOBJECT &out)
  {
    switch (sub)
    {
      case 0:
      case 1:
      case 2:
      case 3: out = sq_integerhandle(SQInteger(sub) - 1); return true;
      case 4:
      {
        int8_t x;
        return GetTyped(x) && (out = sq_integerhandle(x), true);
      }
      case 5:
      {
        int16_t x;
        return GetTyped(x) && (out = sq_integerhandle(x), true);
      }
      case 6:
      {
        int32_t x;
        return GetTyped(x) && (out = sq_integerhandle(x), true);
      }
      case 7:
      {
        int64_t x;
        return GetTyped(x) && (out = sq_integerhandle(x), true);
      }
    }
    return Fail("Invalid integer type during deserialization");
  }

  bool ReadFloat(uint8_t sub, HSQOBJECT &out)
  {
    if (sub < 6)
    {
      out = sq_floathandle(special_floats[sub]);
      return true;
    }
    if (sub == 6)
    {
      float x;
      return GetTyped(x) && (out = sq_floathandle(SQFloat(x)), true);
    }
    if (sub == 7)
    {
      double x;
      return GetTyped(x) && (out = sq_floathandle(SQFloat(x)), true);
    }
    return Fail("Invalid float type during deserialization");
  }

  bool ReadString(uint8_t sub, HSQOBJECT &out)
  {
    if (sub == 0)
    {
      if (sq_type(_empty) == OT_NULL)
        _empty = NewString("", 0, _keep_alive);
      out = _empty;
      return true;
    }
    uint32_t n = 0;
    if (sub >= 1 && sub <= 3)
    {
      if (!GetSized(n, sub == 1 ? 1 : sub == 2 ? 2 : 4))
        return false;
      if (n > max_count)
        return Fail("String too large during deserialization");
      _text.clear();
      while (_text.size() < n)
      {
        size_t have = _text.size(), piece = n - have < string_chunk ? n - have : string_chunk;
        _text.resize(have + piece);
        if (!Get(&_text[have], SQInteger(piece)))
          return false;
      }
      out = NewString(_text.data(), SQInteger(n), _strings);
      return true;
    }
    if (sub >= 4 && sub <= 6)
    {
      if (!GetSized(n, sub == 4 ? 1 : sub == 5 ? 2 : 4))
        return false;
      if (n >= _strings.size())
        return Fail("String index out of bounds during deserialization");
      out = _strings[n].get();
      return true;
    }
    return Fail("Invalid string type during deserialization");
  }

  bool ReadCount(uint8_t sub, uint32_t &n, const char *bad_type, const char *too_large)
  {
    if (sub == 0)
      n = 0;
    else if (sub == 1 || sub == 2)
    {
      if (!GetSized(n, sub == 1 ? 1 : 4))
        return false;
    }
    else
      return Fail(bad_type);
    return n <= max_count || Fail(too_large);
  }

  // A level of arrays and tables leaves at most three values pushed: the
  // container, a key and a value. Room for several levels is reserved at
  // once, above the stack's top at the first of them; it holds while the
  // reading stays within those levels.
  bool ReserveContainerLevel()
  {
    if (_depth >= _room_from && _depth <= _room_until)
      return true;
    if (sq_reservestack(_v, 3 * levels_per_reservation) < 0)
      return Fail("Not enough stack for deserialization");
    _room_from = _depth;
    _room_until = _depth + levels_per_reservation - 1;
    return true;
  }

  // Pops the value if it was left pushed, once it is stored.
  void Stored(const HSQOBJECT &o)
  {
    if (is_compound(o))
      sq_poptop(_v);
  }

  bool ReadArray(uint8_t sub, HSQOBJECT &out)
  {
    uint32_t n = 0;
    if (!ReadCount(sub, n, "Invalid array type during deserialization", "Array too large during deserialization"))
      return false;
    if (!ReserveContainerLevel())
      return false;
    sq_newarray(_v, 0);
    sq_getstackobj(_v, -1, &out);
    HSQOBJECT element;
    for (uint32_t i = 0; i < n; i++)
    {
      if (!DeserializeObject(element))
        return false;
      sq_obj_arrayappend(&out, &element);
      Stored(element);
    }
    return true;
  }

  bool ReadTable(uint8_t sub, HSQOBJECT &out)
  {
    uint32_t n = 0;
    if (!ReadCount(sub, n, "Invalid table type during deserialization", "Table too large during deserialization"))
      return false;
    if (!ReserveContainerLevel())
      return false;
    sq_newtable(_v);
    sq_getstackobj(_v, -1, &out);
    HSQOBJECT key, val;
    for (uint32_t i = 0; i < n; i++)
    {
      if (!DeserializeObject(key) || !DeserializeObject(val))
        return false;
      if (sq_type(key) == OT_NULL)
        return Fail("Null table key during deserialization");
      sq_obj_rawnewslot(&out, &key, &val);
      Stored(val);
      Stored(key);
    }
    return true;
  }

  // The class of an instance record, checked once per class.
  bool ReadClass(uint8_t type, HSQOBJECT &cls)
  {
    if (type != T_INSTANCE_NEW)
    {
      uint8_t low = 0;
      if (!GetTyped(low))
        return false;
      uint32_t idx = (uint32_t(type & 0x0F) << 8) | low;
      if (idx >= _class_list.size())
        return Fail("Class index out of bounds during deserialization");
      cls = _class_list[idx].get();
      return true;
    }
    uint8_t len = 0;
    char name[256];
    if (!GetTyped(len) || !Get(name, len))
      return false;
    const HSQOBJECT &classes = _classes.get();
    if (sq_type(classes) != OT_TABLE)
      return Fail("Instance found during deserialization, but available classes not set or not a table");
    SQInteger top = sq_gettop(_v);
    sq_reservestack(_v, 2);
    sq_pushstring(_v, name, len);
    HSQOBJECT key;
    sq_getstackobj(_v, -1, &key);
    // The class stays held by the table of classes.
    bool found = sq_obj_get(_v, &classes, &key, &cls, SQTrue) >= 0;
    sq_settop(_v, top);
    if (!found)
      return Fail("Class not found in available classes during deserialization");
    if (sq_type(cls) != OT_CLASS)
      return Fail("Value in available classes is not a class during deserialization");
    HSQOBJECT ctor;
    if (RawMember(cls, _constructor, ctor))
    {
      if (!is_function(ctor))
        return Fail("Class constructor must be a closure or native closure during deserialization");
      if (!callable_without_args(ctor))
        return Fail("Class constructor must accept call with all default arguments during deserialization");
    }
    _class_list.emplace_back(cls);
    return true;
  }

  bool ReadInstance(uint8_t type, HSQOBJECT &out)
  {
    PrepareClasses();
    HSQOBJECT cls, fn;
    if (!ReadClass(type, cls))
      return false;
    if (!RawMember(cls, _setstate, fn))
      return Fail("Class must have __setstate method for deserialization");
    if (!is_function(fn))
      return Fail("Class method __setstate must be a closure");

    SQInteger top = sq_gettop(_v);
    // The instance, its state left pushed, and the call of __setstate; the
    // levels inside it reserve room of their own.
    if (sq_reservestack(_v, 6) < 0)
      return Fail("Not enough stack for deserialization");
    _room_until = 0;
    sq_pushobject(_v, cls);
    sq_pushroottable(_v);
    if (sq_call(_v, 1, SQTrue, SQTrue) < 0)
    {
      sq_settop(_v, top);
      return Fail("Failed to instantiate class during deserialization");
    }
    // The instance takes the class's slot: it is the value left pushed.
    sq_remove(_v, -2);
    sq_getstackobj(_v, -1, &out);
    SQRetainedObject setstate(fn);

    HSQOBJECT state;
    if (!DeserializeObject(state))
      return false;
    sq_pushobject(_v, setstate.get());
    sq_pushobject(_v, out);
    sq_pushobject(_v, state);
    SQInteger nargs = 2;
    if (declared_params(setstate.get()) > 2)
    {
      sq_pushobject(_v, _classes.get());
      nargs++;
    }
    bool ok = sq_call(_v, nargs, SQFalse, SQTrue) >= 0;
    sq_settop(_v, top + 1);
    return ok || Fail("Failed to call __setstate method");
  }

  struct ClassEntry
  {
    int32_t index = -1;
    HSQOBJECT name = sq_nullhandle(); // kept by _keep_alive
  };

  // A byte count in a fixed buffer, so that the common small writes are a
  // memcpy.
  struct OutCount
  {
    size_t n = 0;
    size_t size() const { return n; }
    void clear() { n = 0; }
    void grow(size_t k) { n += k; }
  };

  HSQUIRRELVM _v;
  SQStream *_stream;
  std::unordered_map<const void *, uint32_t> _string_index;
  std::vector<SQRetainedObject> _strings;
  std::unordered_map<const void *, ClassEntry> _class_map;
  std::vector<SQRetainedObject> _class_list;
  std::vector<SQRetainedObject> _keep_alive;
  SQRetainedObject _classes;
  HSQOBJECT _getstate = sq_nullhandle(), _setstate = sq_nullhandle(), _constructor = sq_nullhandle();
  HSQOBJECT _empty = sq_nullhandle(); // kept by _keep_alive
  bool _classes_ready = false;
  uint32_t _strings_written = 0, _classes_written = 0, _depth = 0;
  uint32_t _room_from = 0, _room_until = 0; // the container levels with stack room reserved
  std::string _text;
  OutCount _out;
  char _outbuf[out_buffer_size];
};
} // namespace

SQRESULT sqstd_writeobject(HSQUIRRELVM v, SQStream *stream, const HSQOBJECT &value, const HSQOBJECT &classes)
{
  SQStreamSerializer s(v, stream, classes);
  if (s.Write(value))
    return SQ_OK;
  s.Abandon();
  return sq_throwerror(v, s._error ? s._error : "Serialization failed");
}

SQRESULT sqstd_readobject(HSQUIRRELVM v, SQStream *stream, const HSQOBJECT &classes)
{
  SQStreamSerializer s(v, stream, classes);
  SQInteger top = sq_gettop(v);
  // One slot for the value; each container reserves for its own contents.
  bool ok = sq_reservestack(v, 1) >= 0 && s.Read();
  if (ok)
    return SQ_OK;
  sq_settop(v, top);
  sq_pushnull(v);
  return sq_throwerror(v, s._error ? s._error : "Deserialization failed");
}
