// What the command-line tools share to drive one project as the launcher
// does: the engine log on demand, an engine that trusts the given signing
// key, and the poll loop on the calling thread.
#pragma once

#include <ovd_loader.h>

#include <ov_file.h>

#include <chrono>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <thread>

// The engine log sink of the tools: silent unless OVD_TOOL_LOG is set.
inline void ovd_tool_log_to_stderr(const char *text)
{
  if (getenv("OVD_TOOL_LOG"))
    fputs(text, stderr);
}

// A new engine that checks descriptions against the PEM key in the file;
// null when the key cannot be read. The caller releases the engine.
inline OvdLoader *ovd_tool_create_engine(const char *key_path)
{
  OvBytes key;
  if (!ov_read_file(OvPath(key_path), key))
    return nullptr;
  OvdLoader *engine = OvdLoader::create();
  engine->setOvpSignKey(std::string(key.begin(), key.end()));
  return engine;
}

// Peers come only from what the caller adds and nothing leaves the
// loopback: no DHT, no local discovery, no port mapping, listening on
// 127.0.0.1 on any free port.
inline void ovd_tool_keep_local(OvdLoader *engine)
{
  engine->setLoopbackOnly();
  engine->setListenPorts(0, 0);
}

// Delivers the project's queued reports on this thread until `finished`
// returns true or the time runs out.
template <typename Finished>
void ovd_tool_poll_until(IOvmira2DownloaderProject *project, Finished finished, std::chrono::minutes limit)
{
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!finished() && std::chrono::steady_clock::now() < until)
  {
    while (project->poll())
    {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
