// The process-wide and per-VM records of the class binding, the property
// dispatch of bound classes and the argument errors.
#include <vbind/vbindClass.h>

#include <util/kvl_log.h>

#include <stdio.h>

#include <utility>
#include <vector>

namespace Vbind
{
namespace
{
// Key of the VM's class-data list in its registry table.
char vmClassesDataKey;

// Runs when the VM frees the userdata made in GetVmClassesData. The payload is a pointer to the
// list, not the list itself, and each record is freed by the deleter stored with it.
SQInteger releaseClassDataList(HSQUIRRELVM, SQUserPointer p, SQInteger)
{
  ClassDataList *list = *static_cast<ClassDataList **>(p);
  for (auto &[object, deleter] : *list)
    deleter(object);
  delete list;
  return 0;
}

const char *copyCut(const char *s, char (&buf)[ERROR_TEXT_MAX])
{
  snprintf(buf, sizeof(buf), "%s", s);
  return buf;
}
} // namespace

// Creates the list on first use. It lives on the heap, so the reference stays good until the
// release hook deletes it.
ClassDataList &GetVmClassesData(HSQUIRRELVM vm)
{
  sq_pushregistrytable(vm);
  sq_pushuserpointer(vm, &vmClassesDataKey);
  ClassDataList *list = nullptr;
  if (SQ_SUCCEEDED(sq_rawget(vm, -2)))
  {
    SQUserPointer p = nullptr;
    sq_getuserdata(vm, -1, &p, nullptr);
    list = *static_cast<ClassDataList **>(p);
    sq_pop(vm, 2);
    return *list;
  }
  list = new ClassDataList;
  // The failed rawget has consumed the first key, so it is pushed again under the new userdata for
  // the rawset.
  sq_pushuserpointer(vm, &vmClassesDataKey);
  *static_cast<ClassDataList **>(sq_newuserdata(vm, sizeof(list))) = list;
  sq_setreleasehook(vm, -1, &releaseClassDataList);
  KVL_VERIFY(SQ_SUCCEEDED(sq_rawset(vm, -3)));
  sq_poptop(vm);
  return *list;
}

// Has the deleter signature AddVmClassData takes. The record owns its instances table, which may
// be null.
void ClassBindingData::destroy(void *record)
{
  auto *cd = static_cast<ClassBindingData *>(record);
  delete cd->instances;
  delete cd;
}

PtrTable<bool> &GetClassDataRegistry()
{
  static PtrTable<bool> registry;
  return registry;
}

void AddVmClassData(HSQUIRRELVM vm, void *object, void (*deleter)(void *))
{
  GetVmClassesData(vm).emplace_back(object, deleter);
}

// Builds the key by hand to look the tag up without pushing it. Gives null when the class is not
// bound in this VM.
ClassBindingData *FindClassData(HSQUIRRELVM vm, SQUserPointer tag)
{
  HSQOBJECT reg, key, out;
  sq_getregistrytable(vm, &reg);
  key._type = OT_USERPOINTER;
  key._flags = 0;
  // Clears the whole value first, in case the pointer is narrower than raw.
  key._unVal.raw = 0;
  key._unVal.pUserPointer = tag;
  if (SQ_FAILED(sq_obj_get(vm, &reg, &key, &out, SQTrue)))
    return nullptr;
  // A successful get also leaves the value on the stack. A user pointer is not reference counted,
  // so out can still be read after the pop.
  sq_poptop(vm);
  return sq_type(out) == OT_USERPOINTER ? static_cast<ClassBindingData *>(out._unVal.pUserPointer) : nullptr;
}

void StoreClassData(HSQUIRRELVM vm, SQUserPointer tag, ClassBindingData *cd)
{
  sq_pushregistrytable(vm);
  sq_pushuserpointer(vm, tag);
  sq_pushuserpointer(vm, cd);
  KVL_VERIFY(SQ_SUCCEEDED(sq_rawset(vm, -3)));
  sq_poptop(vm);
}

// The registry is asked first because only a registered address may be read as a TypeTagData. The
// walk starts at the tag itself and goes towards the bases, so a derived tag matches its base but
// not the reverse.
bool TagChainHas(SQUserPointer tag, SQUserPointer want)
{
  if (!GetClassDataRegistry().find(tag))
    return false;
  for (auto *t = static_cast<TypeTagData *>(tag); t; t = t->base)
    if (t == want)
      return true;
  return false;
}

const char *typeofName(HSQUIRRELVM vm, SQInteger idx, char (&buf)[ERROR_TEXT_MAX])
{
  SQInteger top = sq_gettop(vm);
  const char *name = nullptr;
  if (SQ_SUCCEEDED(sq_typeof(vm, idx)) && SQ_SUCCEEDED(sq_getstring(vm, -1, &name)))
    copyCut(name, buf);
  else
    copyCut("unknown", buf);
  // Restores the stack on success and failure alike, after the copy, since popping may free the
  // text.
  sq_settop(vm, top);
  return buf;
}

bool argTypeError(HSQUIRRELVM vm, SQInteger idx, const char *expected)
{
  char got[ERROR_TEXT_MAX], want[ERROR_TEXT_MAX];
  typeofName(vm, idx, got);
  // Both names are cut to 127 characters, so with 40 characters of fixed text the message needs at
  // most 294 and fits.
  char text[4 * ERROR_TEXT_MAX];
  snprintf(text, sizeof(text), "Wrong argument type, expected '%s', got '%s'", copyCut(expected, want), got);
  sq_throwerror(vm, text);
  return false;
}

const char *typeErrorText(HSQUIRRELVM vm, SQInteger idx, const char *expected, char (&buf)[3 * ERROR_TEXT_MAX])
{
  char got[ERROR_TEXT_MAX], want[ERROR_TEXT_MAX];
  typeofName(vm, idx, got);
  snprintf(buf, sizeof(buf), "wrong type (%s expected, got %s)", copyCut(expected, want), got);
  return buf;
}

SQInteger raiseTypeError(HSQUIRRELVM vm, SQInteger idx, const char *expected)
{
  char buf[3 * ERROR_TEXT_MAX];
  return sq_throwerror(vm, typeErrorText(vm, idx, expected, buf));
}

bool checkIntIntArgs(HSQUIRRELVM vm, SQInteger idx)
{
  // Stops at the first value that is not a number, so a second error never replaces the first.
  return (isNumber(vm, idx) || argTypeError(vm, idx, "integer")) &&
         (isNumber(vm, idx + 1) || argTypeError(vm, idx + 1, "integer"));
}

void logReaderMismatch(HSQUIRRELVM vm, SQInteger idx, const char *expected)
{
  char buf[3 * ERROR_TEXT_MAX];
  logerr("%s", typeErrorText(vm, idx, expected, buf));
}

namespace
{
// this and key at 1 and 2 (the value at 3 for _set), the table last.
SQInteger dispatch(HSQUIRRELVM vm, SQInteger nargs)
{
  HSQOBJECT table, key, accessor;
  sq_getstackobj(vm, -1, &table);
  sq_getstackobj(vm, 2, &key);
  if (SQ_FAILED(sq_obj_get(vm, &table, &key, &accessor, SQTrue)))
  {
    // A null thrown from _get or _set tells the VM that the key is missing, and it then raises its
    // own "does not exist" error.
    sq_pushnull(vm);
    return sq_throwobject(vm);
  }
  sq_reservestack(vm, 4);
  // The get left the accessor on top, so it is what sq_call runs, with the instance as its
  // receiver.
  sq_push(vm, 1);
  if (nargs == 2)
    sq_push(vm, 3);
  if (SQ_FAILED(sq_call(vm, nargs, nargs == 1, SQTrue)))
    return SQ_ERROR;
  return nargs == 1 ? 1 : 0;
}
} // namespace

// The count includes the receiver: a getter is called with it alone, a setter with it and the
// value.
SQInteger dispatchGet(HSQUIRRELVM vm) { return dispatch(vm, 1); }
SQInteger dispatchSet(HSQUIRRELVM vm) { return dispatch(vm, 2); }

SQInteger pushWeakref(HSQUIRRELVM vm)
{
  sq_weakref(vm, 1);
  return 1;
}
} // namespace Vbind
