/*
 * Keeps script functions with their lists of texts in one process-wide array and binds the natives
 * that add, replace and clear them. A registration reuses the record that already has the
 * function, else the first free one, else a new one. A record in use holds a reference to its
 * function, released through the VM that registered it, and a close watch on the root VM clears
 * the records of its whole family. A null vm marks a record free and has to be tested before the
 * callback is read.
 */
#include "logerrInterceptors.h"
#include "korvelModuleArgs.h"

#include <sqstdaux.h>

#include <memory/kvl_memBase.h>

#include <string.h>

namespace bindvelorn
{
namespace
{
struct LogerrInterceptor
{
  std::vector<char *> patterns; // private copies; null for an empty text
  HSQUIRRELVM vm = nullptr;     // none: the record is free
  // Meaningful only while vm is set; clearing releases it but leaves the old value behind.
  HSQOBJECT callback;
  bool monitor = false;
  // Goes up on each clear and wraps from 255 to 0.
  uint8_t generation = 0;
};

struct Registry
{
  std::vector<LogerrInterceptor> records;
  // At process exit only the texts are ours to free: the functions of VMs
  // still open belong to those VMs.
  ~Registry()
  {
    for (LogerrInterceptor &rec : records)
      for (char *p : rec.patterns)
        default_allocator->free(p);
  }
};

// A new registration can move the records, so pointers into the array must not be kept across one.
std::vector<LogerrInterceptor> &registry()
{
  static Registry r;
  return r.records;
}

// The growth the registry keeps: 1, doubling up to 63, then by half.
void grow_if_full(std::vector<LogerrInterceptor> &r)
{
  if (r.size() < r.capacity())
    return;
  size_t cap = r.capacity();
  // From empty, the requested sizes run 1, 2, 4, 8, 16, 32, 64, 96, 144.
  r.reserve(cap == 0 ? 1 : cap < 63 ? cap * 2 : cap + (cap + 1) / 2);
}

void set_patterns(LogerrInterceptor &rec, size_t count, const std::vector<std::string> &texts)
{
  for (size_t i = count; i < rec.patterns.size(); i++)
    default_allocator->free(rec.patterns[i]);
  // The tail is freed above, before the shrink loses its pointers; added entries start as null.
  rec.patterns.resize(count, nullptr);
  for (size_t i = 0; i < count; i++)
  {
    default_allocator->free(rec.patterns[i]);
    rec.patterns[i] = texts[i].empty() ? nullptr : str_dup(texts[i].c_str(), default_allocator);
  }
}

void clear_record(LogerrInterceptor &rec)
{
  set_patterns(rec, 0, {});
  rec.patterns.shrink_to_fit();
  // Has to come before vm is reset, as the release goes through it.
  if (sq_type(rec.callback) != OT_NULL)
    sq_release(rec.vm, &rec.callback);
  rec.vm = nullptr;
  rec.generation++;
}

// The VM family: interceptors of every thread VM of a closing VM go with it.
HSQUIRRELVM owner(HSQUIRRELVM v) { return sq_getrootvm(v); }

void vm_closing(HSQUIRRELVM root)
{
  for (LogerrInterceptor &rec : registry())
    if (rec.vm && owner(rec.vm) == owner(root))
      clear_record(rec);
}

// Classes count as callable, and null is accepted too, so registrations with null share one
// record.
bool is_function_arg(HSQUIRRELVM v, SQInteger idx)
{
  SQObjectType t = sq_gettype(v, idx);
  return t == OT_CLOSURE || t == OT_NATIVECLOSURE || t == OT_CLASS || t == OT_NULL;
}

// The texts of the array at idx (null: none), converted as tostring does.
bool read_texts(HSQUIRRELVM v, SQInteger idx, std::vector<std::string> &texts)
{
  if (sq_gettype(v, idx) == OT_NULL)
    return true;
  if (sq_gettype(v, idx) != OT_ARRAY)
    return arg_type_error(v, idx, "array"), false;
  SQInteger n = sq_getsize(v, idx);
  for (SQInteger i = 0; i < n; i++)
  {
    SQInteger top = sq_gettop(v);
    sq_pushinteger(v, i);
    const char *s = "";
    if (sq_get(v, idx) >= 0 && sq_tostring(v, -1) >= 0)
      sq_getstring(v, -1, &s);
    // Copied before the settop drops the string it points into; an element that cannot be read
    // gives "".
    texts.push_back(s);
    sq_settop(v, top);
  }
  return true;
}

SQInteger register_kind(HSQUIRRELVM v, bool monitor)
{
  std::vector<std::string> texts;
  if (!read_texts(v, 2, texts))
    return SQ_ERROR;
  if (!is_function_arg(v, 3))
    return arg_type_error(v, 3, "closure");
  HSQOBJECT fn;
  sq_getstackobj(v, 3, &fn);
  std::vector<LogerrInterceptor> &r = registry();
  LogerrInterceptor *freeRecord = nullptr;
  // Goes on after a free record is found, since the function may be registered further along.
  for (LogerrInterceptor &rec : r)
  {
    if (!rec.vm)
    {
      if (!freeRecord)
        freeRecord = &rec;
      continue;
    }
    if (sq_obj_is_equal(v, &rec.callback, &fn))
    {
      // Only the texts change; the record keeps its kind and the VM that first registered it.
      set_patterns(rec, texts.size(), texts);
      return 0;
    }
  }
  if (!freeRecord)
  {
    grow_if_full(r);
    freeRecord = &r.emplace_back();
  }
  // Asked for on each new registration; the fixed key makes it one watch per root VM.
  watch_vm_close(v, "logerr_interceptors", vm_closing);
  freeRecord->vm = v;
  freeRecord->callback = fn;
  if (sq_type(fn) != OT_NULL)
    sq_addref(v, &freeRecord->callback);
  freeRecord->monitor = monitor;
  set_patterns(*freeRecord, texts.size(), texts);
  return 0;
}

SQInteger register_interceptor(HSQUIRRELVM v) { return register_kind(v, false); }
SQInteger register_monitor(HSQUIRRELVM v) { return register_kind(v, true); }

SQInteger unregister_interceptor(HSQUIRRELVM v)
{
  if (!is_function_arg(v, 2))
    return arg_type_error(v, 2, "closure");
  HSQOBJECT fn;
  sq_getstackobj(v, 2, &fn);
  for (LogerrInterceptor &rec : registry())
    if (rec.vm && sq_obj_is_equal(v, &rec.callback, &fn))
      clear_record(rec);
  return 0;
}

// Touches only records of the caller's VM family; those of other VMs stay.
SQInteger clear_interceptors(HSQUIRRELVM v)
{
  for (LogerrInterceptor &rec : registry())
    if (rec.vm && owner(rec.vm) == owner(v))
      clear_record(rec);
  return 0;
}

const SQStdNativeDecl declared[] = {
  {clear_interceptors, "clear_logerr_interceptors(): null"},
};
} // namespace

std::vector<LogerrInterceptorView> logerr_interceptor_records()
{
  std::vector<LogerrInterceptorView> out;
  for (const LogerrInterceptor &rec : registry())
  {
    LogerrInterceptorView view{!rec.vm, rec.monitor, rec.generation, {}};
    for (const char *p : rec.patterns)
      view.patterns.push_back(p ? p : "");
    out.push_back(view);
  }
  return out;
}

void bind_logerr_interceptors(HSQUIRRELVM v)
{
  add_native_method(v, "register_logerr_interceptor", register_interceptor, 3);
  add_native_method(v, "register_logerr_monitor", register_monitor, 3);
  add_native_method(v, "unregister_logerr_interceptor", unregister_interceptor, 2);
  sqstd_add_functions(v, declared);
}
} // namespace bindvelorn
