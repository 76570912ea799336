// A small game seeded from a folder for the tests of the torrent storage
// and the session: its files, the v1 torrent libtorrent makes of them with
// pad files, and the description record the storage reads.
#pragma once

#include "ovd_ovp.h"

#include <ov_file.h>

#include <gtest/gtest.h>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/torrent_info.hpp>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

constexpr int TEST_PIECE = 16384;

// A seeded game: the files under <seed>/<name> and its torrent named so, a pad file
// after every unaligned file but the last, and the description record.
struct SeededGame
{
  explicit SeededGame(const OvPath &seed_folder, const std::string &name = "game") : seed(seed_folder)
  {
    const struct
    {
      const char *path;
      int64_t size;
    } files[] = {{"bin/game.exe", 70000}, {"data/small.txt", 5}, {"data/aligned.bin", 2 * TEST_PIECE}, {"last.pak", 40001}};
    lt::file_storage fs;
    record.pieceLength = TEST_PIECE;
    for (size_t i = 0; i < std::size(files); ++i)
    {
      std::string content(size_t(files[i].size), '\0');
      for (size_t b = 0; b < content.size(); ++b)
        content[b] = char((b * 7 + i * 13) % 251);
      const OvPath path = ov_path_join(seed, name + "/" + files[i].path);
      EXPECT_TRUE(ov_create_folders(ov_path_parent(path.text())) && ov_write_file(path, content));
      fs.add_file(name + "/" + files[i].path, files[i].size);
      const int64_t tail = files[i].size % TEST_PIECE;
      if (i + 1 < std::size(files) && tail)
        fs.add_file(name + "/.pad/" + std::to_string(TEST_PIECE - tail), TEST_PIECE - tail, lt::file_storage::flag_pad_file);
      OvdOvpData::FileEntry entry;
      entry.path = OvPath(files[i].path);
      entry.length = files[i].size;
      entry.mtime = 1600000000 + int64_t(i);
      record.files.push_back(entry);
    }
    lt::create_torrent made(fs, TEST_PIECE, lt::create_torrent::v1_only);
    lt::set_piece_hashes(made, seed.text());
    std::vector<char> bytes;
    lt::bencode(std::back_inserter(bytes), made.generate());
    info = std::make_shared<lt::torrent_info>(bytes, lt::from_span);
  }

  OvPath seed;
  OvdOvpData record;
  std::shared_ptr<lt::torrent_info> info;
};

