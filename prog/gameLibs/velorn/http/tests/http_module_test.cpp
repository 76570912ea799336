// korvel.http from scripts: every argument check, the bodies and headers
// that go out, the response tables that come back, downloads that leave
// the target alone unless they succeed, and a VM closing mid-request.
#include "http_module_vm.h"

#include "../httpUrlCheck.h"
#include <memoryPeak.h>
#include <wholeFile.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <algorithm>
#include <fstream>
#include <sstream>

namespace
{
// Skips names that begin with a dot, which removes "." and "..". A folder that cannot be opened
// gives an empty list, just like an empty one.
std::vector<std::string> folder_entries(const std::string &dir)
{
  std::vector<std::string> out;
  if (DIR *d = opendir(dir.c_str()))
  {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.')
        out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}

// Calls the check directly, without a VM. Two rows place "good" where it is not the host: before
// the @ it is user info, and after a # it belongs to the fragment, so both name evil.
TEST(HttpUrlCheck, OnlyWebSchemesAndTheHostLibcurlWouldReach)
{
  bindvelorn::HostSet hosts{"good"};
  struct Case
  {
    const char *url;
    bool limited;
    const char *error; // null: allowed
  } cases[] = {
    {"http://good/path", true, nullptr},
    {"HTTPS://good:8443/x?y#z", true, nullptr},
    {"http://good:x@evil/", true, "Request to host 'evil' is forbidden"},
    {"http://evil#@good/", true, "Request to host 'evil' is forbidden"},
    {"http://good.evil/", true, "Request to host 'good.evil' is forbidden"},
    {"http://anything.example/", false, nullptr},
    {"file:///etc/passwd", false, "Unknown scheme (only http and https are supported)"},
    {"smb://good/share", true, "Unknown scheme (only http and https are supported)"},
    {"good/path", false, "Unknown scheme (only http and https are supported)"},
    {"http://", false, "Host name / address required"},
    {"http://[::1", false, "Malformed url: "},
  };
  for (const Case &c : cases)
  {
    std::string err;
    bool ok = bindvelorn::http_url_allowed(c.url, c.limited ? &hosts : nullptr, err);
    EXPECT_EQ(ok, c.error == nullptr) << c.url << ": " << err;
    if (c.error)
    {
      // rfind with position 0 can match only at the start, so this is a prefix test: "Malformed
      // url: " passes whatever reason libcurl appends.
      EXPECT_EQ(err.rfind(c.error, 0), 0u) << c.url << ": " << err;
    }
  }
}

// One server is shared by the whole suite, while each test gets a TempDir of its own for the files
// it downloads.
class HttpModule : public ::testing::Test
{
protected:
  static void SetUpTestSuite() { server = new PythonTestServer(KV_HTTP_TEST_DIR); }
  static void TearDownTestSuite()
  {
    delete server;
    server = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(server->running()); }
  static std::string url(const char *path) { return server->url(path); }
  static PythonTestServer *server;
  TempDir dir;
};
PythonTestServer *HttpModule::server = nullptr;

// Each call must fail while its script runs, so that run() returns the message. The httpDownload
// rows add valid arguments one after another, which lets each row get as far as the next check.
TEST_F(HttpModule, ArgumentErrorsStartNothingAndLeaveNoFile)
{
  HttpModuleVm vm;
  std::string u = "\"" + url("/text") + "\"";
  std::string target = "\"" + dir.path + "/file.bin\"";
  struct Case
  {
    std::string call, error; // error: the message's beginning
  } cases[] = {
    {"httpRequest({})", "No url provided"},
    {"httpRequest({url = \"\"})", "No url provided"},
    {"httpRequest({url = \"file:///etc/passwd\"})", "Unknown scheme (only http and https are supported)"},
    {"httpRequest({url = \"http://[::1\"})", "Malformed url: "},
    {"httpRequest({url = " + u + ", method = \"get\"})", "Only GET, POST and HEAD methods are supported"},
    {"httpRequest({url = " + u + ", data = \"a\", json = \"b\"})",
      "Only one of 'data' and 'json' arguments can be provided"},
    {"httpRequest({url = " + u + ", data = 1})", "Unsupported 'data' type integer (0X"},
    {"httpRequest({url = " + u + ", json = [1]})", "Unsupported 'json' type array (0X"},
    {"httpRequest({url = " + u + ", headers = {[1] = \"x\"}})", "Header name is not a string"},
    {"httpRequest({url = " + u + ", callback = 5})", "Provided callback is not of callable type"},
    {"httpRequest({url = " + u + ", respEventId = 5})", "'respEventId' must be a string"},
    {"httpFetch({url = \"smb://host/share\"})", "Unknown scheme (only http and https are supported)"},
    {"httpDownload({})", "Url is required and must be a string"},
    {"httpDownload({url = \"file:///x\", filepath = " + target + "})", "Unknown scheme"},
    {"httpDownload({url = " + u + "})", "Filepath is required and must be a string"},
    {"httpDownload({url = " + u + ", filepath = \"/no/such/folder/f\"})", "Directory /no/such/folder"},
    {"httpDownload({url = " + u + ", filepath = " + target + "})", "doneEventId is required and must be a string"},
    {"httpDownload({url = " + u + ", filepath = " + target + ", doneEventId = \"d\", progressEventId = 1})",
      "progressEventId must be a string"},
    {"httpDownload({url = " + u + ", filepath = " + target + ", doneEventId = \"d\"})", "id is required must be a string"},
    {"httpDownload({url = " + u + ", filepath = " + target + ", doneEventId = \"d\", id = \"i\", updatePeriodMs = \"x\"})",
      "updatePeriodMs must be an integer"},
    {"httpDownload({url = " + u + ", filepath = " + target + ", doneEventId = \"d\", id = \"i\", preallocateFile = 1})",
      "preallocateFile must be a bool"},
    {"httpDownload({url = " + u + ", filepath = " + target + ", doneEventId = \"d\", id = \"i\", stallTimeoutMs = 1.5})",
      "stallTimeoutMs must be an integer"},
  };
  for (const Case &c : cases)
  {
    // A call that wrongly succeeds gives an empty string, which fails the prefix test below as
    // well.
    std::string err = vm.run("::http." + c.call);
    EXPECT_EQ(err.rfind(c.error, 0), 0u) << c.call << " -> " << err;
  }
  EXPECT_EQ(httprequests::requests_in_flight(), 0);
  EXPECT_TRUE(folder_entries(dir.path).empty());
}

// The /echo answer describes the received request as JSON text, and the rows search it for
// fragments. Without a usable method POST is expected, GET sends no body, and the caller's content
// type replaces the one implied by json, whatever the case of its name.
TEST_F(HttpModule, WhatGoesOut)
{
  HttpModuleVm vm;
  std::string echo = "\"" + url("/echo") + "\"";
  struct Case
  {
    const char *params;
    // A HEAD answer has no body, so its row can only require that "method" is absent.
    std::vector<const char *> sent, notSent;
  } cases[] = {
    {"data = {[\"k y\"] = \"v&w=z\"}", {R"("method": "POST")", R"("body": "k%20y=v%26w%3Dz")"}, {}},
    {"json = {k = \"v\"}", {R"("content-type": "application/json")", R"("body": "{\"k\":\"v\"}")"}, {}},
    {"json = \"[1]\", headers = {[\"CONTENT-TYPE\"] = \"text/x\"}", {R"("content-type": "text/x")"}, {"application/json"}},
    {"data = ::blob", {R"("content-type": "application/octet-stream")", R"("body": "AB")"}, {}},
    {"method = \"GET\", data = \"abc\"", {R"("method": "GET")", R"("body": "")"}, {}},
    {"method = 5", {R"("method": "POST")", R"("content-length": "0")"}, {}},
    {"method = \"HEAD\"", {}, {"method"}},
    {"userAgent = \"ua/1\", headers = {[\"X-N\"] = 7}", {R"("user-agent": "ua/1")", R"("x-n": "7")"}, {}},
  };
  ASSERT_EQ(vm.run("let { blob } = require(\"iostream\"); ::blob <- blob(); ::blob.writen('A', 'b'); ::blob.writen('B', 'b')"), "");
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.params);
    // A missing body becomes "" because null means "no answer yet" to the wait below; without this
    // the HEAD row would run into the time-out.
    ASSERT_EQ(vm.run(std::string("::got <- null; ::http.httpRequest({url = ") + echo + ", " + c.params +
                     ", callback = @(r) ::got = r?.body?.as_string() ?? \"\"})"),
      "");
    ASSERT_TRUE(vm.pumpUntil("::got != null"));
    std::string got = vm.eval("::got");
    for (const char *s : c.sent)
      EXPECT_NE(got.find(s), std::string::npos) << s << " in " << got;
    for (const char *s : c.notSent)
      EXPECT_EQ(got.find(s), std::string::npos) << s << " in " << got;
  }
}

// The first request has both a callback and an event, and each must receive the same table.
TEST_F(HttpModule, ResponseTablesOfCallbacksEventsAndFutures)
{
  HttpModuleVm vm;
  std::string headers = "\"" + url("/headers") + "\"", head = "\"" + url("/text") + "\"";
  // dump sorts the keys to give a stable line, and shows the headers entry as X-Dup alone, so each
  // expected line also proves which keys the table has.
  ASSERT_EQ(vm.run(R"(
    ::dump <- function(r) {
      let keys = r.keys()
      keys.sort()
      return " ".join(keys.map(@(k) k == "body" ? $"body={r.body.as_string()}"
        : k == "headers" ? $"X-Dup={r.headers?["X-Dup"]}" : $"{k}={r[k]}"))
    }
    ::eb.subscribe("answer", @(r) ::log.append($"event: {::dump(r)}"))
    ::http.httpRequest({url = )" + headers + R"(, method = "GET", context = "c1", respEventId = "answer",
      callback = @(r) ::log.append($"callback: {::dump(r)}")})
    ::http.httpRequest({url = )" + head + R"(, method = "HEAD", needResponseHeaders = false,
      callback = @(r) ::log.append($"bare: {::dump(r)}")})
    ::http.httpRequest({url = )" + head + R"(, method = "GET"})
    async function fetchOne() {
      let r = await ::http.httpFetch({url = )" + headers + R"(, method = "GET"})
      ::log.append($"future: {::dump(r)}")
    }
    fetchOne())"),
    "");
  // Callback and event come from the first request, bare and future from two others. Their order
  // is not fixed, so the checks below pick each line by its prefix.
  ASSERT_TRUE(vm.pumpUntil("::log.len() == 4"));
  EXPECT_EQ(vm.eval("::log.filter(@(l) l.startswith(\"callback\"))[0]"),
    "callback: body=ok context=c1 X-Dup=two http_code=200 status=0");
  EXPECT_EQ(vm.eval("::log.filter(@(l) l.startswith(\"event\"))[0]"), "event: body=ok context=c1 X-Dup=two http_code=200 status=0");
  // For HEAD without response headers the body and headers keys are absent altogether, while
  // context stays as null.
  EXPECT_EQ(vm.eval("::log.filter(@(l) l.startswith(\"bare\"))[0]"), "bare: context=null http_code=200 status=0");
  EXPECT_EQ(vm.eval("::log.filter(@(l) l.startswith(\"future\"))[0]"), "future: body=ok X-Dup=two http_code=200 status=0");
  // The GET without callback or event logs nothing, so only the client's own count shows that it
  // has ended.
  EXPECT_TRUE(vm.pumpUntilNoRequests());
}

// Each row starts with old content in the target. Answer 200 alone is not enough to replace it:
// the /cut row reports 200 and still has to fail and keep the old bytes.
TEST_F(HttpModule, DownloadsReplaceTheTargetOnlyAfterA2xxAnswer)
{
  struct Case
  {
    const char *path;
    bool abort;
    // In these rows 0 stands for success, 1 for failure and 2 for an abort; an empty httpCode is
    // not compared.
    const char *status, *httpCode;
    bool replaced;
  } cases[] = {
    {"/bytes/300000", false, "0", "200", true},
    {"/status/404", false, "1", "404", false},
    {"/cut", false, "1", "200", false},
    {"/slow", true, "2", "", false},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.path);
    HttpModuleVm vm;
    std::string target = dir.path + "/target.bin";
    // The temporary stream closes at the end of this statement, so the old content is written
    // before the download starts.
    std::ofstream(target) << "old content";
    std::string src = "\"" + url(c.path) + "\"";
    ASSERT_EQ(vm.run(R"(
      ::done <- null
      ::progress <- 0
      ::eb.subscribe("dl.done", @(p) ::done = p)
      ::eb.subscribe("dl.progress", @(p) ::progress = p.downloaded)
      ::h <- ::http.httpDownload({url = )" + src + R"(, filepath = ")" + target + R"(", doneEventId = "dl.done",
        progressEventId = "dl.progress", id = "one", updatePeriodMs = 0}))"),
      "");
    if (c.abort)
    {
      // Aborting only after progress was reported means that there is partial data to discard.
      ASSERT_TRUE(vm.pumpUntil("::progress > 0"));
      ASSERT_EQ(vm.run("::http.httpAbort(::h)"), "");
    }
    ASSERT_TRUE(vm.pumpUntil("::done != null"));
    EXPECT_EQ(vm.eval("::done.status"), c.status);
    if (*c.httpCode)
    {
      EXPECT_EQ(vm.eval("::done.http_code"), c.httpCode);
    }
    EXPECT_EQ(vm.eval("::done.id"), "one");
    std::string content = read_file(target);
    if (c.replaced)
    {
      EXPECT_EQ(content.size(), 300000u);
      EXPECT_EQ(vm.eval("::done.downloaded"), "300000");
      EXPECT_EQ(vm.eval("::progress"), "300000");
      // Checks content as well as length: byte 1000 must be 1000 - 3 * 251 = 247, cast because a
      // signed char holds it as -9.
      EXPECT_EQ(content[1000], char(1000 % 251));
    }
    else
      EXPECT_EQ(content, "old content");
    EXPECT_EQ(folder_entries(dir.path), std::vector<std::string>{"target.bin"}) << "no temporary file left";
  }
}

// The temporary file has the announced length before the body arrives, as
// long as the disk holds it (a terabyte makes no terabyte file), and goes when
// the download is aborted.
TEST_F(HttpModule, PreallocationTakesTheAnnouncedLengthTheDiskHolds)
{
  struct Case
  {
    const char *path; // both send 3 bytes, then stall
    off_t sizeBeforeTheBody; // of the temporary file, at most
    bool exact;
  } cases[] = {
    {"/stall", 100, true},
    {"/huge-length", 3, false},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.path);
    HttpModuleVm vm;
    std::string target = dir.path + "/target.bin";
    ASSERT_EQ(vm.run(R"(
      ::done <- null
      ::progress <- 0
      ::eb.subscribe("dl.done", @(p) ::done = p)
      ::eb.subscribe("dl.progress", @(p) ::progress = p.downloaded)
      ::h <- ::http.httpDownload({url = ")" + url(c.path) + R"(", filepath = ")" + target + R"(",
        doneEventId = "dl.done", progressEventId = "dl.progress", id = "pre", updatePeriodMs = 0}))"),
      "");
    ASSERT_TRUE(vm.pumpUntil("::progress == 3"));
    struct stat part;
    ASSERT_EQ(stat((target + ".part").c_str(), &part), 0);
    // With 3 bytes received, a size of 100 shows that the rest was reserved, and a size of at most
    // 3 that nothing was.
    if (c.exact)
      EXPECT_EQ(part.st_size, c.sizeBeforeTheBody);
    else
      EXPECT_LE(part.st_size, c.sizeBeforeTheBody);
    EXPECT_EQ(folder_entries(dir.path), std::vector<std::string>{"target.bin.part"});
    ASSERT_EQ(vm.run("::http.httpAbort(::h)"), "");
    ASSERT_TRUE(vm.pumpUntil("::done != null"));
    EXPECT_EQ(vm.eval("::done.status"), "2");
    // No target existed beforehand, so the folder has to be empty after the abort.
    EXPECT_TRUE(folder_entries(dir.path).empty());
  }
}

