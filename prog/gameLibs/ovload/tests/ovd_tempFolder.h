// A fresh folder under the temporary folder for one test, removed with
// everything in it at the end.
#pragma once

#include <ov_file.h>

#include <stdlib.h>
#include <string>

struct TempFolder
{
  TempFolder()
  {
    std::string pattern = ov_temp_folder().text() + "/ovload_test_XXXXXX";
    if (mkdtemp(pattern.data()))
      path = OvPath(pattern);
  }
  ~TempFolder()
  {
    if (!path.empty())
      ov_delete_tree(path, false);
  }
  OvPath at(const std::string &relative) const { return ov_path_join(path, relative); }

  OvPath path;
};
