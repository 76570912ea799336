// The async runtime's records, queues, Futures and the settling of
// Futures. The runtime record lives in the shared state's runtime slot;
// each Future instance owns its Future record through its user pointer and
// release hook, so the record lives exactly as long as the instance.
#include "sqasync.h"
#include "sqapiutil.h"
#include "sqarray.h"
#include "sqclass.h"
#include "sqclosure.h"
#include "sqvm.h"
#include "sqtrace.h"
#include "sqtraceformat.h"

#include <util/kvl_log.h>

#include <mutex>
#include <stdio.h>
#include <string.h>

namespace sqasync
{
namespace
{

// Runs async functions as tasks over a queue of records. start_async_call wraps a generator in a
// Future and queues its first settle record; process_pending moves posted callbacks into the local
// queue, then runs callbacks and resumes tasks in order. A task that awaits a pending Future parks
// in that Future's continuations, and settle_future later queues it again or rejects it on the
// spot. Other threads may only post callbacks; all else belongs to the VM's thread.
enum RecordKind : SQInt32
{
  RK_CALLBACK = 0,
  RK_SETTLE = 1,
};
// Only SM_THROW changes how a record runs. A start takes the same path as a resume, with null as
// its value.
enum SettleMode : SQInt32
{
  SM_START = 0,
  SM_RESUME = 1,
  SM_THROW = 2,
};
// A Future leaves FS_PENDING once; settle_future ignores one that is already settled.
enum FutureState : SQInt32
{
  FS_PENDING = 0,
  FS_RESOLVED = 1,
  FS_REJECTED = 2,
};

// Fixed-size and copied by value; the handles hold reference-table
// references while the record waits.
struct QueueRecord
{
  SQInt32 kind;
  SQInt32 mode;
  // Callback records use fn and ctx; settle records use the three handles below, with the error
  // trace of a throw in extra.
  PostedFunc fn;
  void *ctx;
  SQObject future;
  SQObject value;
  SQObject extra;
};

// The plain SQObject members (value, taskgen, continuations) are not counted by themselves: each
// needs a hold when stored and a drop before it is lost. The SQObjectPtr members count their own
// references.
struct FutureRecord
{
  explicit FutureRecord(SQAllocContext c) : continuations(c), alloc_ctx(c) {}

  SQInt32 state = FS_PENDING;
  bool task = false;     // the Future of an async call: not resolvable from outside
  bool awaited = false;  // awaited, or its continuations have run
  bool reported = false; // its unhandled rejection has been reported
  SQObject value = {};
  SQObject taskgen = {}; // the generator, while the task runs
  SQObjectPtr trace;
  sqvector<SQObject> continuations; // task Futures waiting for this one
  // Kept here because the release hook may run without a VM and must still free the record.
  SQAllocContext alloc_ctx;
  SQObjectPtr source, name;
  SQInt32 line = 0;
  // Where the async function was called from, as opposed to where it is defined.
  SQObjectPtr launch_source, launch_name;
  SQInt32 launch_line = 0;
};

struct Runtime
{
  // The posted queue is filled from other threads, which must not touch the
  // VM allocator's caches: it allocates without a context.
  Runtime(HSQUIRRELVM v, SQClass *cls) :
    vm(v), future_class(cls), local(v->_sharedstate->_alloc_ctx), posted(nullptr), rejected(v->_sharedstate->_alloc_ctx)
  {}

