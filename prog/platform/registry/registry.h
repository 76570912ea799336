// The registry stand-in: the Windows registry's keys and values kept in one
// file per predefined root under $XDG_CONFIG_HOME/korvel/registry (else
// ~/.config/korvel/registry). Key paths have backslashes between their
// parts; keys and value names compare ignoring ASCII case. Values are plain
// strings (REG_SZ) or 32-bit numbers (REG_DWORD), texts in UTF-8.
//
// Every change reads the root's file, changes it and writes it whole to a
// temporary file that is synced and renamed over the old one, all under an
// exclusive lock of the root's lock file, so processes writing at once keep
// each other's values and a reader sees the old file or the new one, never
// a torn one. A file that cannot be parsed counts as empty; the next change
// keeps it aside as "<file>.bad" before writing, and both are logged.
// Any thread may call; failures are the result only.
#pragma once

#include <stdint.h>
#include <string>

enum : uint32_t
{
  REGISTRY_CLASSES_ROOT = 0x80000000,
  REGISTRY_CURRENT_USER = 0x80000001,
  REGISTRY_LOCAL_MACHINE = 0x80000002,
  REGISTRY_USERS = 0x80000003,
  REGISTRY_CURRENT_CONFIG = 0x80000005,
};

// False for a root other than the five above.
bool registry_key_exists(uint32_t root, const char *path);
// An empty name is the key's default value.
bool registry_value_exists(uint32_t root, const char *path, const char *name);
// False when the value is missing or of the other type.
bool registry_get_string(uint32_t root, const char *path, const char *name, std::string &out);
bool registry_get_dword(uint32_t root, const char *path, const char *name, uint32_t &out);
// Create the key and its parents as needed.
bool registry_set_string(uint32_t root, const char *path, const char *name, const char *text);
bool registry_set_dword(uint32_t root, const char *path, const char *name, uint32_t value);
// True when the value existed.
bool registry_delete_value(uint32_t root, const char *path, const char *name);
// Deletes the key with all its sub-keys and values; true when it existed.
// The root itself cannot be deleted.
bool registry_delete_key(uint32_t root, const char *path);

// The folder the files live in (created on the first change).
std::string registry_folder();
