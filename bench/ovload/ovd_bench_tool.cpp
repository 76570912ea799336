// ovd_bench_tool parse <file.ovp> <rounds>: seconds per load (read and
// parse) of the description, the best of the rounds.
// ovd_bench_tool crc <list file>: seconds to take the CRC-32 of every file
// named in the list (one path a line) through the ring reader, as the fast
// check does for unpacked archive entries.
// ovd_bench_tool verify <torrent> <folder>: seconds to hash every piece of
// the torrent from the files under the folder, as the download's check of
// the disk does, and the number of good pieces (exit code 3 unless all).
#include <ovd_ovp.h>
#include <ovd_pieceChecker.h>
#include <ovd_unpack.h>

#include <ov_file.h>
#include <ov_log.h>

#include <chrono>
#include <fstream>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace
{
double seconds_since(std::chrono::steady_clock::time_point start)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int parse(const char *path, int rounds)
{
  double best = 1e9;
  size_t files = 0;
  for (int i = 0; i < rounds; ++i)
  {
    OvdOvpData record;
    const auto start = std::chrono::steady_clock::now();
    if (!ovd_load_ovp_file(OvPath(path), record, OVD_OVP_KEEP_PIECES))
      return 1;
    best = std::min(best, seconds_since(start));
    files = record.files.size();
  }
  printf("%.6f %zu\n", best, files);
  return 0;
}

int crc(const char *list)
{
  std::ifstream in(list);
  std::string line;
  uint32_t mix = 0;
  const auto start = std::chrono::steady_clock::now();
  while (std::getline(in, line))
    mix ^= ovd_file_crc32(OvPath(line));
  printf("%.6f %08x\n", seconds_since(start), mix);
  return 0;
}
int verify(const char *torrent, const char *folder)
{
  lt::error_code error;
  const lt::torrent_info info(std::string(torrent), error);
  if (error)
    return 1;
  const OvPath root(folder), none;
  OvdPieceChecker checker(info, root, none);
  int good = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int p = 0; p < info.num_pieces(); ++p)
    good += checker.checkPiece(p);
  printf("%.6f %d\n", seconds_since(start), good);
  // A figure over pieces that did not all pass measures a failing check.
  return good == info.num_pieces() ? 0 : 3;
}
} // namespace

int main(int argc, char **argv)
{
  ov_log_set_sink(nullptr);
  if (argc == 4 && strcmp(argv[1], "parse") == 0)
    return parse(argv[2], atoi(argv[3]));
  if (argc == 3 && strcmp(argv[1], "crc") == 0)
    return crc(argv[2]);
  if (argc == 4 && strcmp(argv[1], "verify") == 0)
    return verify(argv[2], argv[3]);
  fprintf(stderr, "usage: ovd_bench_tool parse <file.ovp> <rounds> | crc <list file> | verify <torrent> <folder>\n");
  return 2;
}
