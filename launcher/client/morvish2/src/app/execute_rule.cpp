/*
 * Splits a command at its first space and accepts the program only if joining it to the folder,
 * canonicalising the result and making that relative again gives back the same text, letter case
 * aside.
 */
#include "execute_rule.h"

#include <ov_path.h>
#include <ov_text.h>
#include <util/kvl_log.h>

#include <strings.h>

namespace
{
bool climbsOut(const std::string &part)
{
  for (const std::string &c : ov_split(part, '/'))
    if (c.empty() || c == "." || c == "..")
      return true;
  return false;
}
} // namespace

bool accept_execute_command(const std::string &execute, const std::string &folder, std::string &program,
  std::string &parameters)
{
  // Without a space, find gives npos and the whole text is the program; "bin/run -a b" gives
  // "bin/run" and "-a b".
  const size_t blank = execute.find(' ');
  const std::string part = execute.substr(0, blank);
  const std::string params = blank == std::string::npos ? std::string() : execute.substr(blank + 1);
  if (part.empty())
    return false;
  OvPath resolved(folder);
  resolved.append(part);
  resolved.canonicalize();
  OvPath relative = resolved;
  relative.makeRelative(OvPath(folder));
  // Against the text as given: a normalised form would let "./x" or "a//x" pass.
  if (part[0] == '/' || climbsOut(part) || strcasecmp(relative.c_str(), part.c_str()) != 0)
  {
    logdbg("\"execute\" contains path \"%s\" outside folder %s", resolved.c_str(), folder.c_str());
    // A refusal leaves program and parameters as the caller passed them.
    return false;
  }
  program = resolved.text();
  parameters = params;
  logdbg("After all we execute \"%s\" %s", program.c_str(), parameters.c_str());
  return true;
}
