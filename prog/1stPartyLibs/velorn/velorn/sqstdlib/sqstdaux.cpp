// The report writers share one walk over the call frames; what differs is
// the sink a piece of text goes to: the error print function, piece by
// piece, or a growing buffer from the VM's allocation context that becomes
// one string at the end.
#include "sqstdaux.h"

#include <util/kvl_fatal.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>

namespace
{
// Only the innermost frames' locals are listed; deeper ones would drown
// the report in the values of callers that rarely matter.
const SQInteger MAX_LOCALS_LEVELS = 10;
// Containers show their first entries only, then "..." and their size.
const SQInteger MAX_TABLE_ENTRIES = 3;
const SQInteger MAX_ARRAY_ELEMENTS = 4;
// Both the size of the first buffer and the unit by which it grows.
const SQUnsignedInteger REPORT_BUFFER_STEP = 128;
// Room for the values that reading locals and converting them push.
const SQInteger REPORT_STACK_ROOM = 8;

// Where report text goes. A writer gets an explicit length and must not count on a zero byte after
// the text.
class ReportSink
{
public:
  virtual void write(const SQChar *text, SQInteger len) = 0;

  void text(const SQChar *s) { write(s, SQInteger(strlen(s))); }
  // Formats into a small stack buffer first and goes to the heap only for longer text. The
  // attribute counts the hidden object argument, so fmt is argument 2.
  void format(const SQChar *fmt, ...) __attribute__((format(printf, 2, 3)))
  {
    SQChar small[256];
    va_list a;
    va_start(a, fmt);
    int len = vsnprintf(small, sizeof(small), fmt, a);
    va_end(a);
    if (len < 0)
      return;
    // len leaves out the terminator: 255 characters still fit into small, 256 take the second
    // pass.
    if (size_t(len) < sizeof(small))
    {
      write(small, len);
      return;
    }
    std::string big(size_t(len) + 1, '\0');
    // The first vsnprintf used up the argument list, so it has to be started again before the
    // second.
    va_start(a, fmt);
    vsnprintf(big.data(), big.size(), fmt, a);
    va_end(a);
    write(big.data(), len);
  }

protected:
  // Protected and not virtual: sinks live on the stack and cannot be deleted through the base
  // class.
  ~ReportSink() = default;
};

class PrintSink final : public ReportSink
{
public:
  PrintSink(HSQUIRRELVM v, SQPRINTFUNCTION print) : vm(v), print(print) {}
  // The text goes in as an argument and not as the format, so a percent sign in a script's string
  // is printed as it is.
  void write(const SQChar *s, SQInteger len) override { print(vm, "%.*s", int(len), s); }

private:
  HSQUIRRELVM vm;
  SQPRINTFUNCTION print;
};

// Collects the report in one buffer that it owns. The text carries no terminator; used alone says
// where it ends, and push hands that length over.
class BufferSink final : public ReportSink
{
public:
  explicit BufferSink(HSQUIRRELVM v) : ctx(sq_getallocctx(v))
  {
    buf = (SQChar *)sq_malloc(ctx, REPORT_BUFFER_STEP);
    cap = buf ? REPORT_BUFFER_STEP : 0;
  }
  ~BufferSink()
  {
    // sq_free takes the allocated size, so cap must always match the block that buf points to.
    if (buf)
      sq_free(ctx, buf, cap);
  }
  bool ok() const { return buf != nullptr; }
  void push(HSQUIRRELVM v) const { sq_pushstring(v, buf, SQInteger(used)); }

