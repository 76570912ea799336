// DirectJsonParser: reads JSON text and pushes the script values straight
// onto a VM stack, with no document tree in between.
//
// It is lenient: comments, trailing commas, leading zeros, ".5" and "5.",
// and unknown escapes (which give the escaped byte) are accepted. Objects
// and arrays nest at most MAX_DEPTH deep. Input is a text in memory or a
// window that a refill callback slides over a longer stream; a token that
// does not fit in the window makes the callback grow it.
#pragma once

#include <velorn.h>

#include <util/kvl_string.h>

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace velorn_json
{
// Nesting limit of objects and arrays; deeper documents are refused.
constexpr int MAX_DEPTH = 200;
// Values of an open container wait on the VM stack, at most this many slots,
// and then go into it together: a container closed within its first batch is
// made at its exact size, and MAX_DEPTH open containers stay far below the
// VM's stack limit.
constexpr SQInteger PENDING_SLOTS = 64;

class DirectJsonParser
{
public:
  // Refill: keep the bytes from *keep to *end at the window's start, add
  // more after them and set *keep and *end to the moved bytes. 1: bytes
  // were added, 0: the stream has ended, -1: a failure (its message kept
  // by the callback).
  using RefillFn = int (*)(void *data, const char **keep, const char **end);

  DirectJsonParser(HSQUIRRELVM vm, const char *begin, const char *end);
  void setRefill(RefillFn fn, void *data, bool more_to_come);

  // Reads one value and checks that only blanks and comments follow; exactly
  // one value is pushed either way (null, or what was built before an
  // error). True when no error was recorded.
  bool parse();
  const String &errorText() const { return error; }

private:
  void nextToken();
  bool skipBlanks();
  bool skipComments();
  // Asks for more input keeping the bytes from `keep` (moved with them) and
  // moves pos alike; false at the end of the stream or on a failure.
  bool needMore(const char *&keep);
  // An object or array being read. Its values wait on the stack from the
  // slot of the value it is, with the container itself below them once its
  // first batch has made it.
  struct OpenContainer
  {
    SQInteger first = 0;
    SQInteger batch = 0;   // waiting values that make a batch
    SQInteger pending = 0; // values waiting now
    bool made = false;
    SQInteger nextSlot() const { return first + (made ? 1 : 0) + pending; }
  };
  // Each value parsed or string pushed takes the given stack slot: the
  // next one above the top.
  bool parseValue(SQInteger slot);
  bool parseObject(SQInteger slot);
  bool parseMembers(OpenContainer &c);
  bool parseArray(SQInteger slot);
  bool parseElements(OpenContainer &c);
  OpenContainer openContainer(SQInteger slot);
  void flushPending(OpenContainer &c, bool object);
  void dropValues(const OpenContainer &c, SQInteger n);
  void forgetWaitingFrom(SQInteger slot);
  void internWaiting(SQInteger from);
  bool parseNumber();
  bool pushString(const char *tok, size_t len, SQInteger slot);
  void setError(const char *msg);
  bool tokenIs(char c) const { return tokenLen == 1 && *tokenStart == c; }
  bool fail(const char *msg)
  {
    setError(msg);
    return false;
  }

  const char *begin;
  const char *end;
  const char *pos;
  int depth = 0;
  bool eof = false;
  String error;
  HSQUIRRELVM vm;
  const char *tokenStart = nullptr;
  size_t tokenLen = 0;
  std::vector<char> unescapeBuf;
  // Strings of a text in memory that need no unescaping wait, as null
  // slots on the VM stack, until their batch goes into its container:
  // interning each at once would stall the parser on the string table's
  // bucket, which is nearly always a cache miss in a big document; waiting,
  // the bucket is fetched meanwhile. Kept in the order of their slots, each
  // slot holding its null.
  std::vector<SQStackString> waiting;
  RefillFn refill = nullptr;
  void *refillData = nullptr;
  bool moreToCome = false;
  size_t dropped = 0; // stream bytes before `begin`, a byte-order mark not counted
  const char *origin; // the text's start after a byte-order mark (memory text only)
};

// Parses [begin, end) and pushes exactly one value; on failure false with
// the message in err (the pushed value is what was built before the error).
bool parse_json_direct(HSQUIRRELVM vm, const char *begin, const char *end, String &err);
// The same for zstd-compressed JSON; max_out_size 0 is no limit. When the
// stream cannot be decompressed at all, false and nothing pushed.
bool parse_json_zstd_direct(HSQUIRRELVM vm, const void *data, size_t size, String &err, size_t max_out_size);
} // namespace velorn_json
