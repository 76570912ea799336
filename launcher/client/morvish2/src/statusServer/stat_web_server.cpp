#include "stat_web_server.h"

#include "downloader_projects.h"
#include "file_manager.h"
#include "stat_web_snapshot.h"

#include <page_inspect.h>
#include <window_messages.h>

#include <msg_loop.h>
#include <util/kvl_log.h>
#include <util/kvl_string.h>

#include <civetweb.h>

#include <atomic>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace
{
// Room for a query variable of at most 31 characters; a longer one counts as absent.
constexpr size_t QUERY_VAR_BYTES = 32;
// The library's workers: more than the websockets that may hold one each.
const char WORKER_THREADS[] = "16";
// The library's default index files, which it serves for a folder.
const char *const INDEX_FILES[] = {
  "index.xhtml", "index.html", "index.htm", "index.lp", "index.lsp", "index.lua", "index.cgi", "index.shtml", "index.php"};

struct ServerState
{
  bool started = false;
  mg_context *context = nullptr;
  FileManager *files = nullptr;
  bool localOnly = true;
  StatWebServerOptions options;
  // Page questions on their way to the main thread, and whether the stop
  // has begun (no new ones then).
  std::atomic<int> pageQuestions{0};
  std::atomic<bool> stopping{false};
};
ServerState server;

void reply(mg_connection *conn, const char *type, const char *body, size_t size)
{
  mg_printf(conn, "HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %zd\r\n\r\n", type, ssize_t(size));
  mg_write(conn, body, size);
}

int replyWithFile(mg_connection *conn, const char *name)
{
  std::string bytes;
  if (!server.files || !server.files->copyFile(name, bytes))
    return 0;
  reply(conn, "text/html", bytes.data(), bytes.size());
  return 1;
}

// The page answers into `answer` on the main thread; it stays as it is when
// no page exists or the server is stopping.
void askPage(uint32_t msg, uintptr_t wParam, void *answer)
{
  server.pageQuestions++;
  if (!server.stopping)
    send_to_app_window(msg, wParam, intptr_t(answer));
  server.pageQuestions--;
}

int replyWithPageDump(mg_connection *conn)
{
  String dump;
  askPage(WM_STATUS_PAGE_DUMP, 0, &dump);
  reply(conn, "text/plain; charset=UTF-8", dump.c_str(), dump.length());
  return 1;
}

int replyWithElementAt(mg_connection *conn, const char *query)
{
  char x[QUERY_VAR_BYTES], y[QUERY_VAR_BYTES];
  const size_t len = query ? strlen(query) : 0;
  if (!query || mg_get_var(query, len, "x", x, sizeof(x)) <= 0 || mg_get_var(query, len, "y", y, sizeof(y)) <= 0)
    return 0;
  std::string id;
  const uintptr_t point = (uintptr_t(atoi(y)) & 0xFFFF) | (uintptr_t(atoi(x)) << 16);
  askPage(WM_STATUS_ELEMENT_AT, point, &id);
  reply(conn, "text/plain; charset=UTF-8", id.data(), id.size());
  return 1;
}

// A host name that a web page cannot have made point at this machine.
bool isLocalHost(const char *host)
{
  if (!host)
    return true; // only a browser-less client leaves it out
  const char *colon = strchr(host, ':');
  const size_t len = colon ? size_t(colon - host) : strlen(host);
  for (const char *name : {"127.0.0.1", "localhost"})
    if (len == strlen(name) && strncasecmp(host, name, len) == 0)
      return true;
  return false;
}

// Browsers let any page open a websocket to any address and name the page
// in Origin; only the server's own pages (and clients that are no page) may
// talk to it.
bool isOwnOrigin(const char *origin, const char *host)
{
  if (!origin)
    return true;
  const char *authority = strstr(origin, "://");
  if (!host || !authority || strncasecmp(origin, "http", 4) != 0)
    return false;
  return strcasecmp(authority + 3, host) == 0;
}

bool atOrBelow(const char *resolved, const std::string &root)
{
  const size_t n = root.size();
  return root == "/" || (strncmp(resolved, root.c_str(), n) == 0 && (resolved[n] == '\0' || resolved[n] == '/'));
}

// What the library opens: the deepest part of the path below `root` that
// exists, resolved (the rest may be a script's extra path, or the file may
// not exist at all); false when no part below the root exists.
bool resolveExisting(const std::string &root, const std::string &path, char (&resolved)[PATH_MAX])
{
  std::string existing = path;
  while (!realpath(existing.c_str(), resolved))
  {
    const size_t slash = existing.find_last_of('/');
    if (slash == std::string::npos || slash <= root.size())
      return false;
    existing.resize(slash);
  }
  return true;
}

bool insideFolder(const std::string &root, const std::string &path)
{
  char resolved[PATH_MAX];
  return !resolveExisting(root, path, resolved) || atOrBelow(resolved, root);
}

bool inPrivateFolder(const std::string &root, const std::string &path)
{
  char folder[PATH_MAX], resolved[PATH_MAX];
  const std::string &privateFolder = server.options.privateFolder;
  return !privateFolder.empty() && realpath(privateFolder.c_str(), folder) && resolveExisting(root, path, resolved) &&
         atOrBelow(resolved, folder);
}

// The library resolves ".." and its encodings within the folder but follows
// symbolic links wherever they point: a path whose file, compressed twin or
// folder index lies outside, or in the private folder, is refused.
bool staysInFolder(const char *uri)
{
  char root[PATH_MAX];
  if (!realpath(".", root))
    return false;
  const std::string path = std::string(root) + uri;
  if (!insideFolder(root, path) || !insideFolder(root, path + ".gz") || inPrivateFolder(root, path) ||
      inPrivateFolder(root, path + ".gz"))
    return false;
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    for (const char *index : INDEX_FILES)
      if (!insideFolder(root, path + "/" + index) || inPrivateFolder(root, path + "/" + index))
        return false;
  return true;
}

int leaveToLibrary(mg_connection *conn, const char *uri)
{
  if (staysInFolder(uri))
    return 0;
  logdbg("StatWebServer: %s leads outside the served folder, refused", uri);
  mg_send_http_error(conn, 404, "%s", "Not Found");
  return 404;
}

int routeLibraryLog(const mg_connection *, const char *message)
{
  logdbg("StatWebServer: %s", message);
  return 1;
}
} // namespace

