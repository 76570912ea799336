// Delivery of DataBlock reports: the calling thread's pipe when installed,
// else the fatal path for serious reports, else the error log. Silencing
// bits of the tree's flags drop a report only when there is no pipe.
#include "blk_shared.h"
#include <util/kvl_log.h>
#include <string.h>

namespace
{
// Carries the report* methods of DataBlock: each packs its values into an argument array, picks
// the flag bits that may silence it and whether it is serious, and passes both to report(), which
// formats the text and chooses where it goes. reportLongString is the exception and logs directly.
// The pipe is a per-thread pointer that ScopedErrorReporterPipe swaps in and puts back, so scopes
// must end on the thread that opened them, in reverse order of opening.
thread_local DataBlock::IErrorReporterPipe *current_pipe = nullptr;
} // namespace

DataBlock::ScopedErrorReporterPipe::ScopedErrorReporterPipe(IErrorReporterPipe *pipe) : prev(current_pipe)
{
  // A null pipe leaves the outer scope's pipe in force rather than switching it off; the
  // destructor then restores the same value.
  if (pipe)
    current_pipe = pipe;
}

DataBlock::ScopedErrorReporterPipe::~ScopedErrorReporterPipe() { current_pipe = prev; }

DataBlock::IErrorReporterPipe *DataBlock::currentErrorPipe() { return current_pipe; }

// Falls back through the tree's source name, then "empty" for the empty block or a block sharing
// its record, then "unknown", so the result can go straight to a %s.
const char *DataBlock::reportFileName(bool memory_text_unknown) const
{
  const char *name = shared ? shared->srcFilename : nullptr;
  // With memory_text_unknown set, a stored name that starts with "BLK\n" is shown as "unknown".
  if (name && *name)
    return memory_text_unknown && strncmp(name, "BLK\n", 4) == 0 ? "unknown" : name;
  return (this == &emptyBlock || (shared && shared == emptyBlock.shared)) ? "empty" : "unknown";
}

void DataBlock::report(uint32_t silence_bits, bool serious, const char *fmt, const KorvelSafeArg *args, int count) const
{
  IErrorReporterPipe *pipe = current_pipe;
  // This test comes before severity is looked at, so a silenced report does not reach the fatal
  // path even when serious is set. A block with no shared record has no flags and is not silenced.
  if (!pipe && shared && (shared->flags & silence_bits))
    return;
  String text;
  text.printf(256, fmt, args, count);
  // The finished text is passed as an argument of "%s" below, because names and values in it may
  // hold percent signs that must not be formatted a second time.
  if (pipe)
    pipe->reportError(text.c_str(), serious);
  else if (serious)
    kvl_fatal_at(__FILE__, __LINE__, "%s", text.c_str());
  else
  {
    debug_set_source_location(__FILE__, __LINE__, nullptr, true);
    logerr("%s", text.c_str());
  }
}

void DataBlock::reportWrongType(uint32_t name_id, int queried_type, int actual_type) const
{
  const KorvelSafeArg args[] = {getBlockName(), getName(int(name_id)), typeName(queried_type), typeTag(queried_type),
    typeName(actual_type), typeTag(actual_type), reportFileName()};
  report(FLAG_SILENT_TYPES, fatalOnWrongType,
    "BLK param wrong type: block='%s', param='%s'\nQueried <%s(%s)> but type is <%s(%s)>\nin file '%s'", args, 7);
}

void DataBlock::reportInt64AsInt(uint32_t name_id, int64_t v) const
{
  // The value is split into two 32-bit halves for %X%08X; the zero padding keeps the low half's
  // place. For 4294967296 the halves are 1 and 0, printed as 0x100000000.
  const KorvelSafeArg args[] = {uint32_t(uint64_t(v) >> 32), uint32_t(uint64_t(v)), getBlockName(), getName(int(name_id)),
    reportFileName()};
  report(FLAG_SILENT_TYPES, false, "BLK getInt() for int64=0x%X%08X: block='%s', param='%s'\nin file '%s'", args, 5);
}

