// Bencode written by hand for the tests: dictionaries keep the order they
// are given in, so a test can build documents that a re-encoding would
// change, and descriptions of both formats with a few lines each.
#pragma once

#include <stdint.h>
#include <string>
#include <utility>
#include <vector>

namespace ben
{
inline std::string str(const std::string &s) { return std::to_string(s.size()).append(":").append(s); }
inline std::string num(int64_t v) { return std::string("i").append(std::to_string(v)).append("e"); }
inline std::string list(const std::vector<std::string> &items)
{
  std::string out = "l";
  for (const std::string &i : items)
    out += i;
  return out + "e";
}
inline std::string strs(const std::vector<std::string> &items)
{
  std::vector<std::string> encoded;
  for (const std::string &i : items)
    encoded.push_back(str(i));
  return list(encoded);
}
inline std::string dict(const std::vector<std::pair<std::string, std::string>> &members)
{
  std::string out = "d";
  for (const auto &m : members)
    out += str(m.first) + m.second;
  return out + "e";
}
} // namespace ben

// One format-2 file element: path components, length, 20-byte digest.
inline std::string ovp_file2(const std::vector<std::string> &path, int64_t length = 10,
  const std::string &sha1 = std::string(20, '\x11'), std::vector<std::pair<std::string, std::string>> extra = {})
{
  std::vector<std::pair<std::string, std::string>> m = {
    {"length", ben::num(length)}, {"path", ben::strs(path)}, {"sha1", ben::str(sha1)}};
  m.insert(m.end(), extra.begin(), extra.end());
  return ben::dict(m);
}

inline std::string ovp_pad_file(int64_t length = 5)
{
  return ben::dict({{"attr", ben::str("p")}, {"length", ben::num(length)}, {"path", ben::strs({".pad", "5"})}});
}

// A format-2 description: file elements and the "tags" dictionary text.
inline std::string ovp_format2(const std::vector<std::string> &files, const std::string &tags = "de",
  const std::string &more_root = "")
{
  const std::string info = ben::dict({{"files", ben::list(files)}, {"name", ben::str("game")},
    {"piece length", ben::num(65536)}, {"pieces", ben::str(std::string(20, 'P'))}});
  const std::string ovp = ben::dict({{"folder", ben::str("Game")}, {"ovp_version", ben::num(2)},
    {"project", ben::str("proj")}, {"tags", tags}, {"version", ben::str("1.2.3")}});
  return "d4:info" + info + more_root + "3:ovp" + ovp + "e";
}

// A format-1 description from "ovp"."files" element texts.
inline std::string ovp_format1(const std::vector<std::string> &files, const std::string &version_member = "")
{
  const std::string info = ben::dict({{"length", ben::num(1)}, {"name", ben::str("game")},
    {"piece length", ben::num(16384)}, {"pieces", ben::str(std::string(20, 'P'))}});
  return "d4:info" + info + "3:ovpd5:files" + ben::list(files) + version_member + "7:project" + ben::str("proj") +
         "7:version" + ben::str("7") + "ee";
}

inline std::string ovp_file1(const std::string &path, const std::string &hash = "abc", int64_t size = 3)
{
  return ben::dict({{"hash", ben::str(hash)}, {"path", ben::str(path)}, {"size", ben::num(size)}});
}

// {tag: {platform key: [patterns]}}
inline std::string ovp_tags(const std::vector<std::pair<std::string, std::vector<std::pair<std::string,
    std::vector<std::string>>>>> &tags)
{
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto &t : tags)
  {
    std::vector<std::pair<std::string, std::string>> platforms;
    for (const auto &p : t.second)
      platforms.push_back({p.first, ben::strs(p.second)});
    out.push_back({t.first, ben::dict(platforms)});
  }
  return ben::dict(out);
}
