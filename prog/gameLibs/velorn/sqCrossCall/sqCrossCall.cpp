// The copy walks the source value depth first. Every level works with
// absolute stack indices, because with one VM as both source and destination
// each push of a copy moves the top that negative indices count from. The
// containers on the way down are kept on a path, so that one that holds
// itself is refused by name instead of by the depth limit alone; a container
// reached twice on different paths is simply copied twice.
#include "sqCrossCall.h"

#include <util/kvl_fatal.h>
#include <util/kvl_string.h>

#include <string.h>

#include <sqstdio.h>

namespace
{
// Values each level keeps on a stack: the new container, a key and a value
// on the destination; the iterator, a key and a value on the source. With
// one VM both land on the same stack.
constexpr SQInteger slots_per_level = 6;

struct CrossPush
{
  HSQUIRRELVM from;
  HSQUIRRELVM to;
  String *err;
  const void *path[sq_cross_push_max_depth];

  template <class... A>
  void fail(const char *fmt, const A &...a)
  {
    if (err)
      err->printf(0, fmt, a...);
    else
      KVL_ASSERTF(false, fmt, a...);
  }

  bool copy(SQInteger idx, int depth);
  bool enterContainer(SQInteger idx, int depth);
  bool copyPairs(SQInteger idx, int depth);
  bool copyArray(SQInteger idx, int depth);
  bool copyBlob(SQInteger idx);
};

SQInteger absolute_index(HSQUIRRELVM v, SQInteger idx) { return idx < 0 ? sq_gettop(v) + idx + 1 : idx; }

// Refuses a container nested too deep or already on the path (pushing null
// in its place), else puts it on the path at `depth`.
bool CrossPush::enterContainer(SQInteger idx, int depth)
{
  if (depth >= sq_cross_push_max_depth)
  {
    fail("Nesting deeper than %d containers (depth: %d)", sq_cross_push_max_depth, depth);
    sq_pushnull(to);
    return false;
  }
  HSQOBJECT o;
  sq_getstackobj(from, idx, &o);
  const void *self = o._unVal.pRefCounted;
  for (int i = 0; i < depth; i++)
    if (path[i] == self)
    {
      fail("Obj #%d contains itself (depth: %d)", idx, depth);
      sq_pushnull(to);
      return false;
    }
  path[depth] = self;
  return true;
}

bool CrossPush::copyPairs(SQInteger idx, int depth)
{
  sq_newtable(to);
  const SQInteger dst = sq_gettop(to);
  sq_pushnull(from);
  const SQInteger iterator = sq_gettop(from);
  bool ok = true;
  while (sq_next(from, idx) >= 0)
  {
    KVL_ASSERTF(sq_gettop(from) == iterator + 2, "sq_gettop(vm_from) == iteratorIdx + 2");
    const SQInteger pairBase = sq_gettop(to);
    const bool keyOk = copy(iterator + 1, depth + 1);
    const bool valueOk = copy(iterator + 2, depth + 1);
    if (keyOk && valueOk)
    {
      KVL_ASSERTF(sq_gettype(to, dst) == OT_TABLE, "sq_gettype(vm_to, dstTableIdx) == OT_TABLE: %X",
        unsigned(sq_gettype(to, dst)));
      if (sq_rawset(to, dst) < 0)
        KVL_ASSERTF(false, "!\"set() failed\"");
    }
    else
      ok = false;
    sq_settop(to, pairBase);
    sq_settop(from, iterator);
  }
  sq_settop(from, iterator - 1);
  return ok;
}

bool CrossPush::copyArray(SQInteger idx, int depth)
{
  const SQInteger size = sq_getsize(from, idx);
  sq_newarray(to, size);
  const SQInteger dst = sq_gettop(to);
  bool ok = true;
  for (SQInteger i = 0; i < size; i++)
  {
    sq_pushinteger(from, i);
    if (sq_get(from, idx) < 0)
      sq_pushnull(from);
    const SQInteger element = sq_gettop(from);
    const SQInteger elementBase = sq_gettop(to);
    sq_pushinteger(to, i);
    if (copy(element, depth + 1))
      sq_rawset(to, dst);
    else
      ok = false; // the new array already holds null there
    sq_settop(to, elementBase);
    sq_settop(from, element - 1);
  }
  return ok;
}

bool CrossPush::copyBlob(SQInteger idx)
{
  const SQInteger size = sqstd_getblobsize(from, idx);
  const SQInteger top = sq_gettop(to);
  // The new blob on top tells success: an empty one has no buffer.
  void *dst = sqstd_createblob(to, size);
  if (sq_gettop(to) != top + 1)
  {
    fail("Can't create a blob of %d bytes for obj #%d", size, idx);
    sq_pushnull(to);
    return false;
  }
  SQUserPointer src = nullptr;
  // Fetched after the creation: its class call may run the collector.
  sqstd_getblob(from, idx, &src);
  if (size > 0)
    memcpy(dst, src, size_t(size));
  return true;
}

bool CrossPush::copy(SQInteger idx, int depth)
{
  idx = absolute_index(from, idx);
  const SQInteger fromTop = sq_gettop(from), toTop = sq_gettop(to);
  const SQObjectType type = sq_gettype(from, idx);
  bool ok = true;
  switch (type)
  {
    case OT_NULL: sq_pushnull(to); break;
    case OT_BOOL:
    {
      SQBool b = SQFalse;
      sq_getbool(from, idx, &b);
      sq_pushbool(to, b);
      break;
    }
    case OT_INTEGER:
    {
      SQInteger i = 0;
      sq_getinteger(from, idx, &i);
      sq_pushinteger(to, i);
      break;
    }
    case OT_FLOAT:
    {
      SQFloat f = 0;
      sq_getfloat(from, idx, &f);
      sq_pushfloat(to, f);
      break;
    }
    case OT_STRING:
    {
      const SQChar *s = nullptr;
      sq_getstring(from, idx, &s);
      sq_pushstring(to, s, -1);
      break;
    }
    case OT_INSTANCE:
    {
      SQUserPointer blob = nullptr;
      if (sqstd_getblob(from, idx, &blob) >= 0)
      {
        ok = copyBlob(idx);
        break;
      }
    }
      [[fallthrough]];
    case OT_TABLE:
    case OT_CLASS: ok = enterContainer(idx, depth) && copyPairs(idx, depth); break;
    case OT_ARRAY: ok = enterContainer(idx, depth) && copyArray(idx, depth); break;
    default:
      fail("Unexpected obj #%d type %X (depth: %d)", idx, unsigned(type), depth);
      sq_pushnull(to);
      ok = false;
      break;
  }
  if (from != to)
    KVL_ASSERTF(sq_gettop(from) == fromTop, "'From' stack size %d -> %d, idx = %d@%d", fromTop, sq_gettop(from), idx,
      depth);
  KVL_ASSERTF(sq_gettop(to) == toTop + 1, "'To' stack size %d -> %d, idx = %d@%d", toTop, sq_gettop(to), idx, depth);
  return ok;
}
} // namespace

bool sq_cross_push(HSQUIRRELVM vm_from, SQInteger idx, HSQUIRRELVM vm_to, String *err_msg)
{
  if (err_msg)
    err_msg->clear();
  CrossPush cp{vm_from, vm_to, err_msg, {}};
  if (!sq_canaccessfromthisthread(vm_from))
  {
    cp.fail("Can't access source VM from this thread");
    return false;
  }
  if (!sq_canaccessfromthisthread(vm_to))
  {
    cp.fail("Can't access destination VM from this thread");
    return false;
  }
  // Room for the deepest copy up front, so that no level runs out of stack
  // halfway and every push below lands in reserved slots.
  const SQInteger room = (sq_cross_push_max_depth + 1) * slots_per_level;
  if (sq_reservestack(vm_from, room) < 0 || sq_reservestack(vm_to, room) < 0)
  {
    cp.fail("Can't reserve %d stack slots for the copy", room);
    return false;
  }
  return cp.copy(idx, 0);
}