  void write(const SQChar *s, SQInteger len) override
  {
    SQUnsignedInteger n = SQUnsignedInteger(len);
    if (used + n > cap)
    {
      SQUnsignedInteger shortfall = used + n - cap;
      // Grows by whole steps and always by at least one. With cap 128, used 100 and n 60 the
      // shortfall is 32, giving 0 + 128 more, so 256; with n 200 it is 172, giving 128 + 128 more,
      // so 384 for the 300 needed.
      SQUnsignedInteger grown = cap + shortfall / REPORT_BUFFER_STEP * REPORT_BUFFER_STEP + REPORT_BUFFER_STEP;
      SQChar *p = (SQChar *)sq_realloc(ctx, buf, cap, grown);
      // When growing fails, buf, cap and used keep their values and this piece is left out of the
      // report.
      if (!p)
        return;
      buf = p;
      cap = grown;
    }
    memcpy(buf + used, s, n);
    used += n;
  }

private:
  SQAllocContext ctx;
  SQChar *buf = nullptr;
  SQUnsignedInteger cap = 0;
  SQUnsignedInteger used = 0;
};

// The value at the top of the stack, which keeps it alive while it is
// written; the functions below leave the stack as they found it.
void write_value_form(HSQUIRRELVM v, ReportSink &out, bool quoted)
{
  // Gives the short form used inside containers: a nested table is just TABLE, so the report never
  // descends into it and a table that holds itself cannot cause endless recursion.
  HSQOBJECT o;
  sq_getstackobj(v, -1, &o);
  SQFunctionInfo fi;
  switch (sq_type(o))
  {
    case OT_STRING:
      if (quoted)
        out.text("\"");
      out.write(sq_objtostring(&o), sq_obj_getsize(&o));
      if (quoted)
        out.text("\"");
      return;
    case OT_TABLE: out.text("TABLE"); return;
    case OT_ARRAY: out.text("ARRAY"); return;
    case OT_CLASS: out.text("CLASS"); return;
    case OT_CLOSURE:
    case OT_NATIVECLOSURE:
      sq_ext_getfuncinfo(&o, &fi);
      out.format("FN:%s", fi.name);
      return;
    default:
    {
      const SQChar *text;
      SQInteger len;
      // A successful conversion pushes the string, which is popped below; after a failure there is
      // nothing to pop and nothing is written.
      if (sq_tostring(v, -1) < 0)
        return;
      if (sq_getstringandsize(v, -1, &text, &len) >= 0)
        out.write(text, len);
      sq_pop(v, 1);
      return;
    }
  }
}

void write_table(HSQUIRRELVM v, ReportSink &out)
{
  SQInteger shown = 0;
  // The null is the start value of the iterator. Inside the loop the stack holds table, iterator,
  // key and value, from the bottom up.
  sq_pushnull(v);
  while (sq_next(v, -2) >= 0)
  {
    // Tested after a further entry was fetched, so three entries print without "..." and a fourth
    // brings it. That entry's key and value still have to be popped.
    if (shown == MAX_TABLE_ENTRIES)
    {
      out.text(", ...");
      sq_pop(v, 2);
      break;
    }
    if (shown++)
      out.text(", ");
    // The key lies under the value, while write_value_form reads the top, so a copy is pushed.
    // Keys go unquoted and string values quoted, as in name="x".
    sq_push(v, -2);
    write_value_form(v, out, false);
    sq_pop(v, 1);
    out.text("=");
    write_value_form(v, out, true);
    sq_pop(v, 2);
  }
  // Drops the iterator, which is on top after either way out of the loop.
  sq_pop(v, 1);
}

void write_array(HSQUIRRELVM v, ReportSink &out, SQInteger size)
{
  for (SQInteger i = 0; i < size; i++)
  {
    if (i == MAX_ARRAY_ELEMENTS)
    {
      out.text(", ...");
      break;
    }
    if (i)
      out.text(", ");
    sq_pushinteger(v, i);
    // A failed read pushes no element, so the pop below must be skipped with it.
    if (sq_rawget(v, -2) < 0)
      continue;
    write_value_form(v, out, true);
    sq_pop(v, 1);
  }
}

// Writes one line for the local whose value is on top of the stack. Containers add their full size
// only when entries were cut: an array of 6 ends in ", ...] (6)", one of 4 in a plain "]".
void write_local(HSQUIRRELVM v, ReportSink &out, const SQChar *name)
{
  HSQOBJECT o;
  sq_getstackobj(v, -1, &o);
  switch (sq_type(o))
  {
    case OT_NULL: out.format("[%s] NULL\n", name); return;
    case OT_BOOL: out.format("[%s] %s\n", name, sq_objtobool(&o) ? "true" : "false"); return;
    case OT_INTEGER: out.format("[%s] %lld\n", name, (long long)sq_rawinteger(o)); return;
    case OT_FLOAT: out.format("[%s] %.14g\n", name, double(sq_rawfloat(o))); return;
    case OT_USERPOINTER: out.format("[%s] USERPOINTER\n", name); return;
    case OT_STRING:
      out.format("[%s] ", name);
      write_value_form(v, out, true);
      out.text("\n");
      return;
    case OT_TABLE:
    {
      SQInteger used = sq_getsize(v, -1);
      out.format("[%s] TABLE={", name);
      write_table(v, out);
      if (used <= MAX_TABLE_ENTRIES)
        out.text("}\n");
      else
        out.format("} (%d)\n", int(used));
      return;
    }
    case OT_ARRAY:
    {
      SQInteger size = sq_getsize(v, -1);
      out.format("[%s] ARRAY=[", name);
      write_array(v, out, size);
      if (size <= MAX_ARRAY_ELEMENTS)
        out.text("]\n");
      else
        out.format("] (%d)\n", int(size));
      return;
    }
    case OT_CLOSURE:
    case OT_NATIVECLOSURE:
      // Only the prefix differs between the two kinds; write_value_form then adds "FN:" and the
      // function's name.
      out.format(sq_type(o) == OT_CLOSURE ? "[%s] CLOSURE=" : "[%s] NATIVECLOSURE=", name);
      write_value_form(v, out, true);
      out.text("\n");
      return;
    case OT_GENERATOR: out.format("[%s] GENERATOR\n", name); return;
    case OT_USERDATA: out.format("[%s] USERDATA\n", name); return;
    case OT_THREAD: out.format("[%s] THREAD\n", name); return;
    case OT_CLASS: out.format("[%s] CLASS\n", name); return;
    case OT_INSTANCE:
      out.format("[%s] INSTANCE=", name);
      // An instance has no case of its own there, so it is converted with sq_tostring. If that
      // fails, the line ends right after "INSTANCE=".
      write_value_form(v, out, true);
      out.text("\n");
      return;
    case OT_WEAKREF: out.format("[%s] WEAKREF\n", name); return;
    default: KVL_ASSERTF(false, "call-stack report: unknown value type %d", int(sq_type(o))); return;
  }
}

void write_call_stack(HSQUIRRELVM v, ReportSink &out)
{
  out.text("\nCALLSTACK\n");
  SQStackInfos si;
  // The first level that sq_stackinfos refuses ends the walk. Only level 0 is tested for a missing
  // line; native frames further out are listed.
  for (SQInteger level = 0; sq_stackinfos(v, level, &si) == SQ_OK; level++)
  {
    if (level == 0 && si.line < 0)
      continue;
    out.format("*FUNCTION [%s()] %s:%d\n", si.funcname ? si.funcname : "unknown", si.source ? si.source : "unknown",
      int(si.line));
  }
  out.text("\nLOCALS\n");
  // A stack at its limit leaves no room to read the locals into.
  if (sq_reservestack(v, REPORT_STACK_ROOM) < 0)
    return;
  for (SQInteger level = 0; level < MAX_LOCALS_LEVELS; level++)
  {
    // Nothing here tests whether the level exists: a null name at index 0 ends such a level at
    // once. Each name that is found comes with its value pushed, which the pop below removes.
    for (SQUnsignedInteger idx = 0;; idx++)
    {
      const SQChar *name = sq_getlocal(v, SQUnsignedInteger(level), idx);
      if (!name)
        break;
      // The name's string lives in the function prototype, which the
      // frame keeps alive; the stack holds the value while it is written.
      write_local(v, out, name);
      sq_pop(v, 1);
    }
  }
}

// A native function may itself be the frame at level 0, recognizable by its negative line. In that
// case any frame at level 1 is enough, whatever its line.
bool has_script_frame(HSQUIRRELVM v)
{
  SQStackInfos si;
  return (sq_stackinfos(v, 0, &si) == SQ_OK && si.line >= 0) || sq_stackinfos(v, 1, &si) == SQ_OK;
}
} // namespace