// A VM with a host set is held to it on every hop: a request or download
// redirected elsewhere fails and writes nothing.
TEST_F(HttpModule, RedirectsStayWithinTheAllowedHosts)
{
  HttpModuleVm vm;
  // Only the numeric address is listed. localhost names the same machine, so the second row turns
  // on the name and not on whether the host can be reached.
  bindvelorn::set_http_allowed_hosts(vm.v, {"127.0.0.1"});
  std::string text = url("/text"), elsewhere = text;
  elsewhere.replace(elsewhere.find("127.0.0.1"), 9, "localhost");
  struct Case
  {
    std::string target;
    const char *status, *body;
  } cases[] = {
    {text, "0", "hello"},
    {elsewhere, "1", ""},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.target);
    std::string src = "\"" + url("/redirect-to?to=") + c.target + "\"";
    std::string target = dir.path + "/target.bin";
    ASSERT_EQ(vm.run(R"(
      ::got <- null
      ::done <- null
      ::eb.subscribe("dl.done", @(p) ::done = p)
      ::http.httpRequest({url = )" + src + R"(, method = "GET", callback = @(r) ::got = r})
      ::http.httpDownload({url = )" + src + R"(, filepath = ")" + target + R"(", doneEventId = "dl.done", id = "r"}))"),
      "");
    ASSERT_TRUE(vm.pumpUntil("::got != null && ::done != null"));
    EXPECT_EQ(vm.eval("::got.status"), c.status);
    EXPECT_EQ(vm.eval("::got?.body?.as_string() ?? \"\""), c.body);
    EXPECT_EQ(vm.eval("::done.status"), c.status);
    // The expected body doubles as the flag for a written file: one entry after "hello", none
    // after the refused redirect.
    EXPECT_EQ(folder_entries(dir.path).size(), *c.body ? 1u : 0u);
    // Removes the first row's file, which would otherwise be counted in the second.
    unlink(target.c_str());
  }
}

