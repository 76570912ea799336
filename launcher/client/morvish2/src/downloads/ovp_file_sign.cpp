/*
 * Loads a whole file into memory and checks the maker's signature over those bytes; a file that
 * cannot be read counts as unsigned.
 */
#include "ovp_file_sign.h"

#include <ovload/ovd_ovpFile.h>

#include <ov_file.h>
#include <ov_path.h>

#include <util/kvl_log.h>

bool verify_ovp_file_sign(const std::string &path, const std::string &pem_key)
{
  OvBytes bytes;
  if (!ov_read_file(OvPath(path.c_str()), bytes))
  {
    logdbg("Couldn't read %s, sign can't be checked", path.c_str());
    return false;
  }
  return ovd_verify_ovp_sign(bytes, pem_key);
}
