#include "direct_json_write.h"

#include <vbind/vbindObject.h>

#include <util/kvl_log.h>

#include <sqarray.h>
#include <sqtable.h>
#include <sqvm.h>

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
  if (std::find(path.begin(), path.end(), o._unVal.pRefCounted) != path.end())
  {
    failureText = "a value that contains itself";
    return false;
  }
  path.push_back(o._unVal.pRefCounted);
  return true;
}

bool DirectJsonWriter::convertObject(const HSQOBJECT &o)
{
  switch (sq_type(o))
  {
    case OT_NULL: writeData("null", 4); return true;
    case OT_BOOL: _integer(o) ? writeData("true", 4) : writeData("false", 5); return true;
    case OT_INTEGER: writeInteger(_integer(o)); return true;
    case OT_FLOAT: writeFloat(double(_float(o))); return true;
    case OT_STRING: writeString(_stringval(o), size_t(_string(o)->_len)); return true;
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

// Gathers the entries of a table whose keys are all strings, in node order
// (they are sorted after); false, with nothing gathered, when a key is not
// a string: such a table is written in the VM's iteration order. Every key
// and value is fetched from memory first, all at once: holding them one by
// one would wait on memory for each.
bool DirectJsonWriter::gatherStringKeyed(SQTable *t)
{
  const SQTable::_HashNode *nodes = t->_nodes, *end = nodes + t->_numofnodes_minus_one + 1;
  auto isFree = [](const SQTable::_HashNode *n) { return (sq_type(n->key) & SQOBJECT_FREE_NODE) != 0; };
  for (const SQTable::_HashNode *n = nodes; n < end; ++n)
  {
    if (isFree(n))
      continue;
    if (sq_type(n->key) != OT_STRING)
      return false;
    __builtin_prefetch(n->key._unVal.pString);
    if (ISREFCOUNTED(sq_type(n->val)))
      __builtin_prefetch(n->val._unVal.pRefCounted);
  }
  for (const SQTable::_HashNode *n = nodes; n < end; ++n)
    if (!isFree(n))
      entries.push_back({n->key, SQObjectPtr(sq_realval(n->val))});
  return true;
}

bool DirectJsonWriter::writeTable(const HSQOBJECT &o)
{
  SQTable *t = _table(o);
  if (t->CountUsed() == 0)
  {
    writeData("{}", 2);
    return true;
  }
  if (!enter(o))
    return false;
  // The entries wait in the writer's scratch above those of the enclosing
  // tables; they hold their key and value while the table is written.
  size_t first = entries.size();
  bool allStrings = gatherStringKeyed(t);
  SQObjectPtr it, k, v;
  for (SQInteger i; !allStrings && (i = t->Next(false, it, k, v)) != -1; it = i)
    entries.push_back({std::move(k), std::move(v)});
  size_t count = entries.size() - first;
  if (allStrings)
    std::sort(entries.begin() + ptrdiff_t(first), entries.end(),
      [](const Entry &a, const Entry &b) { return strcmp(_stringval(a.key), _stringval(b.key)) < 0; });
  writeChar('{');
  ++depth;
  bool ok = true;
  for (size_t n = 0; n < count && ok; ++n)
  {
    if (n)
      writeChar(',');
    if (pretty)
      newLine();
    // Moved out: writing the value may add to the scratch and move it.
    Entry e = std::move(entries[first + n]);
    if (sq_type(e.key) == OT_STRING)
    {
      writeString(_stringval(e.key), size_t(_string(e.key)->_len));
      pretty ? writeData(": ", 2) : writeChar(':');
    }
    else
    {
      SQObjectPtr text;
      if (vm && vm->ToString(e.key, text) && sq_type(text) == OT_STRING)
        writeString(_stringval(text), size_t(_string(text)->_len));
      else
        writeStr("\"<type conversion error>\"");
      writeData(": ", 2);
    }
    ok = convertObject(e.val);
  }
  --depth;
  entries.resize(first);
  if (pretty)
    newLine();
  writeChar('}');
  path.pop_back();
  return ok;
}

bool DirectJsonWriter::writeArray(const HSQOBJECT &o)
{
  SQArray *a = _array(o);
  SQInteger n = a->Size();
  if (n == 0)
  {
    writeData("[]", 2);
    return true;
  }
  if (!enter(o))
    return false;
  bool multiLine = n > 5;
  if (pretty && !multiLine)
  {
    SQInteger weight = 0;
    for (SQInteger i = 0; i < n && !multiLine; ++i)
    {
      const SQObjectPtr &e = a->_values[size_t(i)];
      SQObjectType t = sq_type(e);
      if ((t == OT_ARRAY && _array(e)->Size()) || (t == OT_TABLE && _table(e)->CountUsed()))
        multiLine = true;
      weight += t == OT_STRING ? _string(e)->_len : 6;
      multiLine |= weight > 50;
    }
  }
  writeChar('[');
  bool lines = pretty && multiLine;
  if (lines)
    ++depth;
  bool ok = true;
  for (SQInteger i = 0; i < n && ok; ++i)
  {
    if (i)
      writeChar(',');
    if (lines)
      newLine();
    else if (i && pretty)
      writeChar(' ');
    // The element is held: a `_tostring` run for a key could change the array.
    SQObjectPtr e = i < a->Size() ? a->_values[size_t(i)] : SQObjectPtr();
    ok = convertObject(e);
  }
  if (lines)
  {
    --depth;
    newLine();
  }
  writeChar(']');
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
