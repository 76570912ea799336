// Error trace text.
#include "sqtraceformat.h"
#include "sqapiutil.h"
#include "sqarray.h"
#include "sqstate.h"
#include "sqtable.h"
#include "sqtrace.h"

#include <stdio.h>
#include <string.h>

namespace
{
// Typed view of one trace table. A missing key and a value of the wrong type both give the
// caller's fallback, so an incomplete table still renders.
struct Fields
{
  SQSharedState *ss;
  SQTable *t;

  bool get(SQTraceKey k, SQObjectPtr &out) const { return t->Get(ss->_trace_keys[k], out); }
  const SQChar *text(SQTraceKey k, const SQChar *missing) const
  {
    SQObjectPtr v;
    return get(k, v) && sq_type(v) == OT_STRING ? _stringval(v) : missing;
  }
  SQInteger integer(SQTraceKey k, SQInteger missing) const
  {
    SQObjectPtr v;
    return get(k, v) && sq_type(v) == OT_INTEGER ? _integer(v) : missing;
  }
  bool istrue(SQTraceKey k) const
  {
    SQObjectPtr v;
    return get(k, v) && sq_type(v) == OT_BOOL && _integer(v);
  }
};

void append(sqvector<char> &buf, const char *s)
{
  for (; *s; s++)
    buf.push_back(*s);
}

void value_text(const Fields &e, char *out, size_t size)
{
  enum
  {
    MAX_QUOTED_STRING = 120
  };
  SQObjectPtr v;
  if (e.get(TK_VALUE, v))
  {
    switch (sq_type(v))
    {
    case OT_NULL: snprintf(out, size, "null"); return;
    case OT_BOOL: snprintf(out, size, "%s", _integer(v) ? "true" : "false"); return;
    case OT_INTEGER: snprintf(out, size, "%lld", (long long)_integer(v)); return;
    case OT_FLOAT: snprintf(out, size, "%.14g", double(_float(v))); return;
    case OT_STRING:
      // A string of 120 bytes prints whole in quotes; one of 121 is cut to its first 120 followed
      // by three dots. Either form fits the 160-byte buffer that format_task_trace passes.
      if (_string(v)->_len <= MAX_QUOTED_STRING)
        snprintf(out, size, "'%s'", _stringval(v));
      else
        snprintf(out, size, "'%.*s...'", int(MAX_QUOTED_STRING), _stringval(v));
      return;
    default: snprintf(out, size, "%s", GetTypeName(v)); return;
    }
  }
  // No stored value, so the text is built from the type name and its details: type array with
  // count 3 gives array(3).
  const SQChar *type = e.text(TK_TYPE, "?");
  if (!strcmp(type, "array"))
    snprintf(out, size, "array(%d)", int(e.integer(TK_COUNT, 0)));
  else if (!strcmp(type, "table"))
    snprintf(out, size, "table(%d keys)", int(e.integer(TK_COUNT, 0)));
  else if (!strcmp(type, "function"))
  {
    const SQChar *src = e.text(TK_SOURCE, nullptr);
    if (src)
      snprintf(out, size, "function %s (%s:%d)", e.text(TK_FUNC, "?"), src, int(e.integer(TK_LINE, 0)));
    else
      snprintf(out, size, "function %s", e.text(TK_FUNC, "?"));
  }
  else if (!strcmp(type, "generator"))
    snprintf(out, size, "generator(%s)", e.text(TK_GSTATE, "?"));
  else
    snprintf(out, size, "%s", type);
}
} // namespace

bool sqasync::format_task_trace(HSQUIRRELVM vm, const SQObjectPtr &trace, sqvector<char> &buf)
{
  if (sq_type(trace) != OT_ARRAY)
    return false;
  SQSharedState *ss = vm->_sharedstate;
  SQArray *frames = _array(trace);
  // buf may already hold text, so the result is judged by growth from this size, not by whether
  // buf is empty.
  SQUnsignedInteger start = buf.size();
  buf.reserve(buf.size() + SQUnsignedInteger(frames->Size()) * 64);

  char line[320], value[160];
  for (SQInteger i = 0; i < frames->Size(); i++)
  {
    SQObjectPtr el;
    if (!frames->Get(i, el) || sq_type(el) != OT_TABLE)
      continue;
    Fields f{ss, _table(el)};
    const SQChar *func = f.text(TK_FUNC, "?");
    const SQChar *src = f.text(TK_SOURCE, "?");
    int ln = int(f.integer(TK_LINE, 0));
    const SQChar *kind = f.text(TK_KIND, "");
    // Frames made by CaptureErrorTrace and AppendAwaitedFrame have no kind, so the empty fallback
    // sends them to the last branch; entries from MakeTaskEntry are told apart by theirs.
    if (!strcmp(kind, "launched"))
    {
      // Read again with an empty fallback, so that a missing name and an empty one both come out
      // as the root label instead of the question mark in func.
      const SQChar *name = f.text(TK_FUNC, "");
      snprintf(line, sizeof(line), "    launched at %s:%d %s\n", src, ln, *name ? name : "<root>");
    }
    else if (!strcmp(kind, "taskroot"))
      snprintf(line, sizeof(line), "    task root: %s (%s:%d)\n", func, src, ln);
    else
      snprintf(line, sizeof(line), "    %s%s (%s:%d)\n", f.istrue(TK_AWAITED) ? "awaited at " : "at ", func, src, ln);
    append(buf, line);

    SQObjectPtr locals;
    if (f.get(TK_LOCALS, locals) && sq_type(locals) == OT_ARRAY)
      for (SQInteger j = 0; j < _array(locals)->Size(); j++)
      {
        SQObjectPtr entry;
        if (!_array(locals)->Get(j, entry) || sq_type(entry) != OT_TABLE)
          continue;
        Fields e{ss, _table(entry)};
        value_text(e, value, sizeof(value));
        snprintf(line, sizeof(line), "      %s%s = %s\n", e.text(TK_NAME, "?"), e.istrue(TK_CAPTURED) ? " (captured)" : "",
          value);
        append(buf, line);
      }
    // These values were counted but not stored by the capture, so the line follows the listed
    // ones.
    SQInteger more = f.integer(TK_LOCALS_MORE, 0);
    if (more > 0)
    {
      snprintf(line, sizeof(line), "      ... (%d more)\n", int(more));
      append(buf, line);
    }
  }
  return buf.size() > start;
}

void PrintErrorTrace(HSQUIRRELVM vm, const SQObjectPtr &trace, SQPRINTFUNCTION print)
{
  if (!print)
    return;
  sqvector<char> buf(vm->_sharedstate->_alloc_ctx);
  if (!sqasync::format_task_trace(vm, trace, buf))
    return;
  // The formatter leaves buf unterminated, and the %s below needs the zero.
  buf.push_back(0);
  print(vm, "\nERROR TRACE\n");
  // The text goes in as an argument, so percent signs inside script strings are printed, not read
  // as formats.
  print(vm, "%s", buf._vals);
}

// On success the text is pushed on the VM's stack; when nothing was rendered, SQ_ERROR is returned
// and nothing is pushed. The length is passed along, so no terminator is added here.
SQRESULT sq_formattrace(HSQUIRRELVM v, SQInteger idx)
{
  sqvector<char> buf(v->_sharedstate->_alloc_ctx);
  if (!sqasync::format_task_trace(v, sq_stackslot(v, idx), buf))
    return SQ_ERROR;
  sq_pushstring(v, buf._vals, SQInteger(buf.size()));
  return SQ_OK;
}
