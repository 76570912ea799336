#include "direct_json_write.h"

#include <vbind/vbindObject.h>

#include <util/kvl_log.h>

#include <zstd.h>

#include <math.h>
#include <string.h>

#include <algorithm>
#include <charconv>

namespace velorn_json
{
namespace
{
const char *placeholder(SQObjectType t)
{
  switch (t)
  {
    case OT_USERPOINTER: return "\"<userpointer>\"";
    case OT_USERDATA: return "\"<userdata>\"";
    case OT_CLOSURE: return "\"<closure>\"";
    case OT_NATIVECLOSURE: return "\"<native closure>\"";
    case OT_GENERATOR: return "\"<generator>\"";
    case OT_THREAD: return "\"<thread>\"";
    case OT_CLASS: return "\"<class>\"";
    case OT_INSTANCE: return "\"<instance>\"";
    case OT_WEAKREF: return "\"<weakref>\"";
    default: return "\"<unknown>\"";
  }
}

bool needsEscape(uint8_t c) { return c < 0x20 || c == '"' || c == '\\' || c >= 0x80; }

// The length of the valid UTF-8 sequence at s (up to e), or 0.
size_t utf8SequenceLength(const uint8_t *s, const uint8_t *e)
{
  uint8_t c = s[0];
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (n == 0 || c > 0xF4 || size_t(e - s) < n)
    return 0;
  for (size_t i = 1; i < n; ++i)
    if ((s[i] & 0xC0) != 0x80)
      return 0;
  // Overlong forms, surrogates and code points above U+10FFFF.
  if ((c == 0xE0 && s[1] < 0xA0) || (c == 0xED && s[1] >= 0xA0) || (c == 0xF0 && s[1] < 0x90) ||
      (c == 0xF4 && s[1] >= 0x90))
    return 0;
  return n;
}

class StringWriter final : public DirectJsonWriter
{
public:
  explicit StringWriter(String &o) : out(o) {}
  ~StringWriter() { flush(); }
  void writeIndent() override
  {
    static const char spaces[] = "                                                                "; // 64
    for (size_t left = pretty && depth > 0 ? size_t(depth) * 2 : 0; left;)
    {
      size_t n = left < sizeof(spaces) - 1 ? left : sizeof(spaces) - 1;
      writeData(spaces, n);
      left -= n;
    }
  }
  void writeChar(char c) override
  {
    if (used == sizeof(buf))
      flush();
    buf[used++] = c;
  }
  void writeStr(const char *s) override { writeData(s, strlen(s)); }
  void writeData(const char *s, size_t n) override
  {
    if (used + n > sizeof(buf))
    {
      flush();
      if (n > sizeof(buf))
      {
        out.append(s, n);
        return;
      }
    }
    memcpy(buf + used, s, n);
    used += n;
  }
  void flush()
  {
    out.append(buf, used);
    used = 0;
  }

private:
  String &out;
  // Text gathers here first: one append per few kilobytes.
  char buf[8192];
  size_t used = 0;
};

class ZstdWriter final : public DirectJsonWriter
{
public:
  using WriteFn = void (*)(const void *, size_t, void *);
  ZstdWriter(HSQUIRRELVM v, WriteFn w, void *c) : out(2048), write(w), ctx(c)
  {
    vm = v;
    cctx = ZSTD_createCCtx();
    if (cctx)
      ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 1);
  }
  ~ZstdWriter() { ZSTD_freeCCtx(cctx); }
  void writeIndent() override {}
  void writeChar(char c) override { writeCompressed(&c, 1); }
  void writeStr(const char *s) override { writeCompressed(s, strlen(s)); }
  void writeData(const char *s, size_t n) override { writeCompressed(s, n); }
  bool failed() const { return broken; }
  // Ends the frame: the callback has had all of it afterwards.
  void flushRemainingData()
  {
    ZSTD_inBuffer in{nullptr, 0, 0};
    size_t left = 1;
    while (!broken && left && step(&in, ZSTD_e_end, &left))
      ;
  }

private:
  void writeCompressed(const char *s, size_t n)
  {
    if (!n || broken)
      return;
    ZSTD_inBuffer in{s, n, 0};
    while (in.pos < in.size)
      if (!step(&in, ZSTD_e_continue))
        return;
  }
  // One compressor call; the output goes to the callback. False (and the
  // writer broken) on a compressor error: nothing is retried.
  bool step(ZSTD_inBuffer *in, ZSTD_EndDirective mode, size_t *left = nullptr)
  {
    ZSTD_outBuffer o{out.data(), out.size(), 0};
    size_t r = cctx ? ZSTD_compressStream2(cctx, &o, in, mode) : size_t(-1);
    if (!cctx || ZSTD_isError(r))
    {
      broken = true;
      return false;
    }
    if (o.pos)
      write(out.data(), o.pos, ctx);
    if (left)
      *left = r;
    return true;
  }
  ZSTD_CCtx *cctx = nullptr;
  std::vector<char> out;
  WriteFn write;
  void *ctx;
  bool broken = false;
};
} // namespace

