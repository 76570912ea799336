// The native module "ovpfile_parse": one string or integer of a bencoded
// file (a package description) named by a key path such as "info/name".
// Each call reads and decodes the whole file again; nothing is kept.
#pragma once

#include <sqmodules.h>

namespace bindvelorn
{
void bind_ovpfile_parse(SqModules *module_mgr);
}
