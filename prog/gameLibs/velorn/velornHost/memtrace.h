// Object size statistics: how much VM memory a script value and everything
// reachable from it occupies, with histograms by size, type, table size,
// string length and array length.
//
// Sizes are estimates computed from the objects' counts with fixed per-type
// constants, not measurements of the allocator. The walk runs on the VM's
// thread and keeps its own work stack, so a deep structure cannot exhaust
// the native stack.
#pragma once

#include <velorn.h>

#include <map>
#include <string>
#include <unordered_set>

namespace sqmemtrace
{
// Type groups in bit order of ObjSizeStats::sizeTypes.
enum TypeGroup
{
  TG_NULL,
  TG_INTEGER,
  TG_FLOAT,
  TG_BOOL,
  TG_STRING,
  TG_TABLE,
  TG_ARRAY,
  TG_USERDATA,
  TG_CLOSURE,
  TG_FUNCPROTO,
  TG_OUTER,
  TG_NATIVECLOSURE,
  TG_GENERATOR,
  TG_USERPOINTER,
  TG_THREAD,
  TG_CLASS,
  TG_INSTANCE,
  TG_WEAKREF,
  TG_UNKNOWN,
  TG_COUNT,
};
const char *type_group_name(TypeGroup g);

// One measurement.
struct ObjSizeStats
{
  std::map<size_t, size_t> sizeHistogram;  // bytes -> values counted with that size
  std::map<size_t, uint32_t> sizeTypes;    // bytes -> bit set of TypeGroup
  std::unordered_set<const void *> visited; // objects (prototypes, native functions) counted
  std::map<std::string, size_t> typeCount;  // group name -> values met
  std::map<std::string, size_t> typeSize;   // group name -> bytes
  std::map<size_t, size_t> tableAllocatedNodes, tableUsedNodes, stringLengths, arrayLengths;
  std::unordered_set<const void *> path;    // containers on the current walk path
  size_t totalSize = 0;
  size_t uniqueStrings = 0;
  size_t totalStrings = 0;
  bool recursion = false;
};

// Adds `v` and what it reaches to `st`. A value inside a container does not
// count the 16 bytes of its slot. With `limit` other than 0 the walk stops
// as soon as the total has reached it. Instances with _nexti are stepped by
// calling it on `vm`.
void get_obj_size_recursively(HSQUIRRELVM vm, const SQObject &v, ObjSizeStats &st, bool inside, size_t limit);

// The estimated size of a function prototype's block, from its facts.
size_t funcproto_size(const SQFunctionFacts &f);

// The text form of a measurement, as get_velorn_object_size_as_string returns it.
std::string stats_text(const ObjSizeStats &st);

// Script functions of korvel.memtrace.
SQInteger get_object_size_table(HSQUIRRELVM vm);  // get_velorn_object_size(obj): table
SQInteger get_object_size_string(HSQUIRRELVM vm); // get_velorn_object_size_as_string(obj): string
SQInteger is_object_larger_than(HSQUIRRELVM vm);  // is_velorn_object_larger_than(obj, size): bool

// Tracing entry points this build does not have: each logs an error.
void dump_all();
void reset_all();
void dump_statistics_for_current_vm(HSQUIRRELVM vm, int num_top);
void reset_statistics_for_current_vm(HSQUIRRELVM vm);
} // namespace sqmemtrace
