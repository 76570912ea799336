// The native module "base64": strings and blobs to base64 text and back,
// in the standard alphabet with padding and the URL-safe one without.
#pragma once

#include <sqmodules.h>

namespace bindvelorn
{
void bind_base64(SqModules *module_mgr);
}
