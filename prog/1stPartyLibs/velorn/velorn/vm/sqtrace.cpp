// Capturing the error trace of a VM's frames.
#include "sqtrace.h"
#include "sqarray.h"
#include "sqclosure.h"
#include "sqnativeclosure.h"
#include "sqstate.h"
#include "sqtable.h"

namespace
{
// MAX_CAPTURED is compared with a variable's index in the closure, MAX_LOCALS with the number of
// locals and parameters already listed. What lies past either limit is only counted, so a frame's
// list holds at most 24 entries.
enum
{
  MAX_CAPTURED = 8,
  MAX_LOCALS = 16,
};

void set(SQSharedState *ss, SQTable *t, SQTraceKey k, const SQObjectPtr &v) { t->NewSlot(ss->_trace_keys[k], v); }

const SQChar *generator_state_name(SQGeneratorState s)
{
  switch (s)
  {
  case eSuspended: return "suspended";
  case eDead: return "dead";
  default: return "running";
  }
}

// Describes one value without keeping containers: null, bools, numbers and strings are stored as
// they are, while a table or array leaves just its element count. A table with 3 used slots
// becomes a type name and a count of 3, so the trace holds no reference to the table itself.
SQObjectPtr value_entry(SQSharedState *ss, const SQObjectPtr &name, const SQObjectPtr &value, bool captured)
{
  SQObjectPtr entry(SQTable::Create(ss, 4));
  SQTable *t = _table(entry);
  set(ss, t, TK_NAME, name);
  if (captured)
    set(ss, t, TK_CAPTURED, SQObjectPtr(true));
  const SQChar *tname = GetTypeNameById(sq_type(value));
  set(ss, t, TK_TYPE, SQObjectPtr::FromString(ss, tname ? tname : "<unknown>"));
  switch (sq_type(value))
  {
  case OT_NULL:
  case OT_BOOL:
  case OT_INTEGER:
  case OT_FLOAT:
  // Null gets a slot too, because value_text takes the presence of this key, not its content, as
  // the sign that there is a value to print.
  case OT_STRING: set(ss, t, TK_VALUE, value); break;
  case OT_TABLE: set(ss, t, TK_COUNT, SQObjectPtr(_table(value)->CountUsed())); break;
  case OT_ARRAY: set(ss, t, TK_COUNT, SQObjectPtr(_array(value)->Size())); break;
  case OT_CLOSURE:
  {
    SQFunctionProto *f = _closure(value)->_function;
    set(ss, t, TK_FUNC, f->GetDisplayName());
    if (sq_type(f->_sourcename) == OT_STRING)
      set(ss, t, TK_SOURCE, f->_sourcename);
    set(ss, t, TK_LINE, SQObjectPtr(f->FirstLine()));
    break;
  }
  case OT_NATIVECLOSURE:
    if (sq_type(_nativeclosure(value)->_name) == OT_STRING)
      set(ss, t, TK_FUNC, _nativeclosure(value)->_name);
    break;
  case OT_GENERATOR:
    set(ss, t, TK_GSTATE, SQObjectPtr::FromString(ss, generator_state_name(_generator(value)->_state)));
    break;
  default: break;
  }
  return entry;
}

// Where a frame's values are read from.
struct ValueWindow
{
  const SQObjectPtr *slots; // slot 0 is the frame's receiver
  SQInteger size;
  bool closed_outers_only; // a parked frame's open outers point at a stack it left
  bool deref_receiver;     // a parked receiver is a weak reference
};

// The frame's captured variables, live locals and parameters (last first).
void collect_frame_locals(SQVM *v, SQClosure *c, const ValueWindow &w, SQInteger nop, SQTable *frame)
{
  SQSharedState *ss = v->_sharedstate;
  SQFunctionProto *f = c->_function;
  SQObjectPtr entries;
  SQInteger more = 0, listed = 0;
  auto add = [&](const SQObjectPtr &name, const SQObjectPtr &value, bool captured) {
    if (sq_type(entries) == OT_NULL)
      entries = SQArray::Create(ss, 0);
    _array(entries)->Append(value_entry(ss, name, value, captured));
  };

  for (SQInteger i = 0; i < f->_noutervalues; i++)
  {
    const SQObjectPtr &o = c->_outervalues[i];
    bool is_cell = sq_type(o) == OT_OUTER;
    // This test comes before the limit, so skipped variables are not counted in more. For a live
    // frame with 10 captured variables the first 8 are listed and more becomes 2.
    if (w.closed_outers_only && (!is_cell || !_outer(o)->IsClosed()))
      continue;
    if (i >= MAX_CAPTURED)
    {
      more++;
      continue;
    }
    add(f->_outervalues[i]._name, is_cell ? *_outer(o)->_valptr : o, true);
  }
  auto add_slot = [&](const SQObjectPtr &name, SQInteger pos) {
    // Slots past the window are dropped without being counted. This also covers an empty window,
    // whose slots pointer may be null.
    if (pos >= w.size)
      return;
    if (listed >= MAX_LOCALS)
    {
      more++;
      return;
    }
    listed++;
    const SQObjectPtr &val = w.slots[pos];
    if (pos == 0 && w.deref_receiver && sq_type(val) == OT_WEAKREF)
      add(name, SQObjectPtr(_weakref(val)->_obj), false);
    else
      add(name, val, false);
  };
  for (SQInteger i = 0; i < f->_nlocalvarinfos; i++)
  {
    const SQFuncLocalVar &lv = f->_localvarinfos[i];
    // Both ends of the live range are inclusive: a variable with range 3 to 7 is listed when nop
    // is 3 or 7 but not at 8.
    if (SQInteger(lv._start_op) <= nop && nop <= SQInteger(lv._end_op))
      add_slot(lv._name, f->LocalVarPositions()[i]);
  }
  // Parameters share the 16 places with the locals added before them. With 14 live locals and 4
  // parameters, parameters 3 and 2 are listed, and 1 and 0 go to more.
  for (SQInteger p = f->_nparameters - 1; p >= 0; p--)
    add_slot(f->_parameters[p], p);

  if (sq_type(entries) != OT_NULL)
    set(ss, frame, TK_LOCALS, entries);
  if (more > 0)
    set(ss, frame, TK_LOCALS_MORE, SQObjectPtr(more));
}

// The frame table's place fields, for the instruction being executed.
SQObjectPtr frame_table(SQVM *v, const SQVM::CallFrame &ci, const SQInstruction *ip)
{
  SQSharedState *ss = v->_sharedstate;
  SQCallFrameInfo info;
  GetCallFrameInfo(v, ci, ip, info);
  SQObjectPtr frame(SQTable::Create(ss, 4));
  set(ss, _table(frame), TK_FUNC, info.funcname_val);
  set(ss, _table(frame), TK_SOURCE, info.source_val);
  set(ss, _table(frame), TK_LINE, SQObjectPtr(info.line));
  return frame;
}
} // namespace

