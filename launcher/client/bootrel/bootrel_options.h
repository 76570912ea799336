// The self-updater's command line: its arguments as a list of tokens, its
// options read from one table as whole tokens, exactly and case-sensitively
// (a value is the token after its option; the first occurrence counts), and
// the two tokens it hands on to the launcher it restarts. Engine switches
// mean nothing here: the engine never sees these arguments.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace bootrel
{
enum class Option
{
  PostInstall,
  NoGuiApp,
  Background,
  NotifyUserAboutFailure,
  ConditionalGuiAppRestart,
  ExecPath,
  AppId,
  LocalVersion,
};

struct OptionSpec
{
  Option option;
  const char *token;
  bool takesValue;
  const char *effect;
};
const OptionSpec &option_spec(Option option);

class CommandLine
{
public:
  CommandLine() = default;
  explicit CommandLine(std::vector<std::string> tokens) : list(std::move(tokens)) {}
  // argv[1] to argv[argc - 1].
  static CommandLine fromArgs(int argc, const char *const *argv);

  const std::vector<std::string> &tokens() const { return list; }
  // The first token equal to the option's, or -1.
  int find(Option option) const;
  bool has(Option option) const { return find(option) >= 0; }
  // The token after the option's; null when the option is absent or last.
  const std::string *value(Option option) const;
  // The tokens joined with blanks, a one-time token's value shown as "***".
  std::string forLog() const;

private:
  std::vector<std::string> list;
};

// The viewer id and the one-time token: from the environment, where a
// self-updater that started this one put them, then from tokens whose
// characters 2 to 11 are "viewer_id=" or 2 to 15 "onetime_token=" (a later
// one replaces an earlier one). Both are handed on only when both are set.
struct ForwardedTokens
{
  std::string viewerId, onetimeToken;
  bool complete() const { return !viewerId.empty() && !onetimeToken.empty(); }
};
// The token's value when it is such a token.
std::optional<std::string> viewer_id_value(const std::string &token);
std::optional<std::string> onetime_token_value(const std::string &token);
// Reads both places; the environment variables are removed, so that what
// this program starts inherits them only where it asks for it.
ForwardedTokens take_forwarded_tokens(const CommandLine &cmd);
} // namespace bootrel
