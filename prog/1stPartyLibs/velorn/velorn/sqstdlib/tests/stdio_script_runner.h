// Runs a script with the stream, blob and file libraries bound beside the
// base and math libraries; `inspect` sees the VM before it closes.
#pragma once

#include "math_script_runner.h"
#include <wholeFile.h>

#include <sqstdio.h>

#include <stdio.h>
#include <string>

inline void bind_stdio_libs(HSQUIRRELVM v)
{
  sqstd_init_streamclass(v);
  sqstd_register_bloblib(v);
  sqstd_register_iolib(v);
}

inline std::string run_stdio_script(const std::string &src)
{
  return run_math_script(src.c_str(), bind_stdio_libs);
}
