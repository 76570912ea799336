// The script class "DataBlock": the engine's configuration tree for
// scripts. An instance owns its block (made by the constructor or a clone)
// or borrows one (a child reached through another instance, whose
// `__blkOwner` keeps that instance alive). Removing, clearing or loading
// over children ends their instances: a later use raises "DataBlock was
// removed".
#pragma once

#include <ioSys/kvl_dataBlock.h>
#include <velorn.h>

class SqModules;

namespace bindvelorn
{
// Binds the class and registers it as the module "DataBlock"; without file
// operations, load, tryLoad and the two saves raise "file operations not
// allowed". korvel.math must be bound in the VM first.
void vbind_bind_datablock(SqModules *module_mgr, bool allow_file_access);
// Pushes a borrowed instance for a child block reached through the
// instance at stack position 1 (null for a null block).
void push_child_block(HSQUIRRELVM vm, DataBlock *blk);
// Pushes an instance that borrows a block native code keeps alive for as
// long as scripts may hold it (the engine's settings block); false, nothing
// pushed, when the class is not bound in the VM.
bool push_borrowed_datablock(HSQUIRRELVM vm, DataBlock *blk);
// The block of the DataBlock instance at idx; null for any other value and
// for an instance whose block was removed. Raises nothing.
DataBlock *get_script_datablock(HSQUIRRELVM vm, SQInteger idx);
} // namespace bindvelorn
