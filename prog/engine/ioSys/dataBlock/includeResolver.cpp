// The process-wide resolver of "#name" includes against a root folder.
#include <ioSys/kvl_dataBlock.h>

GenericRootIncludeFileResolver generic_root_include_file_resolver;

bool GenericRootIncludeFileResolver::resolveIncludeFile(String &inout_fname)
{
  const char *name = inout_fname.c_str();
  if (!*name)
    return false;
  if (*name == '#')
  {
    String resolved;
    resolved.printf(0, "%s/%s", rootDir.c_str(), name + 1);
    inout_fname = resolved;
    return true;
  }
  return *name == '%'; // a mount-point path stays as it is; others resolve against the includer
}
