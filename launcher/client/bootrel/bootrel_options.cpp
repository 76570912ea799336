/*
 * Reads the command line as whole tokens and collects the two values handed on to the launcher.
 * CommandLine looks options up through option_spec() in one table, and find() carries both has()
 * and value(). take_forwarded_tokens() empties the environment variables first and then lets
 * command-line tokens override them, while forLog() uses the same token test to mask the one-time
 * value.
 */
#include "bootrel_options.h"

#include <passThroughTokens.h>

#include <stdlib.h>
#include <string.h>

namespace bootrel
{
namespace
{
const OptionSpec OPTIONS[] = {
  {Option::PostInstall, "-postinstall", false,
    "post-install mode: no single-instance check; the post-install job runs instead of the update job"},
  {Option::NoGuiApp, "-no_gui_app", false,
    "the launcher is not restarted after an update; a fresh post-install instance gets -no_gui_app too"},
  {Option::Background, "-background", false,
    "no message boxes; a restarted launcher gets -background (read once the single-instance check passed)"},
  {Option::NotifyUserAboutFailure, "-notify_user_about_failure", false,
    "a failure is shown to the user, unless in background mode"},
  {Option::ConditionalGuiAppRestart, "-conditional_gui_app_restart", false,
    "the launcher is restarted only when it removed its restart request itself"},
  {Option::ExecPath, "-execpath", true, "the launcher's program, relative to the launcher folder"},
  {Option::AppId, "-appid", true, "the application id of the version and update requests"},
  {Option::LocalVersion, "-localversion", true, "the installed launcher version of the version request"},
};

// Any first character, then the name at characters 2 and on.
std::optional<std::string> tokenValue(const std::string &token, const char *form)
{
  // For the viewer id name is 10: a token needs at least 11 characters, those at index 1 to 10 are
  // compared, and the value starts at index 11. "-viewer_id=42" gives "42"; "-viewer_id=" gives an
  // empty value, not nullopt.
  const size_t name = strlen(form) - 1; // without the leading '/'
  if (token.size() < name + 1 || token.compare(1, name, form + 1) != 0)
    return std::nullopt;
  return token.substr(1 + name);
}

std::string takeEnvironment(const char *name)
{
  const char *value = getenv(name);
  // Copied before unsetenv(), which may invalidate the pointer from getenv().
  std::string taken = value ? value : "";
  unsetenv(name);
  return taken;
}
} // namespace

const OptionSpec &option_spec(Option option)
{
  for (const OptionSpec &spec : OPTIONS)
    if (spec.option == option)
      return spec;
  // Reached only by an Option without a row, which would then be read as -postinstall: a new
  // enumerator needs its row in OPTIONS.
  return OPTIONS[0];
}

CommandLine CommandLine::fromArgs(int argc, const char *const *argv)
{
  std::vector<std::string> tokens;
  for (int i = 1; i < argc; i++)
    tokens.emplace_back(argv[i]);
  return CommandLine(std::move(tokens));
}

int CommandLine::find(Option option) const
{
  const char *token = option_spec(option).token;
  for (size_t i = 0; i < list.size(); i++)
    if (list[i] == token)
      return int(i);
  return -1;
}

const std::string *CommandLine::value(Option option) const
{
  const int at = find(option);
  // With the tokens "-appid" and "42", at is 0 and token 1 is the value; with "-appid" alone 1 < 1
  // fails and the result is null. The pointer leads into list and must not outlive it.
  return at >= 0 && size_t(at) + 1 < list.size() ? &list[size_t(at) + 1] : nullptr;
}

std::string CommandLine::forLog() const
{
  std::string line;
  for (size_t i = 0; i < list.size(); i++)
  {
    if (i)
      line += ' ';
    if (onetime_token_value(list[i]))
      line += list[i].substr(0, strlen(ONETIME_TOKEN_TOKEN)) + "***";
    else
      line += list[i];
  }
  return line;
}

std::optional<std::string> viewer_id_value(const std::string &token) { return tokenValue(token, VIEWER_ID_TOKEN); }

std::optional<std::string> onetime_token_value(const std::string &token)
{
  return viewer_id_value(token) ? std::nullopt : tokenValue(token, ONETIME_TOKEN_TOKEN);
}

ForwardedTokens take_forwarded_tokens(const CommandLine &cmd)
{
  ForwardedTokens tokens;
  tokens.viewerId = takeEnvironment(VIEWER_ID_ENV);
  tokens.onetimeToken = takeEnvironment(ONETIME_TOKEN_ENV);
  // A later match overwrites an earlier one even with an empty value, which leaves the pair
  // incomplete.
  for (const std::string &token : cmd.tokens())
    if (const std::optional<std::string> viewer = viewer_id_value(token))
      tokens.viewerId = *viewer;
    else if (const std::optional<std::string> onetime = onetime_token_value(token))
      tokens.onetimeToken = *onetime;
  return tokens;
}
} // namespace bootrel
