// A private nginx (tools/testnet/nginx.py) on 127.0.0.1 as a web seed of the
// download tests' game: it serves <root>/proj/1.0 as the folder given, which
// holds "game/...", so the loader's seed URL for project "proj" version
// "1.0" finds the game's files there. Stopped with the test.
#pragma once

#include <ovd_tempFolder.h>

#include <testServices.h>
#include <ov_file.h>

#include <memory>
#include <string>
#include <unistd.h>

struct TestWebSeed
{
  explicit TestWebSeed(const OvPath &served)
  {
    if (!ov_create_folders(web.at("root/proj")) || symlink(served.c_str(), web.at("root/proj/1.0").c_str()) != 0)
      return;
    NginxOptions options;
    options.root = web.at("root").text();
    options.timeoutSeconds = 120;
    nginx = std::make_unique<NginxTestServer>(options);
    if (nginx->running())
      url = nginx->httpUrl("/");
  }
  // The seed URL of the game, as the loader hands it to the torrent.
  std::string gameUrl() const { return url + "proj/1.0"; }

  TempFolder web;
  std::unique_ptr<NginxTestServer> nginx;
  std::string url; // empty when nginx did not start
};