// A download has no time-out of its own: headers followed by silence end it
// within its stall time, and its temporary file goes.
TEST_F(HttpModule, AStalledDownloadEndsWithinItsStallTime)
{
  HttpModuleVm vm;
  std::string target = dir.path + "/target.bin";
  ASSERT_EQ(vm.run(R"(
    ::done <- null
    ::eb.subscribe("dl.done", @(p) ::done = p)
    ::http.httpDownload({url = ")" + url("/stall") + R"(", filepath = ")" + target + R"(", doneEventId = "dl.done",
      id = "stall", stallTimeoutMs = 1000}))"),
    "");
  auto t0 = std::chrono::steady_clock::now();
  // The wait may take 8 s, more than the 5 s checked next, so an end that comes too late is still
  // measured.
  ASSERT_TRUE(vm.pumpUntil("::done != null", 8000));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(vm.eval("::done.status"), "1");
  EXPECT_TRUE(folder_entries(dir.path).empty());
}

// Child process whose heap keeps nothing freed: a packed answer that unpacks
// to far more than the cap fails the request while the process holds the
// client's buffer and the script's blob of at most the cap each. Exits 0
// when so.
void bodies_end_at_the_cap(const std::string &bomb_url)
{
  // 8 MiB. The bound tested below is two caps, 16 MiB, plus 4 MiB and the sanitizer's overhead.
  constexpr uint64_t cap = 8 << 20;
  // The VM and libcurl.
  constexpr uint64_t margin = (4 << 20) + sanitizer_overhead(2 * cap);
  // Otherwise blocks freed by one start could stay resident and blur the measurement of the next.
  heap_returns_freed_blocks();
  bindvelorn::set_http_max_body_bytes(cap);
  HttpModuleVm vm;
  const std::string bomb = "{url = \"" + bomb_url + "\", method = \"GET\"}";
  // The callback form cuts off the table's closing brace to append one more field; the fetch form
  // uses the table whole.
  const std::string starts[] = {
    "::http.httpRequest(" + bomb.substr(0, bomb.size() - 1) + ", callback = @(r) ::got = r.status})",
    "async function fetchBomb() { ::got = (await ::http.httpFetch(" + bomb + ")).status }\nfetchBomb()",
  };
  bool held = true;
  for (const std::string &start : starts)
  {
    // The peak is reset before each start, so it does not carry over from the one before.
    reset_memory_peak();
    const uint64_t before = resident_bytes();
    const bool ended = vm.run("::got <- null\n" + start).empty() && vm.pumpUntil("::got != null") && vm.eval("::got") == "1";
    // max keeps the unsigned subtraction from wrapping if the reported peak lies below the
    // baseline.
    const uint64_t peak = std::max(peak_resident_bytes(), before) - before;
    fprintf(stderr, "%s: %s, %llu bytes above the start at the peak\n", start.c_str(), ended ? "failed" : "did not fail",
      (unsigned long long)peak);
    // Accumulates instead of stopping, so both starts run and print their figures even when the
    // first goes beyond the bound.
    held = held && ended && peak <= 2 * cap + margin;
  }
  fprintf(stderr, held ? "held within the cap\n" : "beyond the cap\n");
  exit(held ? 0 : 1);
}

