// Opening the display under a private Xvfb leaves the locale as the program
// set it, in a session without LANG: GTK would set every category from the
// environment, the character type back to ASCII and the number format from
// an LC_NUMERIC that the program did not choose.
#include <gtk_loop.h>

#include <missingTool.h>
#include <xvfb_session.h>

#include <gtest/gtest.h>

#include <locale.h>
#include <stdlib.h>
#include <string>

TEST(GtkDisplay, OpeningItKeepsTheCharacterLocaleAndTheNumberFormat)
{
  KV_SKIP_THREADS_IN_FORKED_CHILD_UNDER_TSAN();
  if (system("command -v Xvfb >/dev/null 2>&1") != 0)
    KV_SKIP_MISSING_TOOL("Xvfb");
  Xvfb x;
  ASSERT_TRUE(x.start());
  ReportingChild child;
  ASSERT_TRUE(child.start([&](int report) {
    prepare_view_environment(x.display);
    for (const char *name : {"LANG", "LC_ALL", "LC_CTYPE"})
      unsetenv(name);
    setenv("LC_NUMERIC", "C.UTF-8", 1);
    setlocale(LC_CTYPE, "C.UTF-8");
    setlocale(LC_NUMERIC, "C");
    const bool opened = gtk_display_available();
    const std::string line = std::string(opened ? "opened" : "not opened") + ", LC_CTYPE " +
                             setlocale(LC_CTYPE, nullptr) + ", LC_NUMERIC " + setlocale(LC_NUMERIC, nullptr) + "\n";
    (void)!write(report, line.data(), line.size());
  }));
  EXPECT_EQ(child.readLine(30000), "opened, LC_CTYPE C.UTF-8, LC_NUMERIC C");
  const int status = child.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
