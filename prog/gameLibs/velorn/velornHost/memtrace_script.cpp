// The korvel.memtrace functions built on the size walk, its text form, and
// the tracing entry points this build leaves out.
#include "memtrace.h"

#include <velorn.h>
#include <util/kvl_log.h>

#include <stdio.h>

namespace sqmemtrace
{
namespace
{
void appendf(std::string &out, const char *fmt, size_t a, size_t b = 0)
{
  char buf[96];
  snprintf(buf, sizeof(buf), fmt, a, b);
  out += buf;
}

void append_counts(std::string &out, const char *title, const char *line, const std::map<size_t, size_t> &m)
{
  out += title;
  for (auto it = m.rbegin(); it != m.rend(); ++it)
    appendf(out, line, it->first, it->second);
  out += "\n";
}

void append_names(std::string &out, const char *title, const char *unit, const std::map<std::string, size_t> &m)
{
  out += title;
  for (const auto &e : m)
  {
    char buf[96];
    snprintf(buf, sizeof(buf), "  %s = %zu %s\n", e.first.c_str(), e.second, unit);
    out += buf;
  }
  out += "\n";
}

// Pushes a script table of integer keys and counts.
void push_count_table(HSQUIRRELVM vm, const std::map<size_t, size_t> &m)
{
  sq_newtableex(vm, SQInteger(m.size()));
  for (const auto &e : m)
  {
    sq_pushinteger(vm, SQInteger(e.first));
    sq_pushinteger(vm, SQInteger(e.second));
    sq_newslot(vm, -3, SQFalse);
  }
}

void push_name_table(HSQUIRRELVM vm, const std::map<std::string, size_t> &m)
{
  sq_newtableex(vm, SQInteger(m.size()));
  for (const auto &e : m)
  {
    sq_pushstring(vm, e.first.c_str(), SQInteger(e.first.size()));
    sq_pushinteger(vm, SQInteger(e.second));
    sq_newslot(vm, -3, SQFalse);
  }
}

// Argument 2 of the running native (1 is the receiver).
void measure_argument(HSQUIRRELVM vm, ObjSizeStats &st, size_t limit)
{
  HSQOBJECT obj;
  if (sq_getstackobj(vm, 2, &obj) >= 0)
    get_obj_size_recursively(vm, obj, st, false, limit);
}
} // namespace

std::string stats_text(const ObjSizeStats &st)
{
  std::string out;
  if (st.recursion)
    out += "WARNING: Recursion detected\n";
  appendf(out, "Size = %zu\n", st.totalSize);
  out += "Size histogram:\n";
  for (auto it = st.sizeHistogram.rbegin(); it != st.sizeHistogram.rend(); ++it)
  {
    appendf(out, "  %zu bytes = %zu items", it->first, it->second);
    auto types = st.sizeTypes.find(it->first);
    if (types != st.sizeTypes.end() && types->second)
    {
      out += " (";
      bool first = true;
      for (int g = 0; g < TG_COUNT; g++)
        if (types->second & (1u << g))
        {
          if (!first)
            out += ", ";
          out += type_group_name(TypeGroup(g));
          first = false;
        }
      out += ")";
    }
    out += "\n";
  }
  out += "\n";
  append_names(out, "Type count histogram:\n", "items", st.typeCount);
  append_names(out, "Type size histogram:\n", "bytes", st.typeSize);
  append_counts(out, "Table allocated nodes histogram:\n", "  %zu nodes = %zu items\n", st.tableAllocatedNodes);
  append_counts(out, "Table used nodes histogram:\n", "  %zu nodes = %zu items\n", st.tableUsedNodes);
  append_counts(out, "String lengths histogram:\n", "  %zu chars = %zu items\n", st.stringLengths);
  append_counts(out, "Array lengths histogram:\n", "  %zu len = %zu items\n", st.arrayLengths);
  appendf(out, "Total strings = %zu\nUnique strings = %zu\n", st.totalStrings, st.uniqueStrings);
  return out;
}

SQInteger get_object_size_table(HSQUIRRELVM vm)
{
  ObjSizeStats st;
  measure_argument(vm, st, 0);
  // The result, a key and a histogram's table with its key and count.
  if (sq_reservestack(vm, 5) < 0)
    return SQ_ERROR;
  sq_newtableex(vm, 8);
  auto slot = [vm](const char *key, auto push_value) {
    sq_pushstring(vm, key, -1);
    push_value();
    sq_newslot(vm, -3, SQFalse);
  };
  slot("size", [&] { sq_pushinteger(vm, SQInteger(st.totalSize)); });
  slot("size_histogram", [&] { push_count_table(vm, st.sizeHistogram); });
  slot("table_nodes_histogram", [&] { push_count_table(vm, st.tableAllocatedNodes); });
  slot("string_lengths_histogram", [&] { push_count_table(vm, st.stringLengths); });
  slot("array_lengths_histogram", [&] { push_count_table(vm, st.arrayLengths); });
  slot("type_count_histogram", [&] { push_name_table(vm, st.typeCount); });
  slot("type_size_histogram", [&] { push_name_table(vm, st.typeSize); });
  return 1;
}

SQInteger get_object_size_string(HSQUIRRELVM vm)
{
  ObjSizeStats st;
  measure_argument(vm, st, 0);
  std::string text = stats_text(st);
  sq_pushstring(vm, text.c_str(), SQInteger(text.size()));
  return 1;
}

SQInteger is_object_larger_than(HSQUIRRELVM vm)
{
  SQInteger limit = 0;
  sq_getinteger(vm, 3, &limit);
  if (limit <= 0)
  {
    char message[64];
    snprintf(message, sizeof(message), "size limit must be positive, got %lld", (long long)limit);
    return sq_throwerror(vm, message);
  }
  ObjSizeStats st;
  measure_argument(vm, st, size_t(limit));
  sq_pushbool(vm, st.totalSize > size_t(limit));
  return 1;
}

void dump_all() { logerr("compile exe with SqVarTrace=yes to call sqmemtrace::dump_all"); }
void reset_all() { logerr("compile exe with SqVarTrace=yes to call sqmemtrace::reset_all"); }
void dump_statistics_for_current_vm(HSQUIRRELVM, int)
{
  logerr("compile exe with SqVarTrace=yes to call sqmemtrace::dump_statistics_for_current_vm");
}
void reset_statistics_for_current_vm(HSQUIRRELVM)
{
  logerr("compile exe with SqVarTrace=yes to call sqmemtrace::reset_statistics_for_current_vm");
}
} // namespace sqmemtrace
