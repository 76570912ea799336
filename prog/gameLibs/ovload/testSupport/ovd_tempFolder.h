// The test kit's temporary tree (tempDir.h) in the download engine's path
// type: a fresh folder for one test, removed with everything in it at the
// end.
#pragma once

#include <ov_file.h>
#include <tempDir.h>

#include <string>

struct TempFolder : TempDir
{
  TempFolder() : TempDir("ovload_test"), path(TempDir::path) {}
  OvPath at(const std::string &relative) const { return ov_path_join(path, relative); }

  OvPath path; // empty when the folder could not be made
};
