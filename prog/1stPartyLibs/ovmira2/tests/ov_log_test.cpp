#include <ov_logCapture.h>

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::vector<std::string> &calls = LogCapture::calls();
const OvLogSink capture_sink = LogCapture::record;
} // namespace

TEST(OvLog, ALineIsOneSinkCallAndANewlineWhileThatSwitchIsOn)
{
  LogCapture capture;
  ov_log("abc %d", 1);
  ov_log("%s", ""); // an empty text reaches no sink
  ov_log_set_newline(false);
  ov_log("def");
  EXPECT_EQ(calls, (std::vector<std::string>{"abc 1", "\n", "def"}));
}

TEST(OvLog, LinesHaveNoLengthLimit)
{
  LogCapture capture;
  const std::string long_text(100000, 'x');
  ov_log("%s!", long_text.c_str());
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], long_text + "!");
}

TEST(OvLog, SetSinkReturnsTheSinkItReplacedAndANullSinkSilences)
{
  LogCapture capture;
  EXPECT_EQ(ov_log_set_sink(nullptr), capture_sink);
  ov_log("lost");
  EXPECT_EQ(ov_log_set_sink(capture_sink), nullptr);
  EXPECT_TRUE(calls.empty());
  EXPECT_NE(capture.previous, nullptr); // the debug output, before any program's sink
}

TEST(OvLog, TheThreadPrefixNamesTheCallingThread)
{
  LogCapture capture;
  ov_log_set_thread_prefix(true);
  ov_log_set_newline(false);
  ov_log("x");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].rfind("[Thread ", 0), 0u) << calls[0];
  EXPECT_EQ(calls[0].substr(calls[0].size() - 3), "] x") << calls[0];
}

TEST(OvLog, LinesFromManyThreadsNeverInterleave)
{
  LogCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([t] {
      for (int i = 0; i < 500; i++)
        ov_log("thread %d line %d", t, i);
    });
  for (std::thread &th : threads)
    th.join();
  // A thread an earlier test left running may log in between: only these
  // threads' lines count, each followed by its own line end.
  size_t ours = 0;
  for (size_t i = 0; i < calls.size(); i++)
    if (calls[i].rfind("thread ", 0) == 0)
    {
      ours++;
      ASSERT_LT(i + 1, calls.size());
      EXPECT_EQ(calls[i + 1], "\n") << calls[i];
    }
  EXPECT_EQ(ours, 2000u);
}
