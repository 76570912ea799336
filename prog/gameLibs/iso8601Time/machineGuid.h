// The machine identifier: on this platform the contents of /etc/machine-id
// (what the MachineGuid registry value is on Windows).
#pragma once

#include <util/kvl_string.h>

// Empty when the identifier cannot be read.
String get_machine_guid();
// The same, read from a given file (one line; the line end is dropped).
String read_machine_guid_file(const char *path);
