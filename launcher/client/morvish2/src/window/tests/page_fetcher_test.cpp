// A page's web resources over the online HTTP client, against a private
// nginx: the bytes reach the page that asked on the main thread; answers for
// a page replaced or a window gone meanwhile reach nobody; failures are logged.
#include "log_file.h"

#include <testServices.h>
#include <online_page_fetcher.h>
#include <ov_file.h>
#include <ov_http.h>
#include <window_fixture.h>

#include <chrono>
#include <thread>

namespace
{
// Enough for the slow location to take seconds at its rate.
constexpr size_t SLOW_BYTES = 3000;

struct Web
{
  std::string root, base;
};

const Web &web()
{
  static const Web w = [] {
    Web made;
    made.root = ov_make_temp_folder("page-fetch");
    ov_write_file(OvPath(made.root + "/img.png"), std::string("PNGBYTES"));
    ov_write_file(OvPath(made.root + "/style.css"), std::string("#t { behavior: carousel }"));
    ov_create_folders(OvPath(made.root + "/slow"));
    ov_write_file(OvPath(made.root + "/slow/big.bin"), std::string(SLOW_BYTES, 'x'));
    NginxOptions options;
    options.root = made.root;
    options.extra = "location /slow/ { limit_rate 1k; }";
    options.timeoutSeconds = 120;
    static const NginxTestServer nginx(options);
    if (nginx.running())
      made.base = nginx.httpUrl("");
    return made;
  }();
  return w;
}

class PageFetcherTest : public WindowTest
{
protected:
  OvHttp::Client client;
  std::unique_ptr<OnlinePageFetcher> fetcher;

  void SetUp() override
  {
    WindowTest::SetUp();
    ASSERT_FALSE(web().base.empty()) << "nginx did not start";
    fetcher = std::make_unique<OnlinePageFetcher>(&client);
    window = std::make_unique<AppWindow>(&files, fetcher.get());
    TestLogFile::instance().mark();
  }
  void TearDown() override
  {
    fetcher.reset();
    client.stopAll();
    WindowTest::TearDown();
  }
  std::string url(const char *path) { return web().base + path; }
  // Pumps the window's queue as the main loop would until `done` or the time is up.
  template <class F> bool pumpUntil(F done, int ms = 10000)
  {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done())
    {
      if (std::chrono::steady_clock::now() > until)
        return false;
      loop.pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
};
} // namespace

TEST_F(PageFetcherTest, AWebImageAndStyleSheetReachThePageOnTheMainThread)
{
  const std::string img = url("/img.png"), css = url("/style.css");
  openPage("<head><link rel=stylesheet href='" + css + "'></head><body style='width:200px;height:100px'><img src='" + img +
           "'><div id=t>x</div></body>");
  // Nothing touches the page before the main thread pumps.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(page().resource(img.c_str()), nullptr);
  ASSERT_TRUE(pumpUntil([&] { return page().resource(img.c_str()) && page().resource(css.c_str()); }));
  EXPECT_EQ(*page().resource(img.c_str()), "PNGBYTES");
  EXPECT_EQ(el("#t")->behaviors.size(), 1u);
}

TEST_F(PageFetcherTest, ASlowAnswerForAReplacedPageOrAGoneWindowReachesNobody)
{
  const std::string slow = url("/slow/big.bin");
  openPage("<body style='width:200px;height:100px'><img src='" + slow + "'></body>");
  files.files["main.html"] = "<body style='width:200px;height:100px'><div id=other></div></body>";
  ASSERT_TRUE(window->loadSkin("main.html"));
  // Longer than the slow answer takes at its rate.
  pumpUntil([] { return false; }, int(SLOW_BYTES / 1024 + 2) * 1000);
  EXPECT_EQ(page().resource(slow.c_str()), nullptr);

  // The window and its fetcher go while the answer is on its way; the
  // request thread must touch neither (the sanitizer builds see it).
  files.files["main.html"] = "<body style='width:200px;height:100px'><img src='" + slow + "'></body>";
  ASSERT_TRUE(window->loadSkin("main.html"));
  app_wnd_proc(WM_CLOSE, 0, 0);
  loop.pump();
  fetcher.reset();
  window.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  loop.pump();
}

TEST_F(PageFetcherTest, AFailedFetchIsLoggedAndThePageGoesWithoutIt)
{
  const std::string missing = url("/missing.png");
  openPage("<body style='width:200px;height:100px'><img src='" + missing + "'></body>");
  ASSERT_TRUE(pumpUntil([&] { return TestLogFile::instance().count("Couldn't fetch page resource " + missing) > 0; }));
  EXPECT_GE(TestLogFile::instance().count("Couldn't fetch page resource " + missing + ", error 22"), 1);
  EXPECT_EQ(page().resource(missing.c_str()), nullptr);
}
