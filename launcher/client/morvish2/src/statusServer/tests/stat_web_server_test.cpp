/*
 * Runs the status web server on a loopback port and checks what comes back over HTTP and
 * websockets, in the log and in the kernel's table of listening sockets. The fixture prepares a
 * message loop, mounted UI files and a temporary folder as current folder; a test then starts the
 * server, and TearDown stops it before it takes the loop down. Requests that ask about the page
 * need the test thread to dispatch messages, so they go through whileDispatching, while the others
 * call the client directly. Tests that could hang or crash run in a child process, and the last
 * one starts the launcher itself.
 */
#include "downloader_projects.h"
#include "file_manager.h"
#include "msg_window_loop.h"
#include "stat_web_server.h"
#include "fake_download_engine.h"
#include "launcher_run.h"
#include "log_file.h"
#include "stat_web_client.h"
#include "test_run_state.h"

#include <tempDir.h>
#include <window_fixture.h>

#include <msg_loop.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
const std::string DATA = KV_TEST_DATA_DIR "/stat_web";

// A file that cannot be opened gives an empty text, not a failure.
std::string file_text(const std::string &path)
{
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The listening socket of the port in /proc/net/tcp: its local address in
// the kernel's hex form ("0100007F" is 127.0.0.1), empty when none listens.
std::string listening_address(int port)
{
  // A colon, four hex digits and the terminator: port 8080 becomes ":1F90".
  char wanted[8];
  snprintf(wanted, sizeof(wanted), ":%04X", port);
  std::ifstream in("/proc/net/tcp");
  std::string line;
  while (std::getline(in, line))
  {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    // 0A is the kernel's code for a listening socket. The table's heading line drops out here,
    // since its fourth word is no state code. From "0100007F:1F90" the last five characters are
    // cut and the address remains.
    if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0)
      return local.substr(0, local.size() - 5);
  }
  return "";
}

// The server, the current folder, the window loop and the window record belong to the whole
// process, so SetUp puts each in a known state and TearDown undoes it. Member order matters:
// `servedFolder` is initialized from `served`, and `pages` is declared before the window that
// holds a pointer to it.
class StatWebServerTest : public ::testing::Test
{
protected:
  TestRunState state;
  TablePageFiles pages;
  std::unique_ptr<MsgWindowLoop> loop;
  std::unique_ptr<AppWindow> window;
  std::unique_ptr<FileManager> uiFiles;
  int port = 0;
  TempDir served{"stat_web"};
  const std::string servedFolder = served.path;
  std::string previousFolder;
  // The served folder's log folder is private.
  StatWebServerOptions options;

  void SetUp() override
  {
    ASSERT_TRUE(MsgLoop::open());
    loop = std::make_unique<MsgWindowLoop>();
    set_window_loop(loop.get());
    // These records outlive a test; without the reset, a window closed by one test would still
    // count as closed in the next.
    window_record() = WindowRecord();
    window_hooks() = WindowHooks();
    window_run_state().headless = true;
    uiFiles = std::make_unique<FileManager>(false, true);
    ASSERT_TRUE(uiFiles->mountFolder("", OvPath((DATA + "/ui").c_str())));
    // The port was free when asked for but is not reserved until the server binds it.
    port = free_tcp_port();
    // The library's static service answers from the current folder.
    char cwd[PATH_MAX];
    previousFolder = getcwd(cwd, sizeof(cwd));
    ASSERT_EQ(chdir(servedFolder.c_str()), 0);
    // These two texts mark an answer as the library's: "library index" in a reply means the
    // request was not handled by the server's own routes.
    write_text("index.html", "library index");
    write_text("plain.txt", "plain");
    options.privateFolder = servedFolder + "/.launcher_log";
    ASSERT_EQ(mkdir(options.privateFolder.c_str(), 0755), 0);
    // Log counts start here, so lines from earlier tests do not add to them.
    TestLogFile::instance().mark();
  }
  void TearDown() override
  {
    // First, because the server's threads use the file manager and wait for the loop; both must
    // still exist while they end.
    StatWebServer::stop();
    window.reset();
    set_window_loop(nullptr);
    loop.reset();
    MsgLoop::close();
    destroy_downloader_projects();
    // The folder change holds for the whole process and would otherwise reach the next tests.
    ASSERT_EQ(chdir(previousFolder.c_str()), 0);
  }

  // The fixture page with the boxes a layout would give it.
  void openPage()
  {
    pages.files["main.html"] = file_text(DATA + "/page.html");
    window = std::make_unique<AppWindow>(&pages);
    window->initSciter();
    ASSERT_TRUE(window->create(false, nullptr, "Launcher", 100, 100, "main.html"));
    ui::Engine &page = *window->engine();
    // A box is left, top, right, bottom. The second #dup's {60, 10, 120, 30} is expected in the
    // reply as x 60, y 10, w 60, h 20.
    const struct
    {
      const char *css;
      size_t index; // among the matches
      ui::Rect box;
    } boxes[] = {
      {"#body", 0, {0, 0, 300, 200}},
      {"#panel", 0, {0, 0, 200, 100}},
      {"#dup", 0, {10, 10, 50, 30}},
      {"#dup", 1, {60, 10, 120, 30}},
      {"#icon", 0, {5, 50, 25, 70}},
      {"#hidden", 0, {0, 0, 10, 10}},
      {"#inHidden", 0, {0, 0, 5, 5}},
      {"#flat", 0, {0, 0, 0, 50}}, // no width
      {"#inFlat", 0, {1, 2, 11, 22}},
    };
    // The index picks one of several elements with the same id. A selector with too few matches
    // fails here with its name instead of reading past the list.
    for (const auto &b : boxes)
    {
      std::vector<ui::Element *> found;
      ASSERT_TRUE(page.select(nullptr, b.css, found) && found.size() > b.index) << b.css;
      page.setBox(found[b.index], b.box);
    }
  }

