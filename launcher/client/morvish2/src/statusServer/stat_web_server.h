// The local status web server: a small HTTP and websocket server (civetweb)
// for diagnosis, off unless the launcher configuration enables it.
//
// It serves the UI files "webui.html" and "launcher-status.html", a text dump
// of the live page, the boxes of the page's identified elements, the id of
// the element at a point, and, to any websocket message, a JSON snapshot of
// every download project with its peers; every other request is left to the
// library's static file service under the current folder.
//
// The library's worker threads run the callbacks. They reach the page only
// through the window procedure (send_to_app_window waits for the main
// thread), read the UI files through FileManager::copyFile and the projects
// through downloader_engine_projects. While listening on 127.0.0.1 only, a
// request naming another host is refused, so that a web page cannot reach
// the server through a host name made to point at this machine; the static
// service never leaves its folder, not even through a symbolic link, lists
// no folder, and serves nothing of the private folder (the launcher's logs
// and crash dumps, which other users of the machine must not read). The
// websockets are bounded (stat_web_socket.h).
#pragma once

#include "stat_web_socket.h"

#include <stddef.h>
#include <string>

class FileManager;
struct mg_connection;

struct StatWebServerOptions
{
  // Nothing at or below it is served (empty: no such folder).
  std::string privateFolder;
  StatWebSocketLimits websockets;
};

// Main thread, once (later calls do nothing). Listens on 127.0.0.1:port when
// `local_only`, else on the port of every interface. The file manager must
// outlive StatWebServer::stop; without one the two pages are not served.
// A failed start is logged and counts as started.
void start_stat_web_server(FileManager *file_manager, int port, bool local_only, const StatWebServerOptions &options);

class StatWebServer
{
public:
  // Main thread: ends the server and waits for its threads. Page questions
  // still waiting for the main thread are answered meanwhile.
  static void stop();

  // The library's threads. The begin-request callback: 1 when it wrote the
  // reply, 0 to leave the request to the library (a refusal answers with its
  // status code).
  static int handleRequest(mg_connection *conn);
  // Every data frame of a websocket: one snapshot frame; always 1.
  static int handleStatus(mg_connection *conn, int bits, char *data, size_t size, void *user);
  // The boxes of the page's identified elements as a JSON object.
  static void sendJson(mg_connection *conn);
};
