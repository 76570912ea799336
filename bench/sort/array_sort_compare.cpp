// array_sort_compare [COUNT]: sorts COUNT pseudo-random integers (1,000,000
// by default) three ways on the same data: the script array's `sort` with a
// script comparator, std::stable_sort with a C++ comparator, and the script
// `sort` without a comparator (the VM's own ordering). Prints the best of
// three times of each and the ratio of the script-comparator sort to
// std::stable_sort.
#include "../benchRow.h"
#include <velorn.h>

#include <algorithm>
#include <chrono>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vector>

// Used for the C++ sort and the script sorts alike, and printed with the results.
static const int RUNS = 3;

static double seconds_since(std::chrono::steady_clock::time_point t)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// A xorshift generator with a fixed start, so a given count always yields the same data. The state
// must not start at zero, because shifts and xors would keep it there. The remainder keeps values
// between 0 and 1,000,000,006, which fits even a 32-bit integer.
static std::vector<SQInteger> make_data(SQInteger count)
{
  std::vector<SQInteger> data((size_t)count);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (SQInteger &d : data)
  {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    d = SQInteger(x % 1000000007ull);
  }
  return data;
}

// Runs a source text that returns a function and hands that function back in fn. On success the
// caller owns a reference and must give it back with sq_release before the VM is closed.
static bool compile_function(HSQUIRRELVM v, const char *src, HSQOBJECT &fn)
{
  sq_newtable(v);
  HSQOBJECT bindings;
  sq_getstackobj(v, -1, &bindings);
  if (sq_compilebuffer(v, src, SQInteger(strlen(src)), "sort.nut", SQFalse, &bindings) < 0)
    return false;
  sq_pushroottable(v);
  if (sq_call(v, 1, SQTrue, SQFalse) < 0)
    return false;
  sq_getstackobj(v, -1, &fn);
  // The reference must be taken before the pop, since the stack may hold the only other one.
  sq_addref(v, &fn);
  // Three values are left: the bindings table, the compiled closure, which sq_call does not
  // remove, and the returned function.
  sq_pop(v, 3);
  return true;
}

static bool is_sorted_array(HSQUIRRELVM v, SQInteger idx, const std::vector<SQInteger> &expected)
{
  for (size_t i = 0; i < expected.size(); i++)
  {
    sq_pushinteger(v, SQInteger(i));
    SQInteger value = 0;
    // The key just pushed moves a negative index one place down: an array at -1 is now at -2. An
    // index counted from the bottom stays as it is. sq_get replaces the key with the value, so the
    // single pop below restores the stack.
    if (sq_get(v, idx < 0 ? idx - 1 : idx) < 0 || sq_getinteger(v, -1, &value) < 0)
      return false;
    sq_pop(v, 1);
    if (value != expected[i])
      return false;
  }
  return true;
}

// Best time of RUNS calls of `fn(array of data)`, checked against `sorted`;
// a negative time when the call fails or leaves the array unsorted.
static double time_script_sort(HSQUIRRELVM v, HSQOBJECT fn, const std::vector<SQInteger> &data,
  const std::vector<SQInteger> &sorted)
{
  double best = 1e9;
  for (int r = 0; r < RUNS; r++)
  {
    SQInteger top = sq_gettop(v);
    // The script sorts in place, so each run needs a new array in the original order; otherwise
    // the second run would sort sorted data. Filling it happens before the clock starts.
    sq_newarray(v, 0);
    for (SQInteger d : data)
    {
      sq_pushinteger(v, d);
      sq_arrayappend(v, -2);
    }
    // The call expects the function, then its "this", then the arguments. With the array, the
    // function and the root table on the stack, -3 is the array. The 2 passed to sq_call counts
    // "this" as well.
    sq_pushobject(v, fn);
    sq_pushroottable(v);
    sq_push(v, -3);
    auto t = std::chrono::steady_clock::now();
    bool ok = sq_call(v, 2, SQFalse, SQFalse) >= 0;
    double s = seconds_since(t);
    // sq_call has taken its two arguments but left the function; dropping it puts the sorted array
    // at -1 for the check.
    sq_pop(v, 1);
    if (!ok || !is_sorted_array(v, -1, sorted))
      return -1;
    sq_settop(v, top);
    best = std::min(best, s);
  }
  return best;
}

int main(int argc, char **argv)
{
  // atoll returns 0 for text that is not a number, so such an argument ends in the usage message
  // below.
  SQInteger count = argc > 1 ? SQInteger(atoll(argv[1])) : 1000000;
  if (count <= 0)
  {
    fprintf(stderr, "usage: array_sort_compare [COUNT]\n");
    return 2;
  }
  std::vector<SQInteger> data = make_data(count);
  std::vector<SQInteger> sorted = data;
  // This is the reference order that every timed sort, native or script, is checked against.
  std::stable_sort(sorted.begin(), sorted.end());

  double native = 1e9;
  for (int r = 0; r < RUNS; r++)
  {
    // Copied before the clock starts, so only the sorting is timed and each run begins with
    // unsorted data.
    std::vector<SQInteger> work = data;
    auto t = std::chrono::steady_clock::now();
    std::stable_sort(work.begin(), work.end(), [](SQInteger a, SQInteger b) { return a < b; });
    native = std::min(native, seconds_since(t));
    if (work != sorted)
      return 1;
  }

  HSQUIRRELVM v = sq_open(1024);
  sq_pushroottable(v);
  sq_registerbaselib(v);
  sq_pop(v, 1);
  HSQOBJECT withComparator, withoutComparator;
  if (!compile_function(v, "return function(arr) { arr.sort(@(a, b) a <=> b) }", withComparator) ||
      !compile_function(v, "return function(arr) { arr.sort() }", withoutComparator))
  {
    fprintf(stderr, "cannot compile the sort functions\n");
    return 1;
  }
  double script = time_script_sort(v, withComparator, data, sorted);
  double plain = time_script_sort(v, withoutComparator, data, sorted);
  // Both handles belong to this VM, so they go back before it closes. This is done ahead of the
  // failure check, so a failed sort passes through the same clean-up.
  sq_release(v, &withComparator);
  sq_release(v, &withoutComparator);
  sq_close(v);
  if (script < 0 || plain < 0)
  {
    fprintf(stderr, "a script sort failed or left the array unsorted\n");
    return 1;
  }
  printf("   %lld integers, best of %d\n", (long long)count, RUNS);
  printf("   sort with a script comparator: %.3f s\n", script);
  // A script time of 0.50 s against 0.10 s for C++ prints 5.0: how many times slower the script
  // sort is.
  printf("   std::stable_sort, C++ comparator: %.3f s (script comparator / C++ = %.1f)\n", native, script / native);
  printf("   sort without a comparator: %.3f s (/ C++ = %.1f)\n", plain, plain / native);
  bench_row("array sort with a script comparator", script, "std::stable_sort, C++ comparator", native);
  bench_row("array sort without a comparator", plain, "std::stable_sort, C++ comparator", native);
  return 0;
}
