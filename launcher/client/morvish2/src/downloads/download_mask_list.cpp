/*
 * Turns a script value into a list of mask pointers, accepting a string, an array of strings or,
 * if allowed, null.
 */
#include "download_mask_list.h"

#include <util/kvl_log.h>

bool mask_list_from_script(HSQUIRRELVM v, SQInteger idx, bool null_allowed, std::vector<const char *> &masks)
{
  masks.clear();
  // The loop below pushes onto the stack, which would shift a negative index. With 4 values on the
  // stack, -1 becomes 4.
  if (idx < 0)
    idx = sq_gettop(v) + 1 + idx;
  const SQObjectType type = sq_gettype(v, idx);
  if (type == OT_NULL && null_allowed)
    return true;
  if (type == OT_STRING)
  {
    const char *mask = "";
    sq_getstring(v, idx, &mask);
    masks.push_back(mask);
    return true;
  }
  if (type != OT_ARRAY)
  {
    logdbg("Ignore mask must be array or string%s", null_allowed ? " or null" : "");
    return false;
  }
  const SQInteger count = sq_getsize(v, idx);
  masks.reserve(size_t(count));
  for (SQInteger i = 0; i < count; i++)
  {
    sq_pushinteger(v, i);
    sq_get(v, idx);
    const char *mask = nullptr;
    if (sq_gettype(v, -1) == OT_STRING)
      sq_getstring(v, -1, &mask);
    // The array keeps the string alive after the pop.
    sq_poptop(v);
    if (!mask)
    {
      logdbg("File mask must be string");
      // One bad element rejects the whole array, so the caller never gets a partial list.
      masks.clear();
      return false;
    }
    masks.push_back(mask);
  }
  return true;
}
