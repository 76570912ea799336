// The native script modules of the launcher, in the order they are bound.
// A module joins the table once its library is part of the build.
#pragma once

class SqModules;

struct LauncherNativeModule
{
  const char *name; // as scripts require it
  void (*bind)(SqModules *modules);
};

const LauncherNativeModule *launcher_native_modules(int &count);