  // Runs the client on its own thread while this thread, the loop's, hands
  // the page questions to the window procedure as the main loop would.
  template <class T>
  T whileDispatching(std::function<T()> client)
  {
    // `done` ends the loop and is set after the result is written; the join below makes the result
    // readable in this thread.
    std::atomic<bool> done{false};
    T result{};
    std::thread t([&] {
      result = client();
      done = true;
    });
    // A bound for a client that gets no answer. After it nothing is dispatched any more, and the
    // join waits until the client's own read limit ends it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < until)
    {
      // Wakes after 10 ms even without a message, because the client's end sends none and `done`
      // must be noticed.
      MsgLoop::wait(nullptr, 0, 10);
      MsgRecord msg;
      while (MsgLoop::peek(msg))
        MsgLoop::dispatch(msg);
    }
    t.join();
    return result;
  }
  TestHttpReply get(const std::string &path, const std::string &host = "127.0.0.1")
  {
    return whileDispatching<TestHttpReply>([&] { return http_get(port, path, host); });
  }
  std::string logged() { return TestLogFile::instance().since(); }
};

// The line end is part of the text, so a header with anything added after the type does not match.
const char *const TEXT_TYPE = "Content-Type: text/plain; charset=UTF-8\r\n";
const char *const HTML_TYPE = "Content-Type: text/html\r\n";
} // namespace

TEST_F(StatWebServerTest, RoutesAnswerFromTheUiFilesThePageOrLeaveItToTheLibrary)
{
  openPage();
  start_stat_web_server(uiFiles.get(), port, true, options);
  // In the coordinates the second #dup wins over the first, and #hidden, #inHidden and #flat are
  // missing, while #inFlat stays although its parent has no width. The pick at 15,20 falls into
  // the first #dup, which spans 10 to 50 and 10 to 30. A query after "/" leaves the request to the
  // library, but after "/launcher-status" it does not.
  const struct
  {
    const char *path;
    int status;
    const char *type; // null: not checked
    std::string body;
  } cases[] = {
    {"/", 200, HTML_TYPE, file_text(DATA + "/ui/webui.html")},
    {"/?tab=2", 200, nullptr, "library index"},
    {"/launcher-status", 200, HTML_TYPE, file_text(DATA + "/ui/launcher-status.html")},
    {"/launcher-status?x=1", 200, HTML_TYPE, file_text(DATA + "/ui/launcher-status.html")},
    {"/launcher-ui", 200, TEXT_TYPE, file_text(DATA + "/page.dump.txt")},
    {"/launcher-dom-coord", 200, "Content-Type: application/json\r\n",
      "{\"body\":{\"h\":200,\"w\":300,\"x\":0,\"y\":0},\"dup\":{\"h\":20,\"w\":60,\"x\":60,\"y\":10},"
      "\"icon\":{\"h\":20,\"w\":20,\"x\":5,\"y\":50},\"inFlat\":{\"h\":20,\"w\":10,\"x\":1,\"y\":2},"
      "\"panel\":{\"h\":100,\"w\":200,\"x\":0,\"y\":0}}\n"},
    {"/launcher-dom-pick?x=15&y=20", 200, TEXT_TYPE, "dup"},
    {"/launcher-dom-pick?y=%32%30&x=%31%35", 200, TEXT_TYPE, "dup"}, // decoded, in any order
    {"/launcher-dom-pick?x=900&y=900", 200, TEXT_TYPE, ""},          // nothing there
    {"/launcher-dom-pick", 404, nullptr, ""},
    {"/launcher-dom-pick?x=15", 404, nullptr, ""},
    {"/launcher-dom-pick?x=15&y=", 404, nullptr, ""},
    {"/launcher-dom-pick?x=15&y=00000000000000000000000000000020", 404, nullptr, ""}, // y over 31 characters
    {"/plain.txt", 200, nullptr, "plain"},
    {"/launcher-ui/more", 404, nullptr, ""},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.path);
    const TestHttpReply r = get(c.path);
    EXPECT_EQ(r.status, c.status);
    // Type and length are checked for replies the server writes itself; the other headers are the
    // library's business.
    if (c.type)
    {
      EXPECT_NE(r.headers.find(c.type), std::string::npos) << r.headers;
      EXPECT_NE(r.headers.find("Content-Length: " + std::to_string(c.body.size()) + "\r\n"), std::string::npos);
    }
    // The body of an error is the library's own text and is not compared.
    if (c.status == 200)
    {
      EXPECT_EQ(r.body, c.body);
    }
  }
}

