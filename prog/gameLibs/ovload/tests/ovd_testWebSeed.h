// A private nginx (tools/testnet/nginx.py) on 127.0.0.1 as a web seed of the
// download tests' game: it serves <root>/proj/1.0 as the folder given, which
// holds "game/...", so the loader's seed URL for project "proj" version
// "1.0" finds the game's files there. Stopped with the test.
#pragma once

#include "ovd_tempFolder.h"

#include <ov_childProcess.h>
#include <ov_file.h>

#include <signal.h>
#include <string>
#include <unistd.h>

struct TestWebSeed
{
  explicit TestWebSeed(const OvPath &served)
  {
    if (!ov_create_folders(web.at("root/proj")) || symlink(served.c_str(), web.at("root/proj/1.0").c_str()) != 0)
      return;
    pid = ov_spawn({"python3", KV_TOOLS_DIR "/testnet/nginx.py", "--root", web.at("root").text(), "--state",
      web.at("state.json").text(), "--timeout", "120"});
    const std::string state = pid > 0 ? ov_wait_state(web.at("state.json").text()) : "";
    if (!state.empty())
      url = "http://127.0.0.1:" + ov_json_member(state, "http_port") + "/";
  }
  ~TestWebSeed()
  {
    if (pid > 0)
      kill(pid, SIGTERM);
  }
  // The seed URL of the game, as the loader hands it to the torrent.
  std::string gameUrl() const { return url + "proj/1.0"; }

  TempFolder web;
  pid_t pid = -1;
  std::string url; // empty when nginx did not start
};
