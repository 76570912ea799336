// The array sorts: stable, and safe against comparisons that fail or change
// the array. The elements are sorted in a copy that is written back only
// when every comparison succeeded, so a failed sort leaves the array as it was.
#include "sqbaselib_callback.h"

#include "sqarray.h"
#include "sqvalueops.h"

namespace
{
const SQInteger SORT_RUN = 32;

// Three-way comparison of two elements; false with the VM's error set.
class SortOrder
{
public:
  // With `keys` the values compared are indices into it, ordered by their keys.
  SortOrder(HSQUIRRELVM v, SQArray *watched, const SQObjectPtr &compare, bool reversed, SQArray *keys = nullptr) :
    _v(v), _watched(watched), _size(watched->Size()), _data(watched->_values._vals), _compare(compare),
    _reversed(reversed), _keys(keys)
  {}

  bool cmp(const SQObjectPtr &x, const SQObjectPtr &y, SQInteger &res)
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

  bool callCompare(const SQObjectPtr &a, const SQObjectPtr &b, SQInteger &res)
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

// Binary insertion sort of [lo, hi): each element goes after the last one
// that does not compare greater, which keeps equal elements in order.
bool insertion_sort(SortOrder &order, sqvector<SQObjectPtr> &w, SQInteger lo, SQInteger hi)
{
  for (SQInteger i = lo + 1; i < hi; i++)
  {
    SQObjectPtr x = w[i];
    SQInteger l = lo, r = i;
    while (l < r)
    {
      SQInteger m = l + (r - l) / 2;
      SQInteger c;
      if (!order.cmp(x, w[m], c))
        return false;
      if (c < 0)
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

// Merges [lo, mid) and [mid, hi) of src into dst; a right element goes
// first only when it compares below the left one.
bool merge(SortOrder &order, const sqvector<SQObjectPtr> &src, sqvector<SQObjectPtr> &dst, SQInteger lo, SQInteger mid,
  SQInteger hi)
{
  SQInteger i = lo, j = mid, k = lo;
  while (i < mid && j < hi)
  {
    SQInteger c;
    if (!order.cmp(src[j], src[i], c))
      return false;
    dst[k++] = c < 0 ? src[j++] : src[i++];
  }
  while (i < mid)
    dst[k++] = src[i++];
  while (j < hi)
    dst[k++] = src[j++];
  return true;
}

// Sorts the values of w; false with the VM's error when a comparison failed.
bool stable_sort(HSQUIRRELVM v, SortOrder &order, sqvector<SQObjectPtr> &w)
{
  SQInteger n = SQInteger(w.size());
  for (SQInteger lo = 0; lo < n; lo += SORT_RUN)
    if (!insertion_sort(order, w, lo, lo + SORT_RUN < n ? lo + SORT_RUN : n))
      return false;
  if (n <= SORT_RUN)
    return true;
  sqvector<SQObjectPtr> buf(_ss(v)->_alloc_ctx);
  buf.resize(SQUnsignedInteger(n));
  sqvector<SQObjectPtr> *src = &w, *dst = &buf;
  for (SQInteger width = SORT_RUN; width < n; width *= 2)
  {
    for (SQInteger lo = 0; lo < n; lo += 2 * width)
    {
      SQInteger mid = lo + width < n ? lo + width : n;
      SQInteger hi = lo + 2 * width < n ? lo + 2 * width : n;
      if (!merge(order, *src, *dst, lo, mid, hi))
        return false;
    }
    sqvector<SQObjectPtr> *t = src;
    src = dst;
    dst = t;
  }
  if (src != &w)
    for (SQInteger i = 0; i < n; i++)
      w[i] = (*src)[i];
  return true;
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
  sqvector<SQObjectPtr> w(_ss(v)->_alloc_ctx);
  w.copy(a->_values);
  SortOrder order(v, a, compare, reversed);
  if (!stable_sort(v, order, w))
    return SQ_ERROR;
  a->_values.copy(w);
  return sqbl_push(v, self);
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
  SqblCallback cb(v, sqbl_arg(v, 2), 4);
  if (!cb.reserve())
    return SQ_ERROR;
  SQArray *keys = SQArray::Create(_ss(v), n);
  SQObjectPtr keyhold(keys);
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
  sqvector<SQObjectPtr> res(_ss(v)->_alloc_ctx);
  res.resize(SQUnsignedInteger(n));
  for (SQInteger i = 0; i < n; i++)
    res[i] = a->_values[_integer(idx[i])];
  a->_values.copy(res);
  return sqbl_push(v, self);
}
} // namespace

SQInteger sqbl_array_sort(HSQUIRRELVM v) { return sort_impl(v, false); }
SQInteger sqbl_array_sort_reversed(HSQUIRRELVM v) { return sort_impl(v, true); }
SQInteger sqbl_array_sortby(HSQUIRRELVM v) { return sortby_impl(v, false); }
SQInteger sqbl_array_sortby_reversed(HSQUIRRELVM v) { return sortby_impl(v, true); }
