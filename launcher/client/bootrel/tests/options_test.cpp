/*
 * Checks how the self-updater reads its command line: options as exact tokens, the launcher's
 * program as a path within the launcher folder, and the two forwarded tokens. Each test builds a
 * CommandLine from a literal list and questions it directly or through the functions that take it.
 * Forwarded tokens may also come from environment variables, which are state of the whole process,
 * so a test that takes tokens first sets or clears both.
 */
#include "bootrel_options.h"
#include "bootrel_settings.h"

#include <passThroughTokens.h>

#include <gtest/gtest.h>

#include <stdlib.h>

using namespace bootrel;

TEST(BootrelOptions, OptionsAreWholeTokensComparedExactlyWithTheValueInTheNextToken)
{
  const CommandLine cmd({"-background", "", "-Background", "-appid", "vantorraZip", "-appid", "second", "-postinstallx",
    "-execpath"});
  EXPECT_TRUE(cmd.has(Option::Background));
  // The list holds no program name, so index 0 is the first argument.
  EXPECT_EQ(cmd.find(Option::Background), 0);
  EXPECT_FALSE(cmd.has(Option::PostInstall)) << "-postinstallx is another token";
  // An ASSERT, because the next line dereferences the pointer.
  ASSERT_NE(cmd.value(Option::AppId), nullptr);
  EXPECT_EQ(*cmd.value(Option::AppId), "vantorraZip") << "the first occurrence counts";
  EXPECT_EQ(cmd.value(Option::ExecPath), nullptr) << "the last token has no value";
  EXPECT_EQ(cmd.value(Option::LocalVersion), nullptr);
  EXPECT_FALSE(CommandLine().has(Option::Background));

  // Every option of the table is found by its own token.
  for (Option o : {Option::PostInstall, Option::NoGuiApp, Option::Background, Option::NotifyUserAboutFailure,
         Option::ConditionalGuiAppRestart, Option::ExecPath, Option::AppId, Option::LocalVersion})
    EXPECT_TRUE(CommandLine({option_spec(o).token}).has(o)) << option_spec(o).token;
}

TEST(BootrelOptions, TheLaunchersProgramMustLieInsideTheLauncherFolder)
{
  const struct
  {
    const char *value;
    // The accepted form has forward slashes, whichever kind came in. "bin/../../launcher" is
    // refused because it goes one folder down and two up, ending above the launcher folder.
    const char *program; // null: refused
  } cases[] = {
    {"launcher", "launcher"},
    {"bin\\launcher2", "bin/launcher2"},
    {"../launcher", nullptr},
    {"bin/../../launcher", nullptr},
    {"/usr/bin/launcher", nullptr},
    {"C:\\launcher.exe", nullptr},
    {"", nullptr},
  };
  for (const auto &c : cases)
  {
    // A refused value must leave the caller's string as it was, which this marker shows.
    std::string program = "before";
    EXPECT_EQ(launcher_program_option(CommandLine({"-execpath", c.value}), program), c.program != nullptr) << c.value;
    EXPECT_EQ(program, c.program ? c.program : "before") << c.value;
  }
  std::string program = "before";
  EXPECT_FALSE(launcher_program_option(CommandLine({"-appid", "x"}), program));
  EXPECT_EQ(program, "before");
}

TEST(BootrelOptions, ForwardedTokensTakeAnyFirstCharacterAndTheLastOneWins)
{
  const struct
  {
    const char *token;
    // Null means the token is not recognised; an empty string means it is recognised with an empty
    // value.
    const char *viewer;
    const char *onetime;
  } cases[] = {
    {"/viewer_id=abc", "abc", nullptr},
    {"?viewer_id=abc", "abc", nullptr},
    {"/viewer_id=", "", nullptr},
    {"viewer_id=abc", nullptr, nullptr}, // no first character
    {"/viewer_id", nullptr, nullptr},
    {"/onetime_token=t0k", nullptr, "t0k"},
    {"-onetime_token=", nullptr, ""},
    {"/onetime_token", nullptr, nullptr},
    {"/Viewer_id=abc", nullptr, nullptr},
  };
  for (const auto &c : cases)
  {
    // "-" stands for no result and is no case's value, so an empty value and a missing one stay
    // distinct.
    EXPECT_EQ(viewer_id_value(c.token).value_or("-"), c.viewer ? c.viewer : "-") << c.token;
    EXPECT_EQ(onetime_token_value(c.token).value_or("-"), c.onetime ? c.onetime : "-") << c.token;
  }
  // Values inherited from the test's own environment could fill a token, and the last check needs
  // the one-time token to be missing.
  unsetenv(VIEWER_ID_ENV);
  unsetenv(ONETIME_TOKEN_ENV);
  const ForwardedTokens t = take_forwarded_tokens(CommandLine({"/viewer_id=first", "/onetime_token=a", "/viewer_id=last"}));
  EXPECT_EQ(t.viewerId, "last");
  EXPECT_EQ(t.onetimeToken, "a");
  EXPECT_TRUE(t.complete());
  EXPECT_FALSE(take_forwarded_tokens(CommandLine({"/viewer_id=v"})).complete());
}

TEST(BootrelOptions, TokensHandedOnInTheEnvironmentAreTakenOutOfIt)
{
  setenv(VIEWER_ID_ENV, "from-env", 1);
  setenv(ONETIME_TOKEN_ENV, "secret-env", 1);
  const ForwardedTokens t = take_forwarded_tokens(CommandLine({"/viewer_id=from-argv"}));
  EXPECT_EQ(t.viewerId, "from-argv") << "a token on the command line comes later";
  EXPECT_EQ(t.onetimeToken, "secret-env");
  // The viewer id's variable must go as well, although the command line's value won over it.
  EXPECT_EQ(getenv(VIEWER_ID_ENV), nullptr);
  EXPECT_EQ(getenv(ONETIME_TOKEN_ENV), nullptr);
}

TEST(BootrelOptions, TheLoggedCommandLineHidesTheOneTimeToken)
{
  // The viewer id stays readable, and an empty one-time token is masked like a full one.
  EXPECT_EQ(CommandLine({"-appid", "xZip", "/viewer_id=42", "/onetime_token=hunter2", "?onetime_token="}).forLog(),
    "-appid xZip /viewer_id=42 /onetime_token=*** ?onetime_token=***");
}