TEST_F(HttpModule, BodiesBeyondTheCapFailHoldingNoMoreThanIt)
{
  // This style runs the test binary anew for the child instead of only forking, so the child does
  // not begin with the parent's memory.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_TRUE(reset_memory_peak()) << "the kernel keeps no resettable peak";
  MeasuringChildren measuring;
  EXPECT_EXIT(bodies_end_at_the_cap(url("/gzip-bomb/64")), ::testing::ExitedWithCode(0), "held within the cap");
}

// Child process: files may grow to 100000 bytes only, so the download's
// writes fail part way.
void download_past_the_file_size_limit(const std::string &src, const std::string &folder)
{
  // By default SIGXFSZ kills a process that writes past the limit; when it is ignored, the write
  // fails with EFBIG and the client gets to handle it.
  signal(SIGXFSZ, SIG_IGN);
  rlimit limit{100000, 100000};
  setrlimit(RLIMIT_FSIZE, &limit);
  HttpModuleVm vm;
  std::string target = folder + "/target.bin";
  vm.run(R"(
    ::done <- null
    ::eb.subscribe("dl.done", @(p) ::done = p)
    ::http.httpDownload({url = ")" + src + R"(", filepath = ")" + target + R"(", doneEventId = "dl.done", id = "big"}))");
  bool finished = vm.pumpUntil("::done != null");
  if (finished && vm.eval("::done.status") == "2" && folder_entries(folder).empty())
    fprintf(stderr, "aborted and removed\n");
  rmdir(folder.c_str()); // exit skips the fixture's clean-up
  // The exit code is 0 in either case, so the printed line is what tells the outcome to the
  // parent.
  exit(0);
}

