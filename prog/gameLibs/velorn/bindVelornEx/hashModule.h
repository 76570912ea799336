// The native module "hash": MD5, SHA-1, SHA-256 and SHA3-256 of strings and
// files as lower-case hexadecimal, CRC-32 and version-7 UUID texts.
#pragma once

#include <sqmodules.h>

namespace bindvelorn
{
void bind_hash(SqModules *module_mgr);
}
