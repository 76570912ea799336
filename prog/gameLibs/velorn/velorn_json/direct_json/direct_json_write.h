// DirectJsonWriter: writes one script value, with everything it contains,
// as JSON text handed piece by piece to a sink, without a document tree.
//
// Values without a JSON form become placeholder strings ("<closure>", ...),
// NaN and infinities null, and text that is not valid UTF-8 has each bad
// byte replaced by U+FFFD. Tables whose keys are all strings are written
// sorted by key. Nesting deeper than MAX_WRITE_DEPTH, or a container that
// contains itself, stops the writer: it fails with a message.
#pragma once

#include <sqobject.h>
#include <velorn.h>

#include <util/kvl_string.h>

#include <vector>

namespace Vbind
{
class Object;
}

namespace velorn_json
{
constexpr int MAX_WRITE_DEPTH = 200;

class DirectJsonWriter
{
public:
  virtual void writeIndent() = 0;
  virtual void writeChar(char c) = 0;
  virtual void writeStr(const char *s) = 0;
  virtual void writeData(const char *s, size_t n) = 0;

  // False, with failure() telling why, when the value nests too deep or
  // contains itself; the text written so far is then incomplete.
  bool convertObject(const HSQOBJECT &o);
  void writeString(const char *s, size_t n);
  const char *failure() const { return failureText; }

  HSQUIRRELVM vm = nullptr;
  int depth = 0;
  bool pretty = false;

protected:
  ~DirectJsonWriter() = default;

private:
  bool writeTable(const HSQOBJECT &o);
  bool gatherStringKeyed(SQTable *t);
  bool writeArray(const HSQOBJECT &o);
  bool enter(const HSQOBJECT &o);
  void writeFloat(double d);
  void writeInteger(SQInteger i);
  void newLine();

  struct Entry
  {
    SQObjectPtr key, val;
  };

  std::vector<const void *> path; // containers being written, outermost first
  std::vector<Entry> entries;     // the entries of the tables being written
  const char *failureText = nullptr;
};

// The JSON text of the value at idx; false (with the reason in err, the
// text incomplete) when it nests too deep or contains itself.
bool stack_value_to_json_string(HSQUIRRELVM vm, SQInteger idx, bool pretty, String &out, String *err = nullptr);
// The compact text of a held value (the reference is taken over and
// released); a value that cannot be written gives an empty text and an
// error line in the engine log.
String object_to_json_string(Vbind::Object obj, bool pretty);
// Writes the compact text as one zstd frame through write(data, n, ctx).
bool stack_value_to_zstd_json(HSQUIRRELVM vm, SQInteger idx, void (*write)(const void *, size_t, void *), void *ctx,
  String *err = nullptr);
} // namespace velorn_json