void DirectJsonWriter::newLine()
{
  writeChar('\n');
  writeIndent();
}

void DirectJsonWriter::writeInteger(SQInteger i)
{
  char b[24];
  auto r = std::to_chars(b, b + sizeof(b), int64_t(i));
  writeData(b, size_t(r.ptr - b));
}

void DirectJsonWriter::writeFloat(double d)
{
  if (!isfinite(d))
  {
    writeData("null", 4);
    return;
  }
  char b[40];
  auto r = std::to_chars(b, b + 32, d, std::chars_format::general, 9);
  size_t n = size_t(r.ptr - b);
  if (!memchr(b, '.', n) && !memchr(b, 'e', n) && !memchr(b, 'E', n))
    b[n++] = '.', b[n++] = '0';
  writeData(b, n);
}

void DirectJsonWriter::writeString(const char *s, size_t n)
{
  const uint8_t *p = reinterpret_cast<const uint8_t *>(s), *e = p + n;
  const uint8_t *run = p;
  while (run < e && !needsEscape(*run))
    ++run;
  writeChar('"');
  if (run == e)
  {
    writeData(s, n);
    writeChar('"');
    return;
  }
  writeData(s, size_t(run - p));
  for (p = run; p < e;)
  {
    const uint8_t *plain = p;
    while (p < e && !needsEscape(*p))
      ++p;
    if (p > plain)
      writeData(reinterpret_cast<const char *>(plain), size_t(p - plain));
    if (p == e)
      break;
    uint8_t c = *p;
    if (c >= 0x80)
    {
      size_t len = utf8SequenceLength(p, e);
      if (len)
        writeData(reinterpret_cast<const char *>(p), len), p += len;
      else
        writeData("\xEF\xBF\xBD", 3), ++p;
      continue;
    }
    ++p;
    switch (c)
    {
      case '\b': writeData("\\b", 2); break;
      case '\t': writeData("\\t", 2); break;
      case '\n': writeData("\\n", 2); break;
      case '\f': writeData("\\f", 2); break;
      case '\r': writeData("\\r", 2); break;
      case '"': writeData("\\\"", 2); break;
      case '\\': writeData("\\\\", 2); break;
      default:
      {
        static const char hex[] = "0123456789ABCDEF";
        char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        writeData(u, 6);
      }
    }
  }
  writeChar('"');
}

bool DirectJsonWriter::enter(const HSQOBJECT &o)
{
  if (std::find(path.begin(), path.end(), sq_rawaddress(o)) != path.end())
  {
    failureText = "a value that contains itself";
    return false;
  }
  path.push_back(sq_rawaddress(o));
  return true;
}

// Apart from convertObject, which then needs no stack frame of its own for
// the other values.
__attribute__((noinline)) bool DirectJsonWriter::writeStringValue(const HSQOBJECT &o)
{
  const SQChar *text;
  SQInteger len;
  sq_obj_getstringandsize(&o, &text, &len);
  writeString(text, size_t(len));
  return true;
}

size_t DirectJsonWriter::holdMore(size_t n)
{
  size_t first = heldUsed;
  heldUsed += n;
  if (heldUsed > held.size())
    held.resize(heldUsed * 2);
  return first;
}