TEST_F(StatWebServerTest, MissingPagesAndAMissingPageAreLeftToTheLibraryOrAnsweredEmpty)
{
  // Files without the two pages, no files at all, and no page in the window.
  FileManager empty(false, true);
  // No window is opened here, so the three page routes answer 200 with nothing in them, while the
  // missing files fall through to the library: its index for "/", 404 for the other.
  const struct
  {
    const char *path;
    int status;
    std::string body;
  } cases[] = {
    {"/", 200, "library index"},
    {"/launcher-status", 404, ""},
    {"/launcher-ui", 200, ""},
    {"/launcher-dom-coord", 200, "{}\n"},
    {"/launcher-dom-pick?x=1&y=1", 200, ""},
  };
  // The cast gives both list entries the same type, without which the loop does not compile.
  for (FileManager *files : {&empty, static_cast<FileManager *>(nullptr)})
  {
    start_stat_web_server(files, port, true, options);
    for (const auto &c : cases)
    {
      SCOPED_TRACE(std::string(c.path) + (files ? " without the pages" : " without a file manager"));
      const TestHttpReply r = get(c.path);
      EXPECT_EQ(r.status, c.status);
      if (c.status == 200)
      {
        EXPECT_EQ(r.body, c.body);
      }
    }
    // Needed within the loop: a start while the server runs does nothing, so the second round
    // would still test the first manager.
    StatWebServer::stop();
  }
  // One warning from two starts: an empty file manager is accepted silently, a null one is
  // reported.
  EXPECT_EQ(TestLogFile::instance().count("StatWebServer warning: FileManager was not provided"), 1);
}

TEST_F(StatWebServerTest, ThePageOfAClosedWindowIsNotShown)
{
  openPage();
  // Goes straight to the window procedure. The AppWindow object and its page stay in memory, so
  // the empty answers below come from the window counting as closed, not from a missing page.
  app_wnd_proc(WM_CLOSE, 0, 0);
  start_stat_web_server(uiFiles.get(), port, true, options);
  EXPECT_EQ(get("/launcher-ui").body, "");
  EXPECT_EQ(get("/launcher-dom-coord").body, "{}\n");
  EXPECT_EQ(get("/launcher-dom-pick?x=15&y=20").body, "");
}

TEST_F(StatWebServerTest, TheStaticServiceStaysInItsFolder)
{
  // A folder beside the served one.
  const TempDir outsideFolder("stat_web_outside");
  const std::string outside = outsideFolder.path;
  write_text(outside + "/secret.txt", "secret");
  write_text(outside + "/index.html", "outside index");
  mkdir("sub", 0755);
  mkdir("linked", 0755);
  write_text("sub/inside.txt", "inside");
  // Links of each kind: to a file, to a folder, as a folder's index file, as the compressed twin
  // of a file, and one that stays inside the served folder.
  ASSERT_EQ(symlink((outside + "/secret.txt").c_str(), "to_secret.txt"), 0);
  ASSERT_EQ(symlink(outside.c_str(), "to_outside"), 0);
  ASSERT_EQ(symlink((outside + "/index.html").c_str(), "linked/index.html"), 0);
  ASSERT_EQ(symlink((outside + "/secret.txt").c_str(), "zipped.txt.gz"), 0);
  ASSERT_EQ(symlink("sub/inside.txt", "to_inside.txt"), 0);
  start_stat_web_server(uiFiles.get(), port, true, options);
  // Climbs out of the served folder and down into its neighbour by name, which presumes both
  // temporary folders have the same parent.
  const std::string parent = "/../" + outside.substr(outside.rfind('/') + 1) + "/secret.txt";
  // The encoded case drops the first four characters of `parent`, "/../", and climbs with %2f
  // instead: one step out of "sub" and one out of the served folder.
  const struct
  {
    std::string path;
    int status;
    const char *body;
  } cases[] = {
    {"/sub/inside.txt", 200, "inside"},
    {"/to_inside.txt", 200, "inside"}, // a link that stays inside is followed
    {parent, 404, nullptr},
    {"/%2e%2e/secret.txt", 404, nullptr},
    {"/sub/..%2f..%2f" + parent.substr(4), 404, nullptr},
    {"/to_secret.txt", 404, nullptr},
    {"/to_outside/secret.txt", 404, nullptr},
    {"/to_outside/", 404, nullptr},
    {"/linked/", 404, nullptr},    // its index file leads out
    {"/zipped.txt", 404, nullptr}, // so does the compressed file served in its place
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.path);
    TestConnection conn(port);
    // Written out raw so that the path is sent undecoded and unshortened. Accepting gzip is what
    // makes the library look for "zipped.txt.gz" when "zipped.txt" is asked for.
    ASSERT_TRUE(conn.send("GET " + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: gzip\r\n\r\n"));
    const TestHttpReply r = parse_http_reply(conn.rest(5000));
    EXPECT_EQ(r.status, c.status);
    if (c.body)
    {
      EXPECT_EQ(r.body, c.body);
    }
    // Also checked for refusals, whose body must not carry the content either.
    EXPECT_EQ(r.body.find("secret"), std::string::npos);
    EXPECT_EQ(r.body.find("outside index"), std::string::npos);
  }
  (void)!system(("rm -rf " + outside).c_str());
}

TEST_F(StatWebServerTest, NoFolderIsListedAndNothingOfTheLogFolderIsServed)
{
  mkdir("unlisted", 0755);
  write_text("unlisted/inside.txt", "inside");
  write_text(options.privateFolder + "/2024_01_01_00_00_00_1.txt", "the launcher's log");
  write_text(options.privateFolder + "/2024_01_01_00_00_00_1.txt-10.00.00.dmp", "a crash dump");
  // The link lies in the served folder and so does its target, so the rule against leaving the
  // folder does not catch it; the private folder has to be recognized behind the link.
  ASSERT_EQ(symlink(options.privateFolder.c_str(), "logs_link"), 0);
  start_stat_web_server(uiFiles.get(), port, true, options);
  // Status 0 stands for 403 or 404: for a folder the test accepts either refusal. The private
  // paths are tried plain, with an encoded dot, through ".." and through a link.
  const struct
  {
    const char *path;
    int status;
    const char *body;
  } cases[] = {
    {"/unlisted/inside.txt", 200, "inside"},
    {"/unlisted/", 0, nullptr},
    {"/.launcher_log/", 0, nullptr},
    {"/.launcher_log/2024_01_01_00_00_00_1.txt", 404, nullptr},
    {"/.launcher_log/2024_01_01_00_00_00_1.txt-10.00.00.dmp", 404, nullptr},
    {"/%2elauncher_log/2024_01_01_00_00_00_1.txt", 404, nullptr},
    {"/unlisted/../.launcher_log/2024_01_01_00_00_00_1.txt", 404, nullptr},
    {"/logs_link/2024_01_01_00_00_00_1.txt", 404, nullptr},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.path);
    const TestHttpReply r = get(c.path);
    if (c.status)
    {
      EXPECT_EQ(r.status, c.status);
    }
    else
    {
      EXPECT_TRUE(r.status == 403 || r.status == 404) << r.status;
    }
    if (c.body)
    {
      EXPECT_EQ(r.body, c.body);
    }
    // File names are searched for as well as contents, since a folder listing would show the
    // names. The one case that expects a body is left out.
    for (const char *hidden : {"inside.txt", "2024_01_01", "the launcher's log", "a crash dump"})
      EXPECT_TRUE(c.body || r.body.find(hidden) == std::string::npos) << hidden << "\n" << r.body;
  }
}

