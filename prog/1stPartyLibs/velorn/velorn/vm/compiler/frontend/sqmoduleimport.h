// Import records handed from the compiler to the module manager: one per
// import statement at the top of a script. Texts live in the syntax tree's
// arena, so the records must not outlive the tree.
#pragma once

#include <stdint.h>

struct SqModuleImportSlot
{
  const char *name;  // imported identifier, or "*" for the wildcard
  const char *alias; // name after 'as', or null
  int32_t line;
  int32_t column;
};

struct SqModuleImport
{
  const char *name;  // module name
  const char *alias; // alias of the plain import form, or null
  int32_t numSlots;  // 0 for the plain import form
  SqModuleImportSlot *slots; // null when numSlots is 0
  int32_t line;
  int32_t column;      // module-name string, or the first imported name
  int32_t aliasColumn; // alias of the plain form; otherwise equal to column
};
