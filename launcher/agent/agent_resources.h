// The resources built into the program (res/make_resources.py makes their
// table at build time): the LOCALE table, the tray pictures "APP_ICON" and
// "APP_ICON_WHITE" and the language flags "LANGUAGE_EN" ... as PNG bytes.
#pragma once

#include <ov_text.h>

#include <stddef.h>
#include <string>

struct AgentResource
{
  const char *name;
  const unsigned char *data;
  size_t size;
};
extern const AgentResource agent_resources[];
extern const int agent_resource_count;

// The resource of that name, or null.
const AgentResource *find_agent_resource(const char *name);
// Its bytes; false (logged "Couldn't load resource %s") when there is none.
bool loadRcDataResource(const char *name, OvBytes &bytes);
// A file holding the picture resource, for the desktop parts that take a
// file: written once per process into a folder of this user's; empty when
// the resource is missing or cannot be written.
std::string agent_resource_file(const char *name);
// Removes the files agent_resource_file wrote (at exit).
void remove_agent_resource_files();
