/*
 * Converts between ISO 8601 text and integer time stamps for scripts. Both directions work in
 * milliseconds: parsing divides the result down to the wanted unit, and formatting scales seconds
 * up before the shared writer pushes the text.
 */
#include "iso8601Module.h"
#include "korvelModuleArgs.h"

#include <iso8601Time.h>
#include <sqstdaux.h>

namespace bindvelorn
{
namespace
{
template <int64_t Divisor>
SQInteger iso8601_parse_script(HSQUIRRELVM v)
{
  const char *text = "";
  if (sq_tostring(v, 2) >= 0)
    sq_getstring(v, -1, &text);
  uint64_t ms = iso8601_parse(text);
  // Tested before the division, so 500 ms still gives 0 seconds and not null.
  if (ms == 0)
    sq_pushnull(v);
  else
    sq_pushinteger(v, SQInteger(ms / Divisor));
  return 1;
}

SQInteger format_ms(HSQUIRRELVM v, int64_t ms)
{
  char text[64];
  iso8601_format(ms, text, sizeof(text));
  sq_pushstring(v, text, -1);
  return 1;
}

int64_t stamp_arg(HSQUIRRELVM v)
{
  SQInteger ts = 0;
  if (sq_gettype(v, 2) == OT_BOOL)
  {
    SQBool b = SQFalse;
    sq_getbool(v, 2, &b);
    return b ? 1 : 0;
  }
  sq_getinteger(v, 2, &ts);
  return ts;
}

SQInteger iso8601_format_msec(HSQUIRRELVM v) { return format_ms(v, stamp_arg(v)); }

// A stamp whose milliseconds leave 64 bits formats as the epoch, as 0 does.
SQInteger iso8601_format_unix_time(HSQUIRRELVM v)
{
  int64_t ms = 0;
  // The builtin stores the wrapped product even on overflow, hence the reset to 0. The first
  // positive stamp past the limit is 9223372036854776 seconds.
  if (__builtin_mul_overflow(stamp_arg(v), int64_t(1000), &ms))
    ms = 0;
  return format_ms(v, ms);
}

const SQStdNativeDecl ISO8601_FUNCTIONS[] = {
  {iso8601_parse_script<1>, "parse_msec(iso8601str: string): int|null"},
  {iso8601_parse_script<1000>, "parse_unix_time(iso8601str: string): int|null"},
  {iso8601_format_msec, "format_msec(ts: int): string"},
  {iso8601_format_unix_time, "format_unix_time(ts: int): string"},
};
} // namespace

void bind_korvel_iso8601(SqModules *module_mgr)
{
  register_module(module_mgr, "korvel.iso8601", ISO8601_FUNCTIONS, int(std::size(ISO8601_FUNCTIONS)), nullptr, 0);
}
} // namespace bindvelorn