void DataBlock::reportTypeConflict(uint32_t name_id, int new_type, int existing_type) const
{
  // The new type comes before the existing one here, while reportDeprecatedTypeChange takes them
  // the other way round. Both are plain ints, so the compiler does not catch a swap.
  const KorvelSafeArg args[] = {getName(int(name_id)), typeName(new_type), typeName(existing_type), reportFileName(),
    getBlockName()};
  report(FLAG_ROBUST_LOAD, fatalOnTypeConflict, "BLK param '%s' (type %s) already exists with type %s in file '%s', block '%s'",
    args, 5);
}

void DataBlock::reportDeprecatedTypeChange(uint32_t name_id, int existing_type, int new_type) const
{
  const KorvelSafeArg args[] = {getName(int(name_id)), typeName(existing_type), typeName(new_type), getBlockName(),
    reportFileName()};
  report(FLAG_SILENT_TYPES, false,
    "BLK deprecated type change for param '%s' from %s to %s (even if allowVarTypeChange=true) in block '%s'\n in file '%s'",
    args, 5);
}

void DataBlock::reportMissingParam(const char *name, int required_type) const
{
  // Takes the name as text, since a name that was not found may have no id to look up.
  const KorvelSafeArg args[] = {getBlockName(), name, reportFileName(), typeName(required_type)};
  report(FLAG_SILENT_TYPES, fatalOnMissingParam, "BLK param missing: block='%s', param='%s' in file '%s' (req type: %s)", args,
    4);
}

void DataBlock::reportBadValue(const char *param_name, int type, int line, const char *fname, const char *value) const
{
  const KorvelSafeArg args[] = {param_name, typeName(type), line, fname, value};
  report(FLAG_ROBUST_LOAD, fatalOnBadValue, "BLK invalid %s (type %s) value in line %d of '%s': '%s'", args, 5);
}

void DataBlock::reportSyntaxError(const char *fname, int line, const char *msg, const char *context) const
{
  // A null file name, and a null or empty context, get placeholder words, so the message keeps its
  // shape.
  const KorvelSafeArg args[] = {fname ? fname : "<unknown>", line, msg, context && *context ? context : "unknown"};
  report(FLAG_ROBUST_LOAD, fatalOnBadValue, "BLK error '%s',%d: %s:\n\n%s\n", args, 4);
}

void DataBlock::reportReadError(const char *msg, const char *source) const
{
  // The two forms treat robust loading differently. With a message the report has no silencing
  // bits and is only made non-serious, so it is still logged; without one, robust loading drops it
  // unless a pipe is installed.
  const bool robust = getSharedFlags() & FLAG_ROBUST_LOAD;
  const KorvelSafeArg args[] = {msg ? msg : "BLK read error", source};
  if (msg)
    report(0, fatalOnLoadError && !robust, "%s, '%s'", args, 2);
  else
    report(FLAG_ROBUST_LOAD, fatalOnLoadError, "%s, '%s'", args, 2);
}

void DataBlock::reportWrongFormat(int found, int expected, const char *source) const
{
  const KorvelSafeArg args[] = {found, expected, source};
  // Zero silencing bits mean a format mismatch is reported in robust mode too, just not as a
  // serious one.
  report(0, fatalOnLoadError && !(getSharedFlags() & FLAG_ROBUST_LOAD), "BLK wrong format: %d, expected %d, '%s'", args, 3);
}

void DataBlock::reportLoadFailure(const char *reason, const char *fname) const
{
  const KorvelSafeArg args[] = {reason, fname};
  report(FLAG_ROBUST_LOAD, fatalOnLoadError, "%s: '%s'", args, 2);
}

void DataBlock::reportLongString(const char *param_name, int len, int line, const char *fname, const char *text) const
{
  // The length limit also protects the excerpt below, which needs at least 100 bytes. For 250
  // bytes it shows bytes 0 to 99 and 150 to 249, so the two parts do not overlap.
  if ((getSharedFlags() & FLAG_ROBUST_LOAD) || len <= 200)
    return;
  logwarn("BLK parsed string for param '%s' is really long (%d bytes) in line %d of '%s': '%.100s ... %.100s'", param_name, len,
    line, fname, text, text + len - 100);
}