void start_stat_web_server(FileManager *file_manager, int port, bool local_only, const StatWebServerOptions &options)
{
  if (server.started)
    return;
  if (!file_manager)
    logdbg("StatWebServer warning: FileManager was not provided");
  server.files = file_manager;
  server.localOnly = local_only;
  server.options = options;
  server.stopping = false;
  const std::string listening = local_only ? "127.0.0.1:" + std::to_string(port) : std::to_string(port);
  // The library runs *.cgi, *.pl and *.php files under the folder as
  // programs by default; a status page has no scripts, so nothing matches.
  const char *libraryOptions[] = {"document_root", ".", "listening_ports", listening.c_str(), "request_timeout_ms",
    "10000", "cgi_pattern", "", "enable_directory_listing", "no", "num_threads", WORKER_THREADS, nullptr};
  mg_callbacks callbacks{};
  callbacks.begin_request = StatWebServer::handleRequest;
  callbacks.log_message = routeLibraryLog;
  mg_init_library(0);
  server.context = mg_start(&callbacks, nullptr, libraryOptions);
  if (!server.context)
    logdbg("StatWebServer: couldn't listen on %s", listening.c_str());
  server.started = true;
}

void StatWebServer::stop()
{
  if (!server.started)
    return;
  // A worker waiting for the main thread would keep the library's stop
  // waiting for ever: the loop no longer runs, so its questions are handed
  // to the page here.
  server.stopping = true;
  while (server.pageQuestions > 0 && MsgLoop::isLoopThread())
  {
    MsgLoop::wait(nullptr, 0, 10);
    MsgRecord msg;
    while (MsgLoop::peek(msg))
      MsgLoop::dispatch(msg);
  }
  if (server.context)
    mg_stop(server.context);
  mg_exit_library();
  server.context = nullptr;
  server.files = nullptr;
  server.started = false;
}

int StatWebServer::handleRequest(mg_connection *conn)
{
  const mg_request_info *request = mg_get_request_info(conn);
  const char *host = mg_get_header(conn, "Host");
  if (server.localOnly && !isLocalHost(host))
  {
    logdbg("StatWebServer: request for host %s refused", host);
    mg_send_http_error(conn, 403, "%s", "Forbidden");
    return 403;
  }
  const char *origin = mg_get_header(conn, "Origin");
  if (!isOwnOrigin(origin, host))
  {
    logdbg("StatWebServer: request from origin %s refused", origin);
    mg_send_http_error(conn, 403, "%s", "Forbidden");
    return 403;
  }
  if (is_websocket_upgrade(conn))
    return serve_websocket(conn, server.options.websockets, server.stopping, StatWebServer::handleStatus);
  const char *uri = request->local_uri;
  const char *query = request->query_string;
  if (strcmp(uri, "/") == 0 && !query)
    return replyWithFile(conn, "webui.html");
  if (strcmp(uri, "/launcher-status") == 0)
    return replyWithFile(conn, "launcher-status.html");
  if (strcmp(uri, "/launcher-ui") == 0)
    return replyWithPageDump(conn);
  if (strcmp(uri, "/launcher-dom-coord") == 0)
  {
    sendJson(conn);
    return 1;
  }
  if (strcmp(uri, "/launcher-dom-pick") == 0)
    if (int answered = replyWithElementAt(conn, query))
      return answered;
  return leaveToLibrary(conn, uri);
}

void StatWebServer::sendJson(mg_connection *conn)
{
  PageElementBoxes boxes;
  askPage(WM_STATUS_ELEMENT_BOXES, 0, &boxes);
  Json::Value json(Json::objectValue);
  for (const auto &[id, box] : boxes)
  {
    Json::Value &b = json[id];
    b["x"] = Json::Int64(box.left);
    b["y"] = Json::Int64(box.top);
    b["w"] = Json::Int64(int64_t(box.right) - box.left);
    b["h"] = Json::Int64(int64_t(box.bottom) - box.top);
  }
  const std::string text = compact_json(json);
  reply(conn, "application/json", text.data(), text.size());
}

int StatWebServer::handleStatus(mg_connection *conn, int, char *, size_t, void *)
{
  Json::Value snapshot;
  if (!build_status_snapshot(downloader_engine_projects(), snapshot))
  {
    logdbg("StatWebServer: Couldn't get project info");
    return 1;
  }
  const std::string text = compact_json(snapshot);
  const int written = mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_TEXT, text.data(), text.size());
  if (written == 0)
    logdbg("StatWebServer: mg_websocket_write: Connection was closed");
  else if (written < 0)
    logdbg("StatWebServer: mg_websocket_write error");
  return 1;
}
