/*
 * Gives script values that JSON cannot express a fixed text chosen by type tag; tags without a
 * case get "<unsupported type>". The texts are literals, so callers never free them.
 */
#include "value_walk.h"

namespace velorn_json
{
const char *convert_placeholder(SQObjectType t)
{
  switch (t)
  {
    case OT_USERPOINTER: return "<userpointer>";
    case OT_USERDATA: return "<userdata>";
    case OT_CLOSURE: return "<closure>";
    case OT_NATIVECLOSURE: return "<nativeclosure>";
    case OT_GENERATOR: return "<generator>";
    case OT_THREAD: return "<thread>";
    case OT_FUNCPROTO: return "<funcproto>";
    case OT_WEAKREF: return "<weakref>";
    default: return "<unsupported type>";
  }
}
} // namespace velorn_json
