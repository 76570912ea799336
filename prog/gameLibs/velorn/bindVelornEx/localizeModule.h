// korvel.localize: the localization tables for scripts.
#pragma once

#include <velorn.h>

class DataBlock;
class SqModules;

namespace bindvelorn
{
void bind_korvel_localize(SqModules *modules);
} // namespace bindvelorn
