// The on-demand cycle collector: mark from the roots into a new chain;
// what stays in _gc_chain is unreachable. Reference counting frees
// everything else the moment it dies, so only cycles ever get here.
#include "sqarray.h"
#include "sqstate.h"
#include "sqvm.h"

// A VM in the middle of a call is held by its native caller's stack, where
// no mark reaches, so it is a root of its own. A suspended VM is not: once
// nothing refers to it, nothing can wake it.
static void collect_running_vms(SQSharedState *ss, sqvector<SQVM *> &out)
{
  for (SQCollectable *c = ss->_gc_chain; c; c = c->_next)
    if (c->GetType() == OT_THREAD)
    {
      SQVM *v = static_cast<SQVM *>(c);
      if (v->_frame_count > 0 && !v->_suspended)
        out.push_back(v);
    }
}

void SQSharedState::RunMark(SQVM *vm, SQCollectable **chain)
{
  sqvector<SQVM *> running(_alloc_ctx);
  collect_running_vms(this, running);
  MarkObject(_root_vm, chain);
  if (vm)
    vm->Mark(chain);
  for (SQVM *v : running)
    v->Mark(chain);
  _refs_table.Mark(chain);
  MarkObject(_registry, chain);
  MarkObject(_consts, chain);
  MarkObject(_metamethods_map, chain);
  MarkObject(_docstring_ids, chain);
  for (SQObjectPtr &c : _type_classes)
    MarkObject(c, chain);
  // What the marks left for later, and what marking it leaves in turn.
  while (!_mark_queue.empty())
  {
    SQCollectable *c = _mark_queue.top();
    _mark_queue.pop_back();
    MarkCollectable(c, chain);
  }
}

static void unmark_chain(SQCollectable *c)
{
  for (; c; c = c->_next)
    c->UnMark();
}

void SQSharedState::FinalizeChain()
{
  // Each object is held while it is finalized, and its successor before it
  // is let go, so that releases inside the walk never free the next step.
  SQCollectable *t = _gc_chain;
  if (t)
    t->_uiRef++;
  while (t)
  {
    t->Finalize();
    SQCollectable *nx = t->_next;
    if (nx)
      nx->_uiRef++;
    if (--t->_uiRef == 0)
      t->Release();
    t = nx;
  }
}

SQInteger SQSharedState::CollectGarbage(SQVM *vm)
{
  SQCollectable *tchain = nullptr;
  RunMark(vm, &tchain);
  // Counted before the sweep: finalizing one object may free the next
  // before the walk reaches it.
  SQInteger n = 0;
  for (SQCollectable *c = _gc_chain; c; c = c->_next)
    n++;
  FinalizeChain();
  unmark_chain(tchain);
  _gc_chain = tchain;
  return n;
}

SQInteger SQSharedState::ResurrectUnreachable(SQVM *vm)
{
  SQCollectable *tchain = nullptr;
  RunMark(vm, &tchain);
  SQCollectable *resurrected = _gc_chain;
  _gc_chain = tchain;
  SQInteger n = 0;
  SQObjectPtr result;
  if (resurrected)
  {
    SQArray *arr = SQArray::Create(this, 0);
    result = arr;
    SQCollectable *last = nullptr;
    for (SQCollectable *c = resurrected; c; c = c->_next)
    {
      SQObjectType type = c->GetType();
      if (type != OT_FUNCPROTO && type != OT_OUTER)
      {
        SQObject o;
        o._type = type;
        o._flags = 0;
        o._unVal.raw = 0;
        o._unVal.pRefCounted = c;
        arr->Append(o);
      }
      n++;
      last = c;
    }
    last->_next = _gc_chain;
    if (_gc_chain)
      _gc_chain->_prev = last;
    _gc_chain = resurrected;
  }
  unmark_chain(_gc_chain);
  vm->Push(result);
  return n;
}
