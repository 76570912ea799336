// Natives that read or write the run state get it as their closure's one
// free variable, given when their module's table is filled (as a Lua C
// function gets its upvalues), so no native reaches a process-wide state.
// The free variable sits on the stack above the arguments: such a native
// addresses its arguments by their positive index only.
#pragma once

#include <korvelModuleArgs.h>
#include <velorn.h>

class SqModules;
struct LauncherRunState;

// Registers the module `name` with the table that `fill` fills from `state`.
void register_run_state_module(
  SqModules *modules, const char *name, void (*fill)(HSQUIRRELVM v, LauncherRunState &state), LauncherRunState &state);

// Adds the natives to the table on top of the stack, each holding `state`,
// which outlives the VM.
void add_run_state_natives(HSQUIRRELVM v, const bindvelorn::PlainNative *natives, int count, LauncherRunState &state);

// The run state the running native was given by add_run_state_natives:
// the value on top of the stack, so a native asks for it before it pushes
// anything.
LauncherRunState &native_run_state(HSQUIRRELVM v);