bool DirectJsonWriter::convertObject(const HSQOBJECT &o)
{
  switch (sq_type(o))
  {
    case OT_NULL: writeData("null", 4); return true;
    case OT_BOOL: sq_rawinteger(o) ? writeData("true", 4) : writeData("false", 5); return true;
    case OT_INTEGER: writeInteger(sq_rawinteger(o)); return true;
    case OT_FLOAT: writeFloat(double(sq_rawfloat(o))); return true;
    case OT_STRING: return writeStringValue(o);
    case OT_TABLE:
    case OT_ARRAY:
      // An empty container is a level as well: what the parser refuses as
      // too deep is never written.
      if (int(path.size()) >= MAX_WRITE_DEPTH)
      {
        failureText = "nesting deeper than 200 levels";
        return false;
      }
      return sq_type(o) == OT_TABLE ? writeTable(o) : writeArray(o);
    default: writeStr(placeholder(sq_type(o))); return true;
  }
}

// Sorts the keys of the table whose count entries are held from `first`;
// false, with no key kept, when a key is not a string: such a table is
// written in the VM's iteration order.
bool DirectJsonWriter::sortStringKeys(size_t first, size_t count)
{
  size_t firstKey = keys.size();
  for (size_t n = 0; n < count; ++n)
  {
    StringKey k{nullptr, 0, n};
    if (SQ_FAILED(sq_obj_getstringandsize(&held[first + 2 * n], &k.text, &k.len)))
    {
      keys.resize(firstKey);
      return false;
    }
    keys.push_back(k);
  }
  auto less = [](const StringKey &a, const StringKey &b) { return strcmp(a.text, b.text) < 0; };
  StringKey *b = keys.data() + firstKey, *e = b + count;
  if (count > SHORT_SORT)
  {
    std::sort(b, e, less);
    return true;
  }
  // Most tables have a few keys: inserted in place one by one, without the
  // library sort's set-up and its moves of the block above each key.
  for (StringKey *i = b + 1; i < e; ++i)
  {
    StringKey k = *i, *j = i;
    for (; j > b && less(k, j[-1]); --j)
      *j = j[-1];
    *j = k;
  }
  return true;
}

// A key of a table written unsorted and its separator; a key that is not
// a string as its text (a `_tostring` of an instance may run).
void DirectJsonWriter::writeKey(const HSQOBJECT &key)
{
  const SQChar *s;
  SQInteger len;
  if (SQ_SUCCEEDED(sq_obj_getstringandsize(&key, &s, &len)))
  {
    writeString(s, size_t(len));
    pretty ? writeData(": ", 2) : writeChar(':');
    return;
  }
  ++keyConversions;
  bool written = false;
  if (vm && SQ_SUCCEEDED(sq_reservestack(vm, 2)))
  {
    sq_pushobject(vm, key);
    bool converted = SQ_SUCCEEDED(sq_tostring(vm, -1));
    HSQOBJECT text;
    if (converted && (sq_getstackobj(vm, -1, &text), SQ_SUCCEEDED(sq_obj_getstringandsize(&text, &s, &len))))
      writeString(s, size_t(len)), written = true;
    sq_pop(vm, converted ? 2 : 1);
  }
  if (!written)
    writeStr("\"<type conversion error>\"");
  writeData(": ", 2);
}

bool DirectJsonWriter::writeTable(const HSQOBJECT &o)
{
  SQInteger used = sq_obj_getsize(&o);
  if (used == 0)
  {
    writeData("{}", 2);
    return true;
  }
  if (!enter(o))
    return false;
  // The entries wait in the writer's scratch above those of the enclosing
  // tables; they hold their key and value while the table is written.
  size_t first = holdMore(2 * size_t(used)), firstKey = keys.size();
  size_t count = size_t(sq_obj_gettableentries(&o, held.data() + first, used));
  bool sorted = sortStringKeys(first, count);
  writeChar('{');
  ++depth;
  bool ok = true;
  for (size_t n = 0; n < count && ok; ++n)
  {
    if (n)
      writeChar(',');
    if (pretty)
      newLine();
    // Read by place: writing the value may add to the scratch and move it.
    if (sorted)
    {
      StringKey k = keys[firstKey + n];
      writeString(k.text, size_t(k.len));
      pretty ? writeData(": ", 2) : writeChar(':');
      ok = convertObject(HSQOBJECT(held[first + 2 * k.entry + 1]));
    }
    else
    {
      writeKey(HSQOBJECT(held[first + 2 * n]));
      ok = convertObject(HSQOBJECT(held[first + 2 * n + 1]));
    }
  }
  --depth;
  sq_unretainmany(held.data() + first, SQInteger(2 * count));
  heldUsed = first;
  keys.resize(firstKey);
  if (pretty)
    newLine();
  writeChar('}');
  path.pop_back();
  return ok;
}

