// The text form of one root's file and its parser.
//
//   korvel-registry 1
//   key <path>
//   sz <name> <text>
//   dword <name> <decimal value>
//
// Each value line belongs to the last key line before it. Paths, names and
// texts are written with "%XX" for '%', bytes up to the space and 0x7F, so
// every field is one word; an empty field is "%". The file ends with the
// line "end", so a cut-off file is told from a whole one.
#pragma once

#include <stdint.h>
#include <map>
#include <string>

struct RegistryValue
{
  enum Type
  {
    SZ,
    DWORD
  } type = SZ;
  std::string name; // as written first
  std::string text;
  uint32_t number = 0;
};

struct RegistryKey
{
  std::string path; // as written first, parts joined by one backslash
  std::map<std::string, RegistryValue> values; // by folded name
};

// Keys by folded path (ASCII lower case, parts joined by one backslash);
// every parent of a key is a key too. The root is the key "".
using RegistryTree = std::map<std::string, RegistryKey>;

std::string registry_fold(const std::string &s);
// The path with empty parts dropped, joined by one backslash.
std::string registry_clean_path(const char *path);

// The key of a clean path, added with every parent of it when missing; a
// key keeps the spelling it was added with.
RegistryKey &registry_add_key(RegistryTree &tree, const std::string &path);

std::string registry_serialize(const RegistryTree &tree);
// False for text that is not a whole file of this form; `tree` then holds
// what was read before the fault.
bool registry_parse(const std::string &text, RegistryTree &tree);
