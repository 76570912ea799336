// The native module "platform": the user's locale, the platform and host
// names, the processor architecture and core count, and the console-model
// constants shared with the console builds (here the model is always 0).
#pragma once

#include <sqmodules.h>

#include <string>

namespace bindvelorn
{
// The language and country of a POSIX locale name ("de_DE.UTF-8" gives de
// and DE); "C", "POSIX" and an empty name give en and US. False for a name
// of another form.
bool parse_locale_name(const char *name, std::string &lang, std::string &country);

// Fills the table on top of the stack.
void fill_platform(HSQUIRRELVM v);
void bind_platform(SqModules *module_mgr);
} // namespace bindvelorn