TEST_F(StatWebServerTest, WebsocketsAreCappedBelowTheWorkersSoPagesAreAlwaysAnswered)
{
  start_stat_web_server(uiFiles.get(), port, true, options);
  // Twice the workers' number of websockets that send nothing.
  std::vector<std::unique_ptr<TestWebSocket>> sockets;
  int open = 0;
  // The constructor returns once the reply's head has come, so a refused socket is known as such
  // at once and the open ones keep their places until the vector is cleared.
  for (int i = 0; i < 32; i++)
  {
    sockets.push_back(std::make_unique<TestWebSocket>(port, "/status"));
    open += sockets.back()->isOpen() ? 1 : 0;
  }
  // Exactly the limit: fewer would mean a place was lost, more that the count let too many in.
  EXPECT_EQ(open, options.websockets.maxOpen);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(get("/plain.txt").body, "plain");
  // A request stuck behind the silent websockets would wait far longer, since their idle time is
  // 30 s.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_GT(TestLogFile::instance().count("websockets open already, another refused"), 0);
  // A closed one frees its place.
  sockets.clear();
  // Time for the server to notice the closed connections; a place is free again when its worker
  // has left serve_websocket.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  TestWebSocket again(port, "/status");
  EXPECT_TRUE(again.isOpen());
}

TEST_F(StatWebServerTest, ASilentWebsocketIsClosedAndAFrameOverTheLimitIsRefusedUnread)
{
  // Set before the start, which is where the server gets its options. The short idle time also
  // keeps the silent case quick.
  options.websockets.idleMs = 300;
  options.websockets.maxFrameBytes = 4096;
  start_stat_web_server(uiFiles.get(), port, true, options);
  // The limits are tested one past the edge: 4097 bytes against 4096 for data, 126 against 125 for
  // a ping. Each of these sends a frame's head without payload, so an answer shows that the server
  // did not wait for the rest.
  const struct
  {
    const char *what;
    std::string send; // empty: nothing
    uint16_t closeCode;
    const char *logged;
  } cases[] = {
    {"silent", "", 1000, "StatWebServer: websocket idle for 300 ms, closed"},
    // 1 GiB declared, none of it sent.
    {"a frame over the limit", TestWebSocket::frameHead(uint64_t(1) << 30), 1009,
      "StatWebServer: websocket frame of 1073741824 bytes refused, connection closed"},
    {"a frame just over the limit", TestWebSocket::frameHead(4097), 1009,
      "StatWebServer: websocket frame of 4097 bytes refused"},
    {"a ping longer than a control frame may be", TestWebSocket::frameHead(126, 9), 1009,
      "StatWebServer: websocket frame of 126 bytes refused"},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.what);
    // Marked for each case, so the count of one below belongs to this connection alone.
    TestLogFile::instance().mark();
    TestWebSocket ws(port, "/status");
    ASSERT_TRUE(ws.isOpen());
    if (!c.send.empty())
    {
      ASSERT_TRUE(ws.sendRaw(c.send));
    }
    const auto t0 = std::chrono::steady_clock::now();
    int opcode = 0;
    std::string payload;
    ASSERT_TRUE(ws.readFrame(opcode, payload, 3000));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    // Opcode 8 is the close frame. Its payload is the code, high byte first: 03 F1 is 1009.
    EXPECT_EQ(opcode, 8);
    ASSERT_EQ(payload.size(), 2u);
    EXPECT_EQ(uint16_t(uint8_t(payload[0]) << 8 | uint8_t(payload[1])), c.closeCode);
    EXPECT_FALSE(ws.readFrame(opcode, payload, 1000)) << "the connection ends";
    EXPECT_EQ(TestLogFile::instance().count(c.logged), 1) << TestLogFile::instance().since();
  }
  // A frame at the limit is answered.
  TestWebSocket ws(port, "/status");
  // The limit is inclusive: exactly 4096 bytes pass. With no projects the snapshot is null.
  ASSERT_TRUE(ws.sendFrame(std::string(4096, 'x')));
  int opcode = 0;
  std::string payload;
  ASSERT_TRUE(ws.readFrame(opcode, payload, 3000));
  EXPECT_EQ(opcode, 1);
  EXPECT_EQ(payload, "null\n");
}