  HSQUIRRELVM vm;
  SQObjectPtr future_class;
  sqvector<QueueRecord> local;
  // Guards posted, and closed against a concurrent post: closing and the last transfer of posted
  // records happen under one lock.
  std::mutex mutex;
  sqvector<QueueRecord> posted;
  bool closed = false;
  // Stops tasks from being started, queued or resumed, while posted callbacks still run.
  bool shutting_down = false;
  // process_pending runs; a call from inside it (a callback's, a task's)
  // is refused, since it would run the records being run again.
  bool processing = false;
  bool reentry_logged = false;
  sqvector<SQObject> rejected; // rejected Futures, each held
};

// Only its address matters: the type tag of the Future class.
const int future_type_tag = 0;

Runtime *runtime_of(SQSharedState *ss) { return static_cast<Runtime *>(ss->_async_runtime); }
Runtime *runtime_of(HSQUIRRELVM v) { return runtime_of(v->_sharedstate); }

void hold(SQSharedState *ss, const SQObject &o)
{
  if (ISREFCOUNTED(sq_type(o)))
    ss->_refs_table.AddRef(o);
}

// The slot is emptied before the release, since releasing may destroy the object and run its hook.
// A second drop of the same slot then does nothing.
void drop(SQSharedState *ss, SQObject &o)
{
  SQObject old = o;
  o = SQObject{};
  if (ISREFCOUNTED(sq_type(old)))
    ss->_refs_table.Release(old);
}

// Gives null for anything that is not a Future, so callers test the result before using it.
// Instances of classes derived from the Future class pass the tag check too.
FutureRecord *future_record(const SQObject &o)
{
  if (sq_type(o) != OT_INSTANCE || !sq_class_has_typetag(_instance(o)->_class, (SQUserPointer)&future_type_tag))
    return nullptr;
  return static_cast<FutureRecord *>(_instance(o)->_userpointer);
}

void release_record(SQSharedState *ss, QueueRecord &r)
{
  drop(ss, r.future);
  drop(ss, r.value);
  drop(ss, r.extra);
}

void report_unhandled(HSQUIRRELVM v, FutureRecord *rec);

// Runs when the Future instance goes away. Without a VM there is no reference table to give the
// handles back to, so only the record is freed.
SQInteger future_release_hook(HSQUIRRELVM v, SQUserPointer p, SQInteger)
{
  FutureRecord *rec = static_cast<FutureRecord *>(p);
  if (!rec)
    return 0;
  // Must come before the drops below, because the report reads the rejection value.
  if (v && rec->state == FS_REJECTED && !rec->awaited && !rec->reported)
  {
    report_unhandled(v, rec);
    rec->reported = true;
  }
  if (v)
  {
    SQSharedState *ss = v->_sharedstate;
    drop(ss, rec->value);
    drop(ss, rec->taskgen);
    for (SQObject &c : rec->continuations)
      drop(ss, c);
  }
  sq_vm_delete(rec->alloc_ctx, rec);
  return 0;
}

// Leaves a new Future instance on top of the stack; false (stack as it
// was) when none could be made.
bool make_future(HSQUIRRELVM v, Runtime *rt)
{
  v->Push(rt->future_class);
  if (sq_createinstance(v, -1) != SQ_OK)
  {
    v->Pop();
    return false;
  }
  FutureRecord *rec = sq_vm_new<FutureRecord>(v->_sharedstate->_alloc_ctx, v->_sharedstate->_alloc_ctx);
  sq_setinstanceup(v, -1, rec);
  // From here on the instance owns the record, and the hook frees it.
  sq_setreleasehook(v, -1, future_release_hook);
  // The stack held the class with the instance above it; taking out the class leaves the instance
  // on top.
  sq_remove(v, -2);
  return true;
}

// Takes its own references to all three values, so the caller keeps and releases its own. Once the
// runtime is closed or shutting down, the call does nothing and takes none.
void queue_settle(HSQUIRRELVM v, Runtime *rt, const SQObject &future, SettleMode mode, const SQObject &value,
  const SQObject &extra)
{
  if (!rt || rt->closed || rt->shutting_down)
    return;
  SQSharedState *ss = v->_sharedstate;
  QueueRecord r{RK_SETTLE, mode, nullptr, nullptr, future, value, extra};
  hold(ss, r.future);
  hold(ss, r.value);
  hold(ss, r.extra);
  rt->local.push_back(r);
}

// Each waiting task appends its own frames to the trace, so each needs a separate array. Anything
// but an array gives null.
SQObjectPtr copy_trace(const SQObjectPtr &trace)
{
  return sq_type(trace) == OT_ARRAY ? SQObjectPtr(_array(trace)->Clone()) : SQObjectPtr();
}

// Works on a copy, so building the trace twice does not add the task entries twice. A bare Future
// has no source and gets only the copied trace, which may be null.
SQObjectPtr build_task_trace(HSQUIRRELVM v, FutureRecord *rec)
{
  SQObjectPtr trace = copy_trace(rec->trace);
  if (sq_type(rec->source) != OT_STRING)
    return trace;
  if (sq_type(trace) != OT_ARRAY)
    trace = SQArray::Create(v->_sharedstate, 0);
  _array(trace)->Append(MakeTaskEntry(v, rec->name, rec->source, rec->line, "taskroot"));
  if (sq_type(rec->launch_source) == OT_STRING)
    _array(trace)->Append(MakeTaskEntry(v, rec->launch_name, rec->launch_source, rec->launch_line, "launched"));
  return trace;
}

void report_unhandled(HSQUIRRELVM v, FutureRecord *rec)
{
  enum
  {
    REASON_SIZE = 160,
    LINE_SIZE = 768,
    QUOTED_CHARS = 96,
  };
  SQPRINTFUNCTION print = v->_sharedstate->_error_func;
  if (!print)
    return;
  SQChar reason[REASON_SIZE];
  const SQObject &value = rec->value;
  if (sq_type(value) == OT_STRING)
  {
    // The longest quoted form is 8 characters of prefix, 96 of text, 3 dots and a closing quote:
    // 108, which fits in the 160 of reason.
    bool cut = _string(value)->_len > QUOTED_CHARS;
    snprintf(reason, sizeof(reason), "string \"%.*s%s\"", int(QUOTED_CHARS), _stringval(value), cut ? "..." : "");
  }
  else
    DescribeValue(SQObjectPtr(value), reason, sizeof(reason));
  SQChar line[LINE_SIZE];
  if (sq_type(rec->source) == OT_STRING)
    snprintf(line, sizeof(line), "[sqasync] unhandled error in async %.80s (%.160s:%d); reason: %s\n",
      sq_type(rec->name) == OT_STRING ? _stringval(rec->name) : "", _stringval(rec->source), int(rec->line), reason);
  else
    snprintf(line, sizeof(line), "[sqasync] unhandled error on a bare Future (reject or future_throw); reason: %s\n",
      reason);
  // Passed as an argument and not as the format, since the reason may contain percent signs.
  print(v, "%s", line);
  PrintErrorTrace(v, build_task_trace(v, rec), print);
}

// Reports the rejections among the first n entries of the rejected list
// that nobody awaited, and removes those entries.
void check_unhandled(HSQUIRRELVM v, Runtime *rt, SQInteger n, bool forced)
{
  SQSharedState *ss = v->_sharedstate;
  // The entries leave the list before any report, because an error handler can run script that
  // rejects more Futures and so grows the list. Their references move along to the batch.
  sqvector<SQObject> batch(ss->_alloc_ctx);
  for (SQInteger i = 0; i < n; i++)
    batch.push_back(rt->rejected[i]);
  // With 5 entries and n = 3, rest is 2: entries 3 and 4 move to 0 and 1.
  SQInteger rest = SQInteger(rt->rejected.size()) - n;
  for (SQInteger i = 0; i < rest; i++)
    rt->rejected[i] = rt->rejected[n + i];
  rt->rejected.resize(SQUnsignedInteger(rest));
  for (SQObject &f : batch)
  {
    FutureRecord *rec = future_record(f);
    if (rec && rec->state == FS_REJECTED && !rec->awaited && !rec->reported)
    {
      // A forced check, as made when the runtime is destroyed, prints directly and does not call
      // the script's error handler.
      if (forced || sq_type(v->_error_handler) == OT_NULL)
        report_unhandled(v, rec);
      else
      {
        SQObjectPtr error(rec->value);
        v->CallErrorHandler(error, build_task_trace(v, rec));
      }
      // Set before the drop below, which may free the Future: its release hook would otherwise
      // report it again.
      rec->reported = true;
    }
    drop(ss, f);
  }
}

// A task whose parked frame has no enclosing try cannot catch the error
// it would be resumed with: it is rejected at once.
bool rejects_directly(FutureRecord *wrec)
{
  if (!wrec || wrec->state != FS_PENDING || !wrec->task || sq_type(wrec->taskgen) != OT_GENERATOR)
    return false;
  SQGenerator *gen = _generator(wrec->taskgen);
  return gen->_etraps.size() == 0;
}

// Owns its references, because the continuation list's own reference to the task is dropped right
// after this entry is made.
struct DirectRejection
{
  SQObjectPtr future;
  SQObjectPtr trace;
};

} // namespace

// Fails when a runtime is already bound. The type tag set on the class is what lets future_record
// recognise its instances.
bool bind_runtime(HSQUIRRELVM v)
{
  SQSharedState *ss = v->_sharedstate;
  if (ss->_async_runtime)
    return false;
  SQClass *cls = SQClass::Create(v, nullptr);
  if (!cls)
    return false;
  cls->_typetag = (SQUserPointer)&future_type_tag;
  ss->_async_runtime = sq_vm_new<Runtime>(ss->_alloc_ctx, v, cls);
  return true;
}

void destroy_runtime(SQSharedState *ss)
{
  Runtime *rt = runtime_of(ss);
  if (!rt)
    return;
  {
    // After this block no post is accepted, and each one accepted earlier is in local. The lock
    // ends before the callbacks run, since one that tried to post would lock the same mutex again.
    std::lock_guard<std::mutex> lock(rt->mutex);
    rt->closed = true;
    for (const QueueRecord &r : rt->posted)
      rt->local.push_back(r);
    rt->posted.resize(0);
  }
  for (SQUnsignedInteger i = 0; i < rt->local.size(); i++)
  {
    // Callbacks run even now, so that each accepted post sees its ctx once. Settle records only
    // give up their references; their tasks are not resumed.
    QueueRecord r = rt->local[i];
    if (r.kind == RK_CALLBACK)
      r.fn(r.ctx);
    else
      release_record(ss, r);
  }
  rt->local.resize(0);
  check_unhandled(rt->vm, rt, SQInteger(rt->rejected.size()), true);
  rt->future_class.Null();
  ss->_async_runtime = nullptr;
  sq_vm_delete(ss->_alloc_ctx, rt);
}

SQRESULT future_create(HSQUIRRELVM v, HSQOBJECT *out)
{
  Runtime *rt = runtime_of(v);
  if (!rt || rt->closed)
  {
    v->RaiseError("sqasync::future_create: runtime not bound");
    return SQ_ERROR;
  }
  if (!make_future(v, rt))
  {
    v->RaiseError("sqasync::future_create: cannot create Future");
    return SQ_ERROR;
  }
  *out = sq_stackslot(v, -1);
  // Taken before the pop, which may remove the only other reference. This one passes to the caller
  // with the handle.
  hold(v->_sharedstate, *out);
  v->Pop();
  return SQ_OK;
}

SQRESULT future_resolve(HSQUIRRELVM v, const HSQOBJECT *future, const HSQOBJECT *value)
{
  FutureRecord *rec = future_record(*future);
  if (!rec)
  {
    v->RaiseError("sqasync::future_resolve: handle is not a Future instance");
    return SQ_ERROR;
  }
  // A task's Future takes its result from its generator alone.
  if (rec->task)
  {
    v->RaiseError("cannot resolve the future returned by an async function");
    return SQ_ERROR;
  }
  // Resolving a settled Future again succeeds and changes nothing; the first result stays.
  if (rec->state != FS_PENDING)
    return SQ_OK;
  // Refused here with the Future still pending; settle_future would reject it instead.
  if (sq_issame(*value, *future))
  {
    v->RaiseError("cannot resolve a future with itself");
    return SQ_ERROR;
  }
  settle_future(v, *future, *value, false, SQObjectPtr());
  return SQ_OK;
}

// Settles a Future and passes the outcome to the tasks waiting for it. Suppose A is rejected, task
// B awaits A and task C awaits B, neither inside a try: A, B and C are all rejected in this call,
// each with a longer trace, without recursion. If C had a try, it would get a queued SM_THROW
// record instead.
void settle_future(HSQUIRRELVM v, const SQObject &future, const SQObject &value, bool rejected,
  const SQObjectPtr &trace)
{
  SQSharedState *ss = v->_sharedstate;
  Runtime *rt = runtime_of(ss);
  // Every Future rejected directly on the way settles in this same loop.
  sqvector<DirectRejection> direct(ss->_alloc_ctx);
  // Owned copies: the drops below may release whatever the caller's references point into.
  SQObjectPtr f(future), val(value), tr(trace);
  for (SQUnsignedInteger next = 0;;)
  {
    FutureRecord *rec = future_record(f);
    if (rec && rec->state == FS_PENDING)
    {
      if (sq_issame(val, f))
      {
        rejected = true;
        val = SQObjectPtr::FromString(ss, "future settled with itself");
      }
      rec->state = rejected ? FS_REJECTED : FS_RESOLVED;
      rec->value = val;
      hold(ss, rec->value);
      if (rejected)
      {
        rec->trace = tr;
        if (rt)
        {
          // The rejected list has its own reference, which lasts until check_unhandled drops it.
          hold(ss, f);
          rt->rejected.push_back(f);
        }
      }
      drop(ss, rec->taskgen);
      sqvector<SQObject> waiting(ss->_alloc_ctx);
      // The list is emptied before its handles are dropped, so the record no longer names Futures
      // it has given up.
      waiting.copy(rec->continuations);
      rec->continuations.resize(0);
      // A waiting task counts as handling the error; if it fails in turn, its own Future is
      // reported.
      if (waiting.size())
        rec->awaited = true;
      for (SQObject &w : waiting)
      {
        if (rejected && rejects_directly(future_record(w)))
          direct.push_back(DirectRejection{SQObjectPtr(w), copy_trace(tr)});
        else
          queue_settle(v, rt, w, rejected ? SM_THROW : SM_RESUME, val, rejected ? copy_trace(tr) : SQObjectPtr());
        drop(ss, w);
      }
    }
    // The next directly rejected task, skipping any settled meanwhile.
    while (next < direct.size() && (!future_record(direct[next].future) ||
                                     future_record(direct[next].future)->state != FS_PENDING))
      next++;
    if (next >= direct.size())
      break;
    // The generator is still there: only pending tasks with a generator enter the list, and a
    // pending task keeps its own. `d` points into `direct`, which may grow on the next pass, so f
    // and tr copy from it first.
    DirectRejection &d = direct[next++];
    FutureRecord *wrec = future_record(d.future);
    SQGenerator *gen = _generator(wrec->taskgen);
    if (sq_type(d.trace) != OT_ARRAY)
      d.trace = SQArray::Create(ss, 0);
    // The frame has to be recorded before Kill ends the generator.
    AppendAwaitedFrame(v, _array(d.trace), gen->_ci, gen);
    gen->Kill();
    f = d.future;
    tr = d.trace;
    rejected = true;
  }
}

// On SQ_ERROR the callback will not run, so ctx remains the caller's to deal with. Otherwise fn
// runs later, on the thread that calls process_pending or destroys the runtime.
SQRESULT post_from_any_thread(HSQUIRRELVM v, PostedFunc fn, void *ctx)
{
  Runtime *rt = runtime_of(v);
  if (!rt)
    return SQ_ERROR;
  std::lock_guard<std::mutex> lock(rt->mutex);
  if (rt->closed)
    return SQ_ERROR;
  rt->posted.push_back(QueueRecord{RK_CALLBACK, SM_RESUME, fn, ctx, {}, {}, {}});
  return SQ_OK;
}

namespace
{

// Continues the task's generator with the value (or throws it in); the
// generator's result or yielded value goes to `result`.
bool resume_task(HSQUIRRELVM v, SQGenerator *gen, const SQObject &value, bool throwing, SQObjectPtr &result)
{
  // A value to throw travels as the last error. Otherwise it is written into the generator's saved
  // stack, where the awaiting code finds it; a target of 255 or one past that stack stores
  // nothing.
  if (throwing)
    v->_last_error = value;
  else if (gen->_resume_target != 255 && SQUnsignedInteger(gen->_resume_target) < gen->_stack.size())
    gen->_stack[SQUnsignedInteger(gen->_resume_target)] = value;
  // The task may grow the stack as deep as it likes: the generator and
  // the result are held outside it, not by references into it.
  SQObjectPtr genobj(gen);
  v->Push(genobj);
  v->Push(SQObjectPtr());
  bool ok = v->Execute(genobj, 0, v->_top - 2, result, SQFalse,
    throwing ? SQVM::ET_RESUME_GENERATOR_THROW : SQVM::ET_RESUME_GENERATOR);
  v->Pop(2);
  return ok;
}

void run_settle_record(HSQUIRRELVM v, Runtime *rt, QueueRecord &r)
{
  SQSharedState *ss = v->_sharedstate;
  FutureRecord *rec = future_record(r.future);
  // A stale record, such as one for a task already settled, is released without running anything.
  if (rt->closed || rt->shutting_down || !rec || rec->state != FS_PENDING || sq_type(rec->taskgen) != OT_GENERATOR)
  {
    release_record(ss, r);
    return;
  }
  // Settling the task drops the record's reference, yet the generator's state is read after the
  // run.
  SQObjectPtr keepgen(rec->taskgen);
  SQGenerator *gen = _generator(keepgen);
  bool throwing = r.mode == SM_THROW;
  if (throwing && sq_type(r.extra) != OT_NULL)
    v->_last_error_trace = r.extra;
  SQObjectPtr result;
  if (resume_task(v, gen, r.value, throwing, result))
  {
    v->_last_error_trace.Null();
    if (gen->_state == eDead)
      settle_future(v, r.future, result, false, SQObjectPtr());
    else if (FutureRecord *awaited = future_record(result))
    {
      // Marked even when already settled, so a rejection taken over by this task is not reported
      // as unhandled.
      awaited->awaited = true;
      if (awaited->state == FS_PENDING)
      {
        // The record's reference to the task's Future moves to the list.
        awaited->continuations.push_back(r.future);
        r.future = SQObject{};
      }
      else if (awaited->state == FS_RESOLVED)
        queue_settle(v, rt, r.future, SM_RESUME, awaited->value, SQObject{});
      else
        queue_settle(v, rt, r.future, SM_THROW, awaited->value, copy_trace(awaited->trace));
    }
    else
      queue_settle(v, rt, r.future, SM_RESUME, result, SQObject{});
  }
  else
  {
    // The error and its trace are taken out of the VM, so they cannot leak into the next record's
    // run.
    SQObjectPtr error = v->_last_error;
    v->_last_error.Null();
    SQObjectPtr trace;
    if (sq_type(v->_last_error_trace) != OT_NULL)
    {
      trace = v->_last_error_trace;
      v->_last_error_trace.Null();
    }
    settle_future(v, r.future, error, true, trace);
  }
  // When the Future moved to a continuation list, its handle here is null and the release skips
  // it.
  release_record(ss, r);
}

} // namespace

SQInteger process_pending(HSQUIRRELVM v, SQInteger maxcount)
{
  Runtime *rt = runtime_of(v);
  if (!rt || rt->closed)
    return 0;
  if (rt->processing)
  {
    if (!rt->reentry_logged)
      logerr("sqasync::process_pending called from inside process_pending: refused");
    rt->reentry_logged = true;
    return 0;
  }
  rt->processing = true;
  // Only Futures rejected before this call are checked at its end; those rejected during it have
  // until the next call to be awaited.
  SQInteger rejected_before = SQInteger(rt->rejected.size());
  {
    std::lock_guard<std::mutex> lock(rt->mutex);
    for (const QueueRecord &r : rt->posted)
      rt->local.push_back(r);
    rt->posted.resize(0);
  }
  SQInteger run = 0;
  // The size is read again each time, so records queued by the ones running also run in this call,
  // up to maxcount.
  while (run < maxcount && SQUnsignedInteger(run) < rt->local.size())
  {
    // Running a record may queue more, which moves the queue.
    QueueRecord r = rt->local[SQUnsignedInteger(run)];
    run++;
    if (r.kind == RK_CALLBACK)
      r.fn(r.ctx);
    else
      run_settle_record(v, rt, r);
  }
  // With 5 records and maxcount 3, the last 2 move to the front and wait for the next call.
  SQInteger rest = SQInteger(rt->local.size()) - run;
  for (SQInteger i = 0; i < rest; i++)
    rt->local[SQUnsignedInteger(i)] = rt->local[SQUnsignedInteger(run + i)];
  rt->local.resize(SQUnsignedInteger(rest));
  check_unhandled(v, rt, rejected_before, false);
  // Cleared only after the check above, so an error handler that calls process_pending is refused
  // too.
  rt->processing = false;
  return run;
}

void begin_shutdown(HSQUIRRELVM v)
{
  if (Runtime *rt = runtime_of(v))
    rt->shutting_down = true;
}

SQRESULT start_async_call(HSQUIRRELVM v, SQGenerator *gen, SQObjectPtr &dest)
{
  Runtime *rt = runtime_of(v);
  if (!rt)
  {
    v->RaiseError("async function called but sqasync runtime is not bound");
    return SQ_ERROR;
  }
  // make_future comes last, so a refusal leaves nothing on the stack.
  if (rt->closed || rt->shutting_down || !make_future(v, rt))
  {
    v->RaiseError("sqasync: cannot create task-future (runtime missing or shutting down)");
    return SQ_ERROR;
  }
  SQSharedState *ss = v->_sharedstate;
  SQObjectPtr &f = sq_stackslot(v, -1);
  FutureRecord *rec = future_record(f);
  rec->task = true;
  rec->taskgen = SQObjectPtr(gen);
  hold(ss, rec->taskgen);
  if (sq_type(gen->_closure) == OT_CLOSURE)
  {
    SQFunctionProto *proto = _closure(gen->_closure)->_function;
    rec->source = proto->_sourcename;
    rec->name = proto->GetDisplayName();
    rec->line = SQInt32(proto->_lineinfos ? proto->_lineinfos->BaseLine() : 0);
  }
  SQVM::CallFrame *caller = v->_current_frame;
  if (caller && sq_type(caller->_closure) == OT_CLOSURE)
  {
    SQFunctionProto *proto = _closure(caller->_closure)->_function;
    rec->launch_source = proto->_sourcename;
    rec->launch_name = proto->GetDisplayName();
    // The instruction pointer has moved past the call.
    rec->launch_line = SQInt32(caller->_ip ? proto->GetLine(caller->_ip - 1) : 0);
  }
  // The body does not start here: its first step runs when process_pending reaches this record.
  queue_settle(v, rt, f, SM_START, SQObject{}, SQObject{});
  // Copied before the pop, as `f` refers to the stack slot being removed.
  dest = f;
  v->Pop();
  return SQ_OK;
}

} // namespace sqasync
