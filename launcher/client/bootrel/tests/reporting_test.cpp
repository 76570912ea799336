// What the self-updater tells the user and the maker's services: the
// failure notice with the watchdog paused, the project that tags the
// counters, and the counters themselves.
#include "bootrel_crash.h"
#include "bootrel_handover.h"
#include "bootrel_stats.h"
#include "bootrel_test_kit.h"

#include <message_box_provider.h>
#include <ov_watchdog.h>
#include <udp_receiver.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

using namespace bootrel;

namespace
{
// The box callback is a plain function, so it reaches the running test through this list and the
// pointer below. Each question adds one line, and the notice test empties the list before each
// case so that an earlier box cannot satisfy a later one.
std::vector<std::string> asked;
// Points at a watchdog on the test's stack. It has to go back to null before that test returns, or
// a later question would read a dead object.
OvWatchdog *watched = nullptr;

int recordBox(const MessageBoxQuestion &q)
{
  // The suffix is added while the box is up, which is the one moment the pause can be seen. A
  // single string comparison then covers caption, text and watchdog state; with no watchdog set,
  // the suffix is left out.
  asked.push_back(std::string(q.caption) + ": " + q.text + (watched && !watched->enabledEvent.isSet() ? " (paused)" : ""));
  return int(MessageBoxButton::Ok);
}

void setMtime(const std::string &path, time_t when)
{
  // Access and modification time get the same value. The ASSERT needs a function returning void,
  // and it ends this helper alone, not the calling test.
  const timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}
} // namespace

TEST(BootrelNotice, TheFailureIsShownWithTheWatchdogPausedOnlyWhenAskedForAndNotInBackground)
{
  TempDir dir("bootrel_notice");
  JobSettings js(dir.path);
  OvWatchdog watchdog(20);
  js.settings.watchdog = watched = &watchdog;
  set_message_box_answer_provider(recordBox);
  const struct
  {
    std::vector<std::string> tokens;
    bool background;
    bool shown;
  } cases[] = {
    {{"-notify_user_about_failure"}, false, true},
    {{"-notify_user_about_failure"}, true, false},
    {{}, false, false},
  };
  // The second case has the switch as well but runs in the background, so it expects an empty
  // list. That tells the two conditions apart.
  for (const auto &c : cases)
  {
    asked.clear();
    js.settings.cmd = CommandLine(c.tokens);
    js.settings.backgroundMode = c.background;
    notify_user_about_failure(js.settings);
    EXPECT_EQ(asked, c.shown ? std::vector<std::string>{"Launcher update error: Couldn't update Launcher in " + dir.path +
                                                         " (paused)"}
                             : std::vector<std::string>{});
    // Checked for the silent cases too: a path that shows no box must not leave the watchdog
    // paused.
    EXPECT_TRUE(watchdog.enabledEvent.isSet()) << "armed again after the box";
  }
  set_message_box_answer_provider(nullptr);
  watched = nullptr;
}

TEST(BootrelStats, TheProjectIsTheNewestPackageDescriptionsOrThatOfTheUiArchive)
{
  const time_t now = time(nullptr);
  const struct
  {
    const char *what;
    std::vector<std::pair<const char *, time_t>> ovps;
    const char *project;
  } cases[] = {
    {"the newer one", {{"vantorra.ovp", now}, {"vantorra_old.ovp", now - 100}}, "vantorra"},
    {"a suffix in any case", {{"vantorra_OLD.ovp", now}}, "vantorra"},
    {"no name before the suffix", {{"_old.ovp", now}}, "_old"},
    {"a tie: the first in order without case", {{"Beta.ovp", now}, {"alpha.ovp", now}}, "alpha"},
    {"no time", {{"timeless.ovp", 0}}, "unknown"},
  };
  for (const auto &c : cases)
  {
    // A new folder for each case, since packages left by the previous one would compete on time.
    TempDir dir("bootrel_project");
    // Writing a file stamps it with the current time, so the wanted time is set afterwards, on the
    // path that write returns. In the tie case both times are equal and byte order would put
    // "Beta" before "alpha"; the expected "alpha" shows that case is ignored.
    for (const auto &[name, mtime] : c.ovps)
      setMtime(dir.write(name, "d4:infoe"), mtime);
    EXPECT_EQ(detect_stats_project_from_ovp(OvPath(dir.path)), c.project) << c.what;
  }

  TempDir dir("bootrel_project");
  EXPECT_EQ(detect_stats_project_from_ovp(OvPath(dir.path)), "unknown") << "no description, no UI archive";
  // The first entry matches and is overruled by the third, whose name differs just in letter case.
  // The second lies in a folder and does not count.
  ASSERT_TRUE(write_raw_zip(dir.file("launcherr.dat"),
    {{"settings.blk", "statProject:t=\"first\"\n"}, {"ui/SETTINGS.blk", "statProject:t=\"not at the root\"\n"},
      {"Settings.BLK", "statProject:t=\"tessarine\"\n"}}));
  EXPECT_EQ(detect_stats_project_from_ovp(OvPath(dir.path)), "tessarine") << "the last matching entry decides";
  // A readable archive whose settings lack statProject ends at "unknown", the same answer as the
  // unreadable file below.
  ASSERT_TRUE(write_raw_zip(dir.file("launcherr.dat"), {{"settings.blk", "appId:t=\"x\"\n"}}));
  EXPECT_EQ(detect_stats_project(OvPath(dir.path)), "unknown");
  write_bytes(dir.file("launcherr.dat"), "not a zip");
  EXPECT_EQ(detect_stats_project(OvPath(dir.path)), "unknown");
}

TEST(BootrelStats, CountersCarryTheTagsOfTheSelfUpdater)
{
  TempDir dir("bootrel_stats");
  JobSettings js(dir.path);
  UdpReceiver statsd;
  js.build.statsdHost = "127.0.0.1";
  js.build.statsdPort = statsd.port();
  // Written before the first counter is sent, because the project tag expected below comes from
  // this package's name.
  write_bytes(dir.file("vantorra.ovp"), "d4:infoe");
  set_reporting_settings(&js.settings);
  send_stat_counter("version.1_0_0_55", 1);
  send_stat_counter("error_unpack", 1);
  EXPECT_EQ(statsd.next(), "version.1_0_0_55,env=production,circuit=production,application=bootrel,project=vantorra,"
                           "platform=linux64,host=host_client:1|c");
  // Thirteen characters are "error_unpack" (12) and the comma after it, so the name is compared
  // whole and the tags, checked above, are not repeated.
  EXPECT_EQ(statsd.next().substr(0, 13), "error_unpack,");
  shutdown_stats();
  // The settings are a local of this test, so the pointer handed over above must not outlive it.
  set_reporting_settings(nullptr);
}