TEST_F(StatWebServerTest, ScriptsInTheFolderAreServedAsFilesNeverRun)
{
  // The library would run these as CGI programs by default.
  for (const char *name : {"probe.cgi", "probe.pl", "probe.php"})
  {
    SCOPED_TRACE(name);
    // The shell joins exec''uted into "executed", so the body tells whether the script was run or
    // sent as it stands.
    write_text(name, "#!/bin/sh\necho 'Content-Type: text/plain'\necho\necho exec''uted\n");
    // The files must be executable, or a server that tried to run them would fail and the test
    // would prove nothing.
    ASSERT_EQ(chmod(name, 0755), 0);
  }
  start_stat_web_server(uiFiles.get(), port, true, options);
  for (const char *path : {"/probe.cgi", "/probe.pl", "/probe.php"})
  {
    SCOPED_TRACE(path);
    TestConnection conn(port);
    ASSERT_TRUE(conn.send(std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const TestHttpReply r = parse_http_reply(conn.rest(5000));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.find("executed"), std::string::npos);
    EXPECT_NE(r.body.find("exec''uted"), std::string::npos);
  }
}

TEST_F(StatWebServerTest, LocalOnlyListensOnLoopbackAndRefusesOtherHostNames)
{
  openPage();
  const struct
  {
    bool localOnly;
    const char *address;
    std::vector<std::pair<const char *, int>> hosts; // Host header, status
  } cases[] = {
    {true, "0100007F",
      {{"127.0.0.1", 200}, {"localhost:1234", 200}, {"LocalHost", 200},
        {"attacker.example", 403}, // a name made to point here
        {"127.0.0.1.attacker.example", 403}}},
    // Every interface: the user opened it to the network.
    {false, "00000000", {{"127.0.0.1", 200}, {"launcher.lan", 200}}},
  };
  for (const auto &c : cases)
  {
    start_stat_web_server(uiFiles.get(), port, c.localOnly, options);
    EXPECT_EQ(listening_address(port), c.address);
    for (const auto &[host, status] : c.hosts)
    {
      SCOPED_TRACE(host);
      const TestHttpReply r = get("/launcher-ui", host);
      EXPECT_EQ(r.status, status);
      // The page's dump begins with "<html", so 0 means the page was sent, and a refusal must not
      // hold it anywhere.
      EXPECT_EQ(r.body.find("<html"), status == 200 ? 0 : std::string::npos);
    }
    StatWebServer::stop();
    EXPECT_EQ(listening_address(port), "");
  }
  // The other refused name does not count here, because after "host " its line goes on with
  // 127.0.0.1.
  EXPECT_EQ(TestLogFile::instance().count("StatWebServer: request for host attacker.example refused"), 1);
}

// Any page the user's browser shows may open a websocket to the server and
// names itself in Origin: only the server's own pages get an answer.
TEST_F(StatWebServerTest, PagesOfOtherOriginsAreRefusedAndTheServersOwnAnswered)
{
  openPage();
  // Scheme and host are compared without regard to case, but the port matters: port 1 is refused
  // because the request's own Host names none. Opening the server to the network does not relax
  // this: "launcher.lan" is refused there too, as the request goes to Host 127.0.0.1.
  const struct
  {
    bool localOnly;
    std::vector<std::pair<const char *, int>> origins; // Origin header (null: none), status
  } cases[] = {
    {true,
      {{nullptr, 200}, {"http://127.0.0.1", 200}, {"HTTP://127.0.0.1", 200}, {"https://attacker.example", 403},
        {"http://127.0.0.1.attacker.example", 403}, {"http://127.0.0.1:1", 403},
        {"null", 403}}}, // a sandboxed page or a local file
    {false, {{"http://launcher.lan", 403}, {"http://127.0.0.1", 200}}},
  };
  for (const auto &c : cases)
  {
    start_stat_web_server(uiFiles.get(), port, c.localOnly, options);
    for (const auto &[origin, status] : c.origins)
    {
      SCOPED_TRACE(origin ? origin : "no origin");
      // A null entry sends no Origin header at all, which is accepted; the text "null" is a header
      // value and is refused.
      const std::string header = origin ? std::string("Origin: ") + origin + "\r\n" : "";
      const TestHttpReply r = whileDispatching<TestHttpReply>([&] { return http_get(port, "/launcher-ui", "127.0.0.1", header); });
      EXPECT_EQ(r.status, status);
      EXPECT_EQ(r.body.find("<html"), status == 200 ? 0 : std::string::npos);
      // Needs no dispatching: neither the handshake nor a refusal asks the page anything.
      TestWebSocket ws(port, "/status", header);
      EXPECT_EQ(ws.isOpen(), status == 200);
    }
    StatWebServer::stop();
  }
  // Two lines for one origin: the page request and the websocket request are each refused.
  EXPECT_EQ(TestLogFile::instance().count("StatWebServer: request from origin https://attacker.example refused"), 2);
}

TEST_F(StatWebServerTest, ASecondStartChangesNothingAndAStopEndsTheServer)
{
  start_stat_web_server(uiFiles.get(), port, true, options);
  const int other = free_tcp_port();
  // Differs from the first start in port and in openness, so either one taking effect would show
  // in the two checks below.
  start_stat_web_server(uiFiles.get(), other, false, options);
  EXPECT_EQ(listening_address(port), "0100007F");
  EXPECT_EQ(listening_address(other), "");
  StatWebServer::stop();
  EXPECT_FALSE(TestConnection(port).connected());
  // A stop without a running server must do nothing, and a start after it must work again, here on
  // another port.
  StatWebServer::stop();
  start_stat_web_server(uiFiles.get(), other, true, options);
  // Status 0 means the connection itself failed, so nothing answers on the old port any more.
  EXPECT_EQ(get("/").status, 0); // the fixture's port is not the new one
  // Called directly: "/" comes from the file manager and needs no answer from this thread.
  EXPECT_EQ(http_get(other, "/").body, file_text(DATA + "/ui/webui.html"));
}

TEST_F(StatWebServerTest, AStartThatCannotListenIsLoggedAndStopsCleanly)
{
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Holds the fixture's port, so the server's own attempt to listen on it fails.
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
  ASSERT_EQ(listen(s, 1), 0);
  start_stat_web_server(uiFiles.get(), port, true, options);
  // A failed start counts as started, so it needs a stop too, which must cope with a server that
  // never came up.
  StatWebServer::stop();
  close(s);
  EXPECT_NE(logged().find("StatWebServer: couldn't listen on 127.0.0.1:" + std::to_string(port)), std::string::npos)
    << logged();
}

// The child's exit code tells the outcome: 0 for the full page dump, 1 for a wrong or missing
// reply, 2 when no question arrived within 10 s. If the stop hangs, the alarm kills the child
// after 20 s, which is no normal exit and fails the test as well.
TEST_F(StatWebServerTest, AStopAnswersAPageQuestionThatWaitsForTheEndedLoop)
{
  openPage();
  // In a child: a stop that waited for ever would hang the test runner.
  EXPECT_EXIT(
    {
      alarm(20);
      // Nothing but the question may wake the loop below.
      loop->stopTimer(SCRIPT_TICK_TIMER);
      loop->stopTimer(WATCHDOG_TIMER);
      MsgRecord msg;
      while (MsgLoop::peek(msg))
        MsgLoop::dispatch(msg);
      start_stat_web_server(uiFiles.get(), port, true, options);
      TestHttpReply r;
      std::thread client([&] { r = http_get(port, "/launcher-ui"); });
      // The loop has ended: nothing dispatches the question until the stop.
      if (MsgLoop::wait(nullptr, 0, 10000) != MSG_WAIT_INPUT)
        _exit(2);
      StatWebServer::stop();
      client.join();
      _exit(r.status == 200 && r.body == file_text(DATA + "/page.dump.txt") ? 0 : 1);
    },
    ::testing::ExitedWithCode(0), "");
}

namespace
{
// Chosen flags give the source "TRACKER PEX " and the state "UNCHOKED SEED SNUBBED ": `choked`
// stays false and adds its text, while `remoteChoked` and `outgoing` are true and suppress theirs.
// Being outgoing and not connecting, the peer shows its round trip time of 42.
OvdPeerRecord outgoing_peer()
{
  OvdPeerRecord p{};
  strcpy(p.address, "10.0.0.1");
  p.port = 6881;
  p.downloadSpeed = 100;
  p.uploadSpeed = 20;
  p.downloaded = 5000;
  p.uploaded = 600;
  p.fromTracker = p.fromPex = true;
  p.remoteChoked = p.outgoing = true;
  p.seed = p.snubbed = true;
  p.failCount = 2;
  strcpy(p.client, "qBittorrent 4.6");
  p.protocol = 1;
  p.sendQuota = 300;
  p.downloadRatePeak = 900;
  p.roundTripTime = 42;
  return p;
}

// The counterpart of outgoing_peer: it sets the flags the other leaves out, except `connecting`.
// Protocol 7 lies past the table of four names, and the round trip time of 0 on an incoming peer
// becomes "N/A".
OvdPeerRecord incoming_peer()
{
  OvdPeerRecord p{};
  strcpy(p.address, "192.168.1.7");
  p.port = 51413;
  p.fromDht = p.fromLsd = p.fromResume = true;
  p.choked = true;
  p.handshake = p.queued = p.onParole = p.holePunched = true;
  p.protocol = 7;
  return p;
}

// The values differ from one another, so two fields swapped on their way to the JSON show up in
// the expected text.
OvdNetStatus net_status()
{
  OvdNetStatus s{};
  // One half is exact in binary and prints as 0.5 after widening to double; 0.1f would print a
  // long tail of digits.
  s.progress = 0.5f;
  s.projectSize = 1000;
  s.toDownload = 400;
  s.wanted = 900;
  s.downloaded = 500;
  s.uploaded = 70;
  s.peersUsed = 2;
  s.p2pPeers = 5;
  s.httpPeers = 1;
  s.uploadSpeed = 11;
  s.p2pDownloadSpeed = 22;
  s.httpDownloadSpeed = 33;
  s.eta = 44;
  s.activeTime = 55;
  s.finishedTime = 66;
  return s;
}
} // namespace

TEST_F(StatWebServerTest, EveryWebsocketMessageGetsOneSnapshotOfTheProjects)
{
  FakeDownloadProject checking("C"), downloading("D"), odd("O");
  checking.state = OV2_STATE_CHECKING;
  downloading.state = OV2_STATE_DOWNLOADING;
  downloading.downloading = true;
  downloading.netStatus = net_status();
  downloading.peers = {outgoing_peer(), incoming_peer()};
  odd.state = 42;
  // Keys come out in alphabetical order because a JSON object keeps its members sorted, not in the
  // order the code sets them. The state is unnamed here since 42 is outside the table.
  const std::string idleZeros =
    "{\"active_time\":0,\"downloaded\":0,\"eta\":0,\"finished_time\":0,\"http_download_speed\":0,"
    "\"http_peers_available\":0,\"p2p_download_speed\":0,\"p2p_peers_available\":0,\"progress\":0.0,"
    "\"project_size\":0,\"state\":\"\",\"to_download\":0,\"total_peers\":0,\"total_peers_used\":0,"
    "\"upload_speed\":0,\"uploaded\":0,\"wanted\":0}";
  const struct
  {
    const char *name;
    std::vector<std::pair<const char *, IOvmira2DownloaderProject *>> projects;
    std::string frame; // empty: none is sent
  } cases[] = {
    {"no projects", {}, "null\n"},
    {"checking", {{"C", &checking}}, "[{\"state\":\"Checking\"}]\n"},
    {"downloading with two peers", {{"D", &downloading}},
      "[{\"active_time\":55,\"downloaded\":500,\"eta\":44,\"finished_time\":66,\"http_download_speed\":33,"
      "\"http_peers_available\":1,\"p2p_download_speed\":22,\"p2p_peers_available\":5,\"peers\":["
      "{\"peer_client\":\"qBittorrent 4.6\",\"peer_download_rate_peak\":900,\"peer_download_speed\":100,"
      "\"peer_downloaded\":5000,\"peer_failcount\":2,\"peer_ip\":\"10.0.0.1:6881\",\"peer_protocol\":\"UTP\","
      "\"peer_round_trip_time\":42,\"peer_send_quota\":300,\"peer_source\":\"TRACKER PEX \","
      "\"peer_state\":\"UNCHOKED SEED SNUBBED \",\"peer_upload_speed\":20,\"peer_uploaded\":600},"
      "{\"peer_client\":\"\",\"peer_download_rate_peak\":0,\"peer_download_speed\":0,\"peer_downloaded\":0,"
      "\"peer_failcount\":0,\"peer_ip\":\"192.168.1.7:51413\",\"peer_protocol\":\"\",\"peer_round_trip_time\":\"N/A\","
      "\"peer_send_quota\":0,\"peer_source\":\"DHT LSD RESUMED \","
      "\"peer_state\":\"R-UNCHOKED INCOMING HANDSHAKE QUEUED ON-PAROLE NAT \",\"peer_upload_speed\":0,"
      "\"peer_uploaded\":0}],"
      "\"progress\":0.5,\"project_size\":1000,\"state\":\"Downloading\",\"to_download\":400,\"total_peers\":2,"
      "\"total_peers_used\":2,\"upload_speed\":11,\"uploaded\":70,\"wanted\":900}]\n"},
    // The map's order is by name; a project without a download shows zeros.
    {"an unknown state and no download", {{"O", &odd}, {"C", &checking}},
      "[{\"state\":\"Checking\"}," + idleZeros + "]\n"},
    {"a record without its engine project", {{"C", &checking}, {"N", nullptr}}, ""},
  };
  start_stat_web_server(uiFiles.get(), port, true, options);
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    // The records are replaced while the server keeps running, so each case also shows that a
    // snapshot is built anew from the current projects.
    destroy_downloader_projects();
    for (const auto &[name, engine] : c.projects)
      get_downloader_project(state, name, "/games")->project = engine;
    TestLogFile::instance().mark();
    TestWebSocket ws(port, "/status");
    ASSERT_TRUE(ws.isOpen());
    // Whatever a message holds, and a ping, which is no message.
    ASSERT_TRUE(ws.sendFrame("give me the status"));
    // Opcode 9, a ping: the server answers with a pong, which the reading loop skips because its
    // opcode is not 1.
    ASSERT_TRUE(ws.sendFrame("", 9));
    ASSERT_TRUE(ws.sendFrame(""));
    int opcode = 0, texts = 0;
    std::string payload;
    // Reads until 500 ms pass without a frame, so that a surplus snapshot would be counted too.
    while (ws.readFrame(opcode, payload, 500))
    {
      if (opcode != 1)
        continue;
      texts++;
      EXPECT_EQ(payload, c.frame);
    }
    // Two messages, two snapshots. With a null project none is sent, yet both messages are logged
    // as failures, so the first failure does not end the connection.
    EXPECT_EQ(texts, c.frame.empty() ? 0 : 2);
    EXPECT_EQ(TestLogFile::instance().count("StatWebServer: Couldn't get project info"), c.frame.empty() ? 2 : 0);
  }
}

