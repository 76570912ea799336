// The array sorts: stable, and safe against comparisons that fail or change
// the array. The elements are sorted in a copy that is written back only
// when every comparison succeeded, so a failed sort leaves the array as it was.
#include "sqbaselib_callback.h"

#include "sqarray.h"
#include "sqvalueops.h"

namespace
{
const SQInteger SORT_RUN = 32;
// The sort's own arrays (work or keys, a copy, the scratch buffer) and a
// comparison call's three values.
const SQInteger SORT_STACK_ROOM = 6;

// Three-way comparison of two elements; false with the VM's error set.
class SortOrder
{
public:
  // With `keys` the values compared are indices into it, ordered by their keys.
  SortOrder(HSQUIRRELVM v, SQArray *watched, const SQObjectPtr &compare, bool reversed, SQArray *keys = nullptr) :
    _v(v), _watched(watched), _size(watched->Size()), _data(watched->_values._vals), _compare(compare),
    _reversed(reversed), _keys(keys)
  {}

  // Inlined into every comparison site: it is the sort's inner loop.
  __attribute__((always_inline)) bool cmp(const SQObjectPtr &x, const SQObjectPtr &y, SQInteger &res)
  {
    const SQObjectPtr &a = key(_reversed ? y : x);
    const SQObjectPtr &b = key(_reversed ? x : y);
    if (sq_type(_compare) == OT_NULL)
    {
      if (!_v->ObjCmp(a, b, res))
        return false;
    }
    else if (!callCompare(a, b, res))
      return false;
    if (_watched->Size() != _size || _watched->_values._vals != _data)
      return _v->RaiseError("array resized during sort operation");
    return true;
  }

private:
  HSQUIRRELVM _v;
  SQArray *_watched;
  SQInteger _size;
  const SQObjectPtr *_data;
  SQObjectPtr _compare;
  bool _reversed;
  SQArray *_keys;

  const SQObjectPtr &key(const SQObjectPtr &o) const { return _keys ? _keys->_values[_integer(o)] : o; }

