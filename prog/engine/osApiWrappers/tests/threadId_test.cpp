/*
 * Checks that the main thread is whichever thread last called init_main_thread_id(), so a worker
 * can take the role and the first thread can take it back.
 */
#include <osApiWrappers/kvl_threadId.h>

#include <gtest/gtest.h>
#include <thread>

TEST(ThreadId, OnlyTheRecordedThreadIsMain)
{
  init_main_thread_id();
  EXPECT_TRUE(is_main_thread());
  std::thread([] {
    EXPECT_FALSE(is_main_thread());
    init_main_thread_id();
    EXPECT_TRUE(is_main_thread());
  }).join();
  EXPECT_FALSE(is_main_thread());
  init_main_thread_id();
  EXPECT_TRUE(is_main_thread());
}