TEST_F(StatWebServerTest, RequestsReadTheFilesAndProjectsWhileTheMainThreadChangesThem)
{
  // One engine project serves all the records: the loader hands this same object to each project
  // made below.
  FakeDownloadProject engine("P");
  // Every project is made with its engine: one without it would rightly
  // stop the snapshot, and the client wait for a frame in vain.
  FakeDownloadLoader loader(0);
  loader.sharedProject = &engine;
  // In a child: a torn table or map would take the test runner down.
  EXPECT_EXIT(
    {
      alarm(30);
      state.loader = &loader;
      start_stat_web_server(uiFiles.get(), port, true, options);
      std::atomic<bool> done{false};
      std::string wrong; // the client's first surprise, read after it ended
      std::thread client([&] {
        // One websocket stays open for all the rounds, while each page request makes a connection
        // of its own.
        TestWebSocket ws(port, "/status");
        const std::string page = file_text(DATA + "/ui/webui.html");
        for (int i = 0; i < 60 && ws.isOpen() && wrong.empty(); i++)
        {
          const std::string body = http_get(port, "/").body;
          int opcode = 0;
          std::string frame;
          // Both texts are right: between unmountAll and mountFolder the page is missing, and the
          // library's index answers instead. Anything else would be a torn read.
          if (body != page && body != "library index")
            wrong = "request " + std::to_string(i) + " got \"" + body.substr(0, 200) + "\"";
          else if (!ws.sendFrame("status"))
            wrong = "the status request " + std::to_string(i) + " could not be sent";
          else if (!ws.readFrame(opcode, frame, 5000))
            wrong = "no status answer " + std::to_string(i) + " within 5 s";
        }
        done = true;
      });
      for (int i = 0; !done; i++)
      {
        // Adds "P0" to "P49", one name a round, then clears the map and starts over, so that
        // snapshots meet it growing and being emptied.
        get_downloader_project(state, "P" + std::to_string(i % 50), "/games");
        uiFiles->unmountAll();
        uiFiles->mountFolder("", OvPath((DATA + "/ui").c_str()));
        if (i % 50 == 49)
          destroy_downloader_projects();
      }
      client.join();
      if (!wrong.empty())
        fprintf(stderr, "%s\n", wrong.c_str());
      _exit(wrong.empty() ? 0 : 1);
    },
    ::testing::ExitedWithCode(0), "");
}

