// A game installed in a folder whose description is a real torrent of its
// files, laid out as the storage serves them (a pad after every unaligned
// file but the last), for the actions that run the download's preparation.
// "res.zip" is a "bin" archive unpacked beside itself, "hd/*" is the pack
// "hd". The description is unsigned: the tests' loaders allow that.
#pragma once

#include <ovd_testGame.h>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>

#include <iterator>

class TorrentGame
{
public:
  static constexpr int PIECE = 16384;

  explicit TorrentGame(const std::string &project = "game") : name(project)
  {
    files = {{"game.exe", std::string(70000, 'x'), 1600000001}, {"data/readme.txt", "read me", 1600000200},
      {"hd/tex.dds", std::string(5000, 't'), 1600000300}};
    entries = {{"pak/one.dat", std::string(3000, '1'), 0}, {"pak/two.dat", "second entry", 0}};
    files.push_back({"res.zip", test_zip_bytes(entries, dir.at("build.zip"), TestGame::ENTRY_TIME), 1600000400});
  }

  OvPath at(const std::string &relative) const { return dir.at(relative); }
  OvPath ovp() const { return dir.at(name + ".ovp"); }

  // The files, the unpacked entries and "<name>.ovp".
  void install(const std::string &version = "1.0") const
  {
    for (const TestGameFile &f : files)
      install_test_file(dir.path, f);
    for (const TestGameFile &e : entries)
      install_test_file(dir.path, {e.path, e.content, TestGame::ENTRY_TIME});
    writeOvp(ovp(), version);
  }

  void writeOvp(const OvPath &path, const std::string &version) const
  {
    ov_write_file(path, description(files, version));
  }

  std::string description(const std::vector<TestGameFile> &listed, const std::string &version) const
  {
    lt::file_storage fs;
    std::string blob;
    for (size_t i = 0; i < listed.size(); ++i)
    {
      fs.add_file("game/" + listed[i].path, int64_t(listed[i].content.size()));
      blob += listed[i].content;
      const size_t tail = listed[i].content.size() % PIECE;
      if (i + 1 < listed.size() && tail)
      {
        fs.add_file("game/.pad/" + std::to_string(PIECE - tail), int64_t(PIECE - tail), lt::file_storage::flag_pad_file);
        blob.append(PIECE - tail, '\0');
      }
    }
    lt::create_torrent made(fs, PIECE, lt::create_torrent::v1_only);
    for (int p = 0; p < made.num_pieces(); ++p)
    {
      OvBytes digest;
      const size_t start = size_t(p) * PIECE;
      ov_sha1((const uint8_t *)blob.data() + start, std::min<size_t>(PIECE, blob.size() - start), digest);
      made.set_hash(lt::piece_index_t(p), lt::sha1_hash((const char *)digest.data()));
    }
    lt::entry root = made.generate();
    size_t next = 0;
    for (lt::entry &file : root["info"]["files"].list())
    {
      if (file.find_key("attr"))
        continue;
      OvBytes digest;
      ov_sha1((const uint8_t *)listed[next].content.data(), listed[next].content.size(), digest);
      file["sha1"] = std::string(digest.begin(), digest.end());
      file["mtime"] = listed[next].mtime;
      ++next;
    }
    std::string bytes;
    lt::bencode(std::back_inserter(bytes), root);
    bytes.pop_back();
    const std::string tags = ovp_tags({{"bin", {{"", {"res.zip"}}}}, {"pack_hd", {{"", {"hd/*"}}}}});
    return bytes + "3:ovp" +
           ben::dict({{"ovp_version", ben::num(2)}, {"project", ben::str(name)}, {"tags", tags},
             {"version", ben::str(version)}}) + "e";
  }

  TempFolder dir;
  std::string name;
  std::vector<TestGameFile> files;
  std::vector<TestGameFile> entries;
};