void sqstd_add_functions(HSQUIRRELVM v, const SQStdNativeDecl *fns, SQInteger n)
{
  SQInteger top = sq_gettop(v);
  for (SQInteger i = 0; i < n; i++)
  {
    sq_new_closure_slot_from_decl_string(v, fns[i].f, 0, fns[i].decl, fns[i].doc);
    // Drops whatever the call left, so that the next declaration finds the table or class on top
    // again.
    sq_settop(v, top);
  }
}

SQRESULT sqstd_throwerrorf(HSQUIRRELVM v, const SQChar *fmt, ...)
{
  // At most one more pass is normally needed: a text of 300 characters fails at 256, then size
  // becomes 301 and 300 < 301 holds.
  SQInteger size = 256;
  for (;;)
  {
    SQChar *buf = sq_getscratchpad(v, size);
    va_list args;
    // Started anew in each pass, since vsnprintf uses the list up.
    va_start(args, fmt);
    int len = vsnprintf(buf, size_t(size), fmt, args);
    va_end(args);
    if (len < 0)
      return sq_throwerror(v, "@failed to generate formatted error message");
    if (len < size)
      return sq_throwerror(v, buf);
    size = SQInteger(len) + 1;
  }
}

void sqstd_printcallstack(HSQUIRRELVM v)
{
  SQPRINTFUNCTION print = sq_geterrorfunc(v);
  if (!print)
    return;
  PrintSink out(v, print);
  write_call_stack(v, out);
}