  __attribute__((always_inline)) bool callCompare(const SQObjectPtr &a, const SQObjectPtr &b, SQInteger &res)
  {
    SQObjectPtr fn = _compare, out;
    _v->Push(SQObjectPtr());
    _v->Push(a);
    _v->Push(b);
    _v->_last_error.Null();
    bool ok = _v->Call(fn, 3, _v->_top - 3, out, SQTrue);
    _v->Pop(3);
    if (!ok)
    {
      if (sq_type(_v->_last_error) != OT_STRING)
        _v->RaiseError("compare func failed");
      return false;
    }
    if (sq_type(out) == OT_INTEGER)
      res = _integer(out);
    else if (sq_type(out) == OT_FLOAT)
      res = sq_aux_floattointeger(_float(out));
    else
      return _v->RaiseError("numeric value expected as return value of the compare function");
    return true;
  }
};

// Sorts the run [lo, hi): its leading ordered stretch is taken as it is (a
// strictly descending one reversed, which keeps it stable), then each further
// element goes after the last one that does not compare greater than it.
bool sort_run(SortOrder &order, sqvector<SQObjectPtr> &w, SQInteger lo, SQInteger hi)
{
  if (hi - lo < 2)
    return true;
  SQInteger c, k = lo + 1;
  if (!order.cmp(w[k], w[k - 1], c))
    return false;
  bool descending = c < 0;
  for (k++; k < hi; k++)
  {
    if (!order.cmp(w[k], w[k - 1], c))
      return false;
    if ((c < 0) != descending)
      break;
  }
  if (descending)
    for (SQInteger a = lo, b = k - 1; a < b; a++, b--)
    {
      SQObjectPtr t = w[a];
      w[a] = w[b];
      w[b] = t;
    }
  for (SQInteger i = k; i < hi; i++)
  {
    SQObjectPtr x = w[i];
    SQInteger l = lo, r = i;
    while (l < r)
    {
      SQInteger m = l + (r - l) / 2;
      if (!order.cmp(w[m], x, c))
        return false;
      if (c > 0)
        r = m;
      else
        l = m + 1;
    }
    for (SQInteger j = i; j > l; j--)
      w[j] = w[j - 1];
    w[l] = x;
  }
  return true;
}

// Merges the neighbouring sorted runs [lo, mid) and [mid, hi) in place. Runs
// already in order stay; runs in reverse order exchange places as blocks;
// otherwise the right run goes to the scratch buffer and the two are merged
// from the back, a left element first only when the right one compares below
// it, so equal elements keep their order.
bool merge_runs(SortOrder &order, sqvector<SQObjectPtr> &w, sqvector<SQObjectPtr> &sb, SQInteger lo, SQInteger mid,
  SQInteger hi)
{
  SQInteger c, rn = hi - mid;
  KVL_ASSERTF(rn <= mid - lo && rn <= SQInteger(sb.size()), "R <= L && R <= sb.size");
  if (!order.cmp(w[mid], w[mid - 1], c))
    return false;
  if (c >= 0)
    return true;
  if (!order.cmp(w[hi - 1], w[lo], c))
    return false;
  for (SQInteger t = 0; t < rn; t++)
    sb[t] = w[mid + t];
  if (c < 0)
  {
    for (SQInteger t = mid - 1; t >= lo; t--)
      w[t + rn] = w[t];
    for (SQInteger t = 0; t < rn; t++)
      w[lo + t] = sb[t];
    return true;
  }
  SQInteger i = mid - 1, j = rn - 1, k = hi - 1;
  while (i >= lo && j >= 0)
  {
    if (!order.cmp(sb[j], w[i], c))
      return false;
    w[k--] = c < 0 ? w[i--] : sb[j--];
  }
  for (; j >= 0; j--)
    w[k--] = sb[j];
  return true;
}

// Sorts the values of w (held by a VM array on the stack, so that the
// collector sees them while comparisons run scripts): runs of SORT_RUN,
// then bottom-up merges of neighbouring runs. False with the VM's error when
// a comparison failed.
bool stable_sort(HSQUIRRELVM v, SortOrder &order, sqvector<SQObjectPtr> &w)
{
  SQInteger n = SQInteger(w.size());
  for (SQInteger lo = 0; lo < n; lo += SORT_RUN)
    if (!sort_run(order, w, lo, lo + SORT_RUN < n ? lo + SORT_RUN : n))
      return false;
  if (n <= SORT_RUN)
    return true;
  SQArray *scratch = SQArray::Create(_ss(v), n / 2);
  v->Push(SQObjectPtr(scratch));
  bool ok = true;
  for (SQInteger width = SORT_RUN; ok && width < n; width *= 2)
    for (SQInteger lo = 0; ok && lo + width < n; lo += 2 * width)
      ok = merge_runs(order, w, scratch->_values, lo, lo + width, lo + 2 * width < n ? lo + 2 * width : n);
  v->Pop();
  return ok;
}

// A VM array on the stack holding a copy of `from`'s values.
SQArray *push_copy(HSQUIRRELVM v, const sqvector<SQObjectPtr> &from)
{
  SQArray *c = SQArray::Create(_ss(v), 0);
  c->_values.copy(from);
  v->Push(SQObjectPtr(c));
  return c;
}

SQInteger sort_impl(HSQUIRRELVM v, bool reversed)
{
  if (!sqbl_check_mutable(v))
    return sqbl_immutable_error(v);
  SQObjectPtr self = sqbl_arg(v, 1);
  SQArray *a = _array(self);
  if (a->Size() <= 1)
    return sqbl_push(v, self);
  SQObjectPtr compare = sqbl_nargs(v) == 2 ? sqbl_arg(v, 2) : SQObjectPtr();
  if (sq_type(compare) != OT_NULL && sqbl_nargs(v) != 2)
    compare.Null();
  if (sq_reservestack(v, SORT_STACK_ROOM) < 0)
    return SQ_ERROR;
  SQArray *work = push_copy(v, a->_values);
  SortOrder order(v, a, compare, reversed);
  bool ok = stable_sort(v, order, work->_values);
  if (ok)
    a->_values.copy(work->_values);
  v->Pop();
  return ok ? sqbl_push(v, self) : SQ_ERROR;
}

// Sorts by keys computed once per element; the keys' order decides.
SQInteger sortby_impl(HSQUIRRELVM v, bool reversed)
{
  if (!sqbl_check_mutable(v))
    return sqbl_immutable_error(v);
  SQObjectPtr self = sqbl_arg(v, 1);
  SQArray *a = _array(self);
  SQInteger n = a->Size();
  if (n <= 1)
    return sqbl_push(v, self);
  if (sq_reservestack(v, SORT_STACK_ROOM) < 0)
    return SQ_ERROR;
  SQArray *keys = SQArray::Create(_ss(v), n);
  v->Push(SQObjectPtr(keys));
  SqblCallback cb(v, sqbl_arg(v, 2), 4);
  if (!cb.reserve())
    return SQ_ERROR;
  for (SQInteger i = 0; i < n; i++)
  {
    SQObjectPtr key;
    if (!cb.call(key, sq_realval(a->_values[i]), i, self))
      return SQ_ERROR;
    if (a->Size() != n)
      return sq_throwerror(v, "array resized during sort operation");
    keys->_values[i] = key;
  }
  cb.finish();
  // Indices into the keys, compared through them.
  sqvector<SQObjectPtr> idx(_ss(v)->_alloc_ctx);
  idx.resize(SQUnsignedInteger(n));
  for (SQInteger i = 0; i < n; i++)
    idx[i] = SQObjectPtr(i);
  SortOrder order(v, a, SQObjectPtr(), reversed, keys);
  if (!stable_sort(v, order, idx))
    return SQ_ERROR;
  if (a->Size() != n)
    return sq_throwerror(v, "array resized during sort operation");
  SQArray *res = push_copy(v, a->_values);
  for (SQInteger i = 0; i < n; i++)
    a->_values[i] = res->_values[_integer(idx[i])];
  v->Pop(2);
  return sqbl_push(v, self);
}
} // namespace

SQInteger sqbl_array_sort(HSQUIRRELVM v) { return sort_impl(v, false); }
SQInteger sqbl_array_sort_reversed(HSQUIRRELVM v) { return sort_impl(v, true); }
SQInteger sqbl_array_sortby(HSQUIRRELVM v) { return sortby_impl(v, false); }
SQInteger sqbl_array_sortby_reversed(HSQUIRRELVM v) { return sortby_impl(v, true); }