TEST_F(HttpModule, FailedFileWriteAbortsTheDownloadAndRemovesTheFile)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string src = url("/bytes/3000000");
  EXPECT_EXIT(download_past_the_file_size_limit(src, dir.path), ::testing::ExitedWithCode(0), "aborted and removed");
}

// Closing treats the two kinds differently: the pending fetch is cancelled, while the plain
// request goes on in the client and must finish without reaching its callback or event.
TEST_F(HttpModule, ClosingTheVmAbortsFetchesAndKeepsRequestsAwayFromIt)
{
  auto vm = std::make_unique<HttpModuleVm>();
  std::string slow = "\"" + url("/slow") + "\"", late = "\"" + url("/delay/800") + "\"";
  ASSERT_EQ(vm->run(R"(
    ::resolved <- false
    async function f() { let r = await ::http.httpFetch({url = )" + slow + R"(, method = "GET"}); ::resolved = true }
    f()
    ::http.httpRequest({url = )" + late + R"(, method = "GET", callback = @(r) ::resolved = true, respEventId = "x"}))"),
    "");
  // The async function starts with the runtime's next turn.
  for (int i = 0; i < 100 && httprequests::requests_in_flight() < 2; i++)
    vm->pumpUntil("false", 10);
  // Both must be in flight before the close, or the count after it would prove nothing. The
  // condition "false" above never holds, so each of those calls just gives the VM 10 ms of turns.
  ASSERT_EQ(httprequests::requests_in_flight(), 2);
  auto t0 = std::chrono::steady_clock::now();
  vm->close();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(5500));
  EXPECT_EQ(httprequests::requests_in_flight(), 1) << "the fetch is aborted, the request runs on";
  // Its completion must not touch the closed VM (AddressSanitizer would see it).
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  // Drives the client directly, because pumpUntil would evaluate script in the closed VM. The 15 s
  // limit turns a request that never ends into a failed check.
  while (httprequests::requests_in_flight() > 0 && std::chrono::steady_clock::now() < end)
  {
    httprequests::poll();
    httprequests::wait_for_activity(5);
  }
  EXPECT_EQ(httprequests::requests_in_flight(), 0);
}
} // namespace