// Holds the elements [from, n) of the array in the scratch from first + from
// on, nulls for those past its end.
void DirectJsonWriter::readItems(const HSQOBJECT &o, size_t first, SQInteger from, SQInteger n)
{
  HSQOBJECT *items = held.data() + first;
  SQInteger got = sq_obj_getarrayitems(&o, from, n - from, items + from);
  for (SQInteger i = from + (got > 0 ? got : 0); i < n; ++i)
    items[i] = sq_nullhandle();
}

bool DirectJsonWriter::writeArray(const HSQOBJECT &o)
{
  SQInteger n = sq_obj_getsize(&o);
  if (n == 0)
  {
    writeData("[]", 2);
    return true;
  }
  if (!enter(o))
    return false;
  size_t first = holdMore(size_t(n));
  readItems(o, first, 0, n);
  bool multiLine = n > 5;
  if (pretty && !multiLine)
  {
    SQInteger weight = 0;
    for (SQInteger i = 0; i < n && !multiLine; ++i)
    {
      const HSQOBJECT &e = held[first + size_t(i)];
      SQObjectType t = sq_type(e);
      if ((t == OT_ARRAY || t == OT_TABLE) && sq_obj_getsize(&e))
        multiLine = true;
      weight += t == OT_STRING ? sq_obj_getsize(&e) : 6;
      multiLine |= weight > 50;
    }
  }
  writeChar('[');
  bool lines = pretty && multiLine;
  if (lines)
    ++depth;
  bool ok = true;
  unsigned conversionsSeen = keyConversions;
  for (SQInteger i = 0; i < n && ok; ++i)
  {
    if (i)
      writeChar(',');
    if (lines)
      newLine();
    else if (i && pretty)
      writeChar(' ');
    // A `_tostring` run for a key could have changed the array: the rest
    // is read again.
    if (keyConversions != conversionsSeen)
    {
      sq_unretainmany(held.data() + first + i, n - i);
      readItems(o, first, i, n);
      conversionsSeen = keyConversions;
    }
    ok = convertObject(HSQOBJECT(held[first + size_t(i)]));
  }
  if (lines)
  {
    --depth;
    newLine();
  }
  writeChar(']');
  sq_unretainmany(held.data() + first, n);
  heldUsed = first;
  path.pop_back();
  return ok;
}

bool stack_value_to_json_string(HSQUIRRELVM vm, SQInteger idx, bool pretty, String &out, String *err)
{
  out.clear();
  out.reserve(240);
  HSQOBJECT o;
  sq_getstackobj(vm, idx, &o);
  bool ok;
  const char *why;
  {
    StringWriter w(out);
    w.vm = vm;
    w.pretty = pretty;
    ok = w.convertObject(o);
    why = w.failure();
  }
  if (!ok && err)
    err->printf(0, "cannot write JSON: %s", why);
  return ok;
}

String object_to_json_string(Vbind::Object obj, bool pretty)
{
  HSQUIRRELVM vm = obj.GetVM();
  String text, err;
  if (!vm)
    return String("null");
  obj.Push();
  if (!stack_value_to_json_string(vm, -1, pretty, text, &err))
  {
    logerr("object_to_json_string: %s", err.c_str());
    text.clear();
  }
  sq_poptop(vm);
  return text;
}

bool stack_value_to_zstd_json(HSQUIRRELVM vm, SQInteger idx, void (*write)(const void *, size_t, void *), void *ctx,
  String *err)
{
  HSQOBJECT o;
  sq_getstackobj(vm, idx, &o);
  bool ok, broken;
  const char *why;
  {
    ZstdWriter w(vm, write, ctx);
    ok = w.convertObject(o);
    why = w.failure();
    w.flushRemainingData();
    broken = w.failed();
  }
  if (err && !ok)
    err->printf(0, "cannot write JSON: %s", why);
  else if (err && broken)
    *err = "cannot write JSON: zstd compression failed";
  return ok && !broken;
}
} // namespace velorn_json
