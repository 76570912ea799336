// The download tests' world: a loader that finds nobody but what a test
// gives it, a game written into a seed folder with its description in the
// game folder, and a libtorrent seeder of that game on 127.0.0.1.
#pragma once

#include "ovd_fileUtils.h"
#include "ovd_loader.h"
#include "ovd_recordingCallback.h"
#include "ovd_tempFolder.h"
#include "ovd_testOvp.h"

#include <openssl/sha.h>

#include <gtest/gtest.h>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_status.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>

constexpr int DL_PIECE = 16384;

struct LayoutFile
{
  const char *path;
  int64_t size;
};

// A libtorrent session seeding the game of `ovp` from `folder`, sending at
// most `rate` bytes a second (0: no limit).
class TestSeeder
{
public:
  TestSeeder(const OvPath &ovp, const OvPath &folder, int rate = 0)
  {
    lt::settings_pack pack;
    pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
    for (int name : {lt::settings_pack::enable_dht, lt::settings_pack::enable_lsd, lt::settings_pack::enable_upnp,
           lt::settings_pack::enable_natpmp})
      pack.set_bool(name, false);
    pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
    pack.set_int(lt::settings_pack::upload_rate_limit, rate);
    session = std::make_unique<lt::session>(pack);
    lt::add_torrent_params seeding;
    OvBytes bytes;
    EXPECT_TRUE(ov_read_file(ovp, bytes));
    seeding.ti = std::make_shared<lt::torrent_info>(
      lt::span<const char>((const char *)bytes.data(), std::ptrdiff_t(bytes.size())), lt::from_span);
    seeding.save_path = folder.text();
    torrent = session->add_torrent(seeding);
    for (int i = 0; i < 600 && !torrent.status().is_seeding; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(torrent.status().is_seeding);
  }
  int port() const { return session->listen_port(); }
  int64_t uploaded() const { return torrent.status().total_payload_upload; }

  std::unique_ptr<lt::session> session;
  lt::torrent_handle torrent;
};

struct DownloadFixture : ::testing::Test
{
  DownloadFixture()
  {
    loader->setAllowUnsignedOvp(true);
    loader->setDht(false);
    loader->setLsd(false);
    loader->setPortMapping(false, false);
    loader->setListenPorts(0, 0);
  }
  ~DownloadFixture() override { loader->release(); }

  // Writes the seed files (distinct contents) and
  // "game.ovp" holding a torrent of them with their SHA-1s: with `pads`
  // each unaligned file but the last is followed by a pad file, as the
  // engine's packager lays them out; without, as mktorrent does.
  void writeGame(const std::vector<LayoutFile> &files, bool pads, const std::string &project = "proj",
    const std::string &tags = ovp_tags({{"pack_HD", {{"", {"hd/*"}}}}}))
  {
    lt::file_storage fs;
    std::vector<std::string> digests;
    for (size_t i = 0; i < files.size(); ++i)
    {
      const OvPath path = seed.at("game/" + std::string(files[i].path));
      ov_create_folders(ov_path_parent(path.text()));
      std::string content(size_t(files[i].size), '\0');
      for (size_t b = 0; b < content.size(); ++b)
        content[b] = char('a' + (i * 7 + b / 1000) % 26);
      ov_write_file(path, content);
      unsigned char digest[SHA_DIGEST_LENGTH];
      SHA1((const unsigned char *)content.data(), content.size(), digest);
      digests.emplace_back((const char *)digest, sizeof(digest));
      fs.add_file(std::string("game/") + files[i].path, files[i].size);
      if (pads && i + 1 < files.size() && files[i].size % DL_PIECE)
        fs.add_file("game/.pad/" + std::to_string(DL_PIECE - files[i].size % DL_PIECE), DL_PIECE - files[i].size % DL_PIECE,
          lt::file_storage::flag_pad_file);
    }
    lt::create_torrent made(fs, DL_PIECE, lt::create_torrent::v1_only);
    lt::set_piece_hashes(made, seed.path.text());
    lt::entry root = made.generate();
    size_t next = 0;
    for (lt::entry &file : root["info"]["files"].list())
    {
      if (file.find_key("attr"))
        continue;
      file["sha1"] = digests[next++];
      file["mtime"] = 1600000000;
    }
    std::string bytes;
    lt::bencode(std::back_inserter(bytes), root);
    bytes.pop_back();
    bytes += "3:ovp" + ben::dict({{"ovp_version", ben::num(2)}, {"project", ben::str(project)}, {"tags", tags},
                         {"version", ben::str("1.0")}}) + "e";
    ASSERT_TRUE(ov_write_file(game.at("game.ovp"), bytes));
  }

  // Collects the callback's lines until `done` holds for them or the time
  // is up; true when it held.
  bool collectUntil(const std::function<bool(const std::vector<std::string> &)> &done, int seconds = 60)
  {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;)
    {
      for (std::string &line : cb.take())
        seen.push_back(std::move(line));
      if (done(seen))
        return true;
      if (std::chrono::steady_clock::now() > until)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  static std::function<bool(const std::vector<std::string> &)> line(const std::string &text)
  {
    return [text](const std::vector<std::string> &lines) {
      return std::find(lines.begin(), lines.end(), text) != lines.end();
    };
  }
  bool saw(const std::string &text) const { return std::find(seen.begin(), seen.end(), text) != seen.end(); }

  RecordingCallback cb;
  std::vector<std::string> seen;
  TempFolder store, seed, game;
  OvdLoader *loader = OvdLoader::create(store.path);
};
