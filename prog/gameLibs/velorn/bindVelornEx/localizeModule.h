// korvel.localize: the localization tables for scripts.
#pragma once

#include <velorn.h>

class DataBlock;
class SqModules;

namespace bindvelorn
{
void bind_korvel_localize(SqModules *modules);

// The DataBlock behind a script DataBlock instance at a stack index, or
// null; installed by the script DataBlock class's binding. While it is
// unset, initLocalization refuses every argument.
extern const DataBlock *(*get_script_datablock)(HSQUIRRELVM v, SQInteger idx);
} // namespace bindvelorn