void GetCallFrameInfo(SQVM *v, const SQVM::CallFrame &ci, const SQInstruction *ip, SQCallFrameInfo &out)
{
  SQSharedState *ss = v->_sharedstate;
  const SQObjectPtr &callee = ci._closure;
  if (sq_type(callee) == OT_CLOSURE)
  {
    SQFunctionProto *f = _closure(callee)->_function;
    out.funcname_val = f->GetDisplayName();
    out.source_val = sq_type(f->_sourcename) == OT_STRING ? f->_sourcename : SQObjectPtr::FromString(ss, "unknown");
    out.line = f->GetLine(ip);
  }
  else if (sq_type(callee) == OT_NATIVECLOSURE)
  {
    const SQObjectPtr &name = _nativeclosure(callee)->_name;
    out.funcname_val = sq_type(name) == OT_STRING ? name : SQObjectPtr::FromString(ss, "unknown");
    out.source_val = SQObjectPtr::FromString(ss, "NATIVE");
    out.line = -1;
  }
  else
  {
    out.funcname_val = SQObjectPtr::FromString(ss, "unknown");
    out.source_val = out.funcname_val;
    out.line = 0;
  }
  // A display name need not be a string, and _stringval below may only be applied to one;
  // source_val is a string in all three branches above.
  if (sq_type(out.funcname_val) != OT_STRING)
    out.funcname_val = SQObjectPtr::FromString(ss, "unknown");
  // The raw pointers borrow from the strings in the two _val fields, so they are usable only as
  // long as out keeps those values.
  out.funcname = _stringval(out.funcname_val);
  out.source = _stringval(out.source_val);
}

SQObjectPtr CaptureErrorTrace(SQVM *v)
{
  SQSharedState *ss = v->_sharedstate;
  SQObjectPtr trace(SQArray::Create(ss, 0));
  // base is the absolute stack index of the frame being visited; it starts at the running frame
  // and moves to the caller's at the end of each round.
  SQInteger base = v->_stackbase;
  SQInteger end = SQInteger(v->_stack.size());
  for (SQInteger level = v->_frame_count - 1; level >= 0; level--)
  {
    const SQVM::CallFrame &ci = v->_frames[level];
    // The stored ip is the next instruction; the failing one is before it.
    const SQInstruction *ip = ci._ip ? ci._ip - 1 : nullptr;
    SQObjectPtr frame = frame_table(v, ci, ip);
    if (sq_type(ci._closure) == OT_CLOSURE && ip)
    {
      SQClosure *c = _closure(ci._closure);
      ValueWindow w{&v->_stack._vals[base], end - base, false, false};
      collect_frame_locals(v, c, w, ip - c->_function->Instructions(), _table(frame));
    }
    _array(trace)->Append(frame);
    if (ci._is_root)
      break;
    // _prev_base is the distance from the caller's base to this one: with base 40 and _prev_base
    // 12 the caller's slots start at 28.
    base -= ci._prev_base;
  }
  return trace;
}

void AppendAwaitedFrame(SQVM *v, SQArray *trace, const SQVM::CallFrame &ci, SQGenerator *gen)
{
  const SQInstruction *ip = ci._ip ? ci._ip - 1 : nullptr;
  SQObjectPtr frame = frame_table(v, ci, ip);
  set(v->_sharedstate, _table(frame), TK_AWAITED, SQObjectPtr(true));
  if (sq_type(ci._closure) == OT_CLOSURE && ip)
  {
    SQClosure *c = _closure(ci._closure);
    // Only a suspended generator's stack is read. In other states, or with no generator, the
    // window has size 0: locals and parameters are left out, but closed captured cells are still
    // listed.
    bool parked = gen && gen->_state == eSuspended;
    ValueWindow w{parked ? gen->_stack._vals : nullptr, parked ? SQInteger(gen->_stack.size()) : 0, true, true};
    collect_frame_locals(v, c, w, ip - c->_function->Instructions(), _table(frame));
  }
  trace->Append(frame);
}

SQObjectPtr MakeTaskEntry(SQVM *v, const SQObjectPtr &func, const SQObjectPtr &source, SQInteger line,
  const SQChar *kind)
{
  SQSharedState *ss = v->_sharedstate;
  SQObjectPtr entry(SQTable::Create(ss, 4));
  set(ss, _table(entry), TK_FUNC, func);
  set(ss, _table(entry), TK_SOURCE, source);
  set(ss, _table(entry), TK_LINE, SQObjectPtr(line));
  set(ss, _table(entry), TK_KIND, SQObjectPtr::FromString(ss, kind));
  return entry;
}