SQRESULT sqstd_formatcallstackstring(HSQUIRRELVM v)
{
  BufferSink out(v);
  if (!out.ok())
    return sq_throwerror(v, "Cannot allocate memory");
  write_call_stack(v, out);
  // The string is pushed while the buffer still exists; the sink's destructor frees it on return.
  out.push(v);
  return SQ_OK;
}

bool sqstd_formaterrortrace(HSQUIRRELVM v, SQInteger trace_idx)
{
  if (has_script_frame(v))
    return sqstd_formatcallstackstring(v) >= 0;
  // A stack shorter than trace_idx counts as having no task trace, just like a null there.
  if (sq_gettop(v) < trace_idx || sq_gettype(v, trace_idx) == OT_NULL)
    return false;
  const SQChar *trace;
  SQInteger len;
  if (sq_formattrace(v, trace_idx) < 0)
    return false;
  BufferSink out(v);
  bool ok = out.ok() && sq_getstringandsize(v, -1, &trace, &len) >= 0;
  if (ok)
  {
    out.text("\nERROR TRACE\n");
    // trace points into the string on the stack, so it is copied before that string is popped. The
    // result is pushed only after the pop, which leaves exactly one new value on success and none
    // on failure.
    out.write(trace, len);
  }
  sq_pop(v, 1);
  if (ok)
    out.push(v);
  return ok;
}

SQInteger sqstd_printerror(HSQUIRRELVM v)
{
  SQPRINTFUNCTION print = sq_geterrorfunc(v);
  // The handler's arguments start at slot 2, after `this`; with no error value there, nothing is
  // printed.
  if (!print || sq_gettop(v) < 2)
    return 0;
  SQChar described[64];
  const SQChar *error = nullptr;
  if (sq_gettype(v, 2) == OT_STRING)
    sq_getstring(v, 2, &error);
  else
  {
    HSQOBJECT value;
    sq_getstackobj(v, 2, &value);
    // Any value that is not a string is described within these 64 bytes, without being converted
    // to a script string.
    sq_describevalue(&value, described, sizeof(described));
    error = described;
  }
  print(v, "\nAN ERROR HAS OCCURRED [%s]\n", error ? error : "unknown");
  if (sqstd_formaterrortrace(v, 3))
  {
    const SQChar *trace = nullptr;
    sq_getstring(v, -1, &trace);
    print(v, "%s", trace ? trace : "");
    // The pop comes after the print because trace points into the string being popped.
    sq_pop(v, 1);
  }
  return 0;
}

void sqstd_compilererror(HSQUIRRELVM v, SQInteger, const SQChar *desc, const SQChar *source, SQInteger line,
  SQInteger column, const SQChar *extra)
{
  SQPRINTFUNCTION print = sq_geterrorfunc(v);
  if (!print)
    return;
  print(v, "%s\n", desc);
  print(v, "%s:%d:%d\n", source, int(line), int(column));
  if (extra)
    print(v, "%s\n", extra);
}

void sqstd_seterrorhandlers(HSQUIRRELVM v)
{
  sq_setcompilererrorhandler(v, sqstd_compilererror);
  sq_newclosure(v, sqstd_printerror, 0);
  // Applies to the closure just pushed and demands exactly three arguments: this, the error and
  // the trace. sq_seterrorhandler then takes the closure off the stack.
  sq_setparamscheck(v, 3, nullptr);
  sq_seterrorhandler(v);
}