namespace
{
// Finds the log by its ending: process 123 has a name ending in "_123.txt". The underscore keeps
// process 23 from matching it. Gives an empty name when the folder or the log is missing.
std::string log_file_name(const LauncherFolder &folder, pid_t pid)
{
  std::string name, suffix = "_";
  suffix += std::to_string(pid);
  suffix += ".txt";
  if (DIR *d = opendir(folder.path(".launcher_log").c_str()))
  {
    while (dirent *e = readdir(d))
      if (std::string(e->d_name).ends_with(suffix))
        name = e->d_name;
    closedir(d);
  }
  return name;
}
} // namespace

TEST(StatWebServerProcess, AnEnabledServerStartsAfterTheScriptsAndStopsAtExit)
{
  LauncherFolder folder;
  LauncherFiles files = launcher_fixture_files();
  // Points the launcher at the configuration file written below, which turns the server on and
  // sets its port.
  files["settings.blk"] += "config:t=\"launcher.blk\"\n";
  files["webui.html"] = "<html>the launcher's web UI</html>";
  folder.archive(files);
  const int port = free_tcp_port();
  write_text(folder.path("launcher.blk"), "ovnetwork{\n  enableWebStatus:b=yes\n  webStatusPort:i=" + std::to_string(port) +
                                            "\n}\n");
  const pid_t launcher = folder.start({"-background"});
  // The request may go out only after this line is logged; earlier the port might not be listening
  // yet.
  ASSERT_TRUE(folder.waitForLog("Web UI enabled", 10000)) << folder.log();
  EXPECT_EQ(http_get(port, "/").body, files["webui.html"]);
  EXPECT_EQ(listening_address(port), "0100007F");
  // The launcher's own log is not served, nor is its folder listed.
  EXPECT_EQ(http_get(port, "/.launcher_log/").body.find(".txt"), std::string::npos);
  for (pid_t pid : folder.loggedProcesses())
    EXPECT_EQ(http_get(port, "/.launcher_log/" + log_file_name(folder, pid)).status, 404);
  // A second launcher started with -uninstall is what makes the first one end, here with exit code
  // 2.
  const pid_t uninstaller = folder.start({"-background", "-uninstall"});
  EXPECT_EQ(folder.wait(launcher, 10000), 2);
  folder.stop(uninstaller);
  // The first launcher has ended by now, so the port must be free.
  EXPECT_EQ(listening_address(port), "");
  const std::string log = folder.log();
  // Compares positions in the log. A missing "script running" gives the largest position and fails
  // the check too.
  EXPECT_LT(log.find("script running"), log.find("Web UI enabled")) << log;
  EXPECT_EQ(log.find("Web UI disabled"), std::string::npos);
}
