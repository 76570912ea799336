// ovd_bench_tool parse <file.ovp> <rounds>: seconds per load (read and
// parse) of the description, the best of the rounds.
// ovd_bench_tool crc <list file>: seconds to take the CRC-32 of every file
// named in the list (one path a line) through the ring reader, as the fast
// check does for unpacked archive entries.
// ovd_bench_tool purify <game folder> <project>: seconds of a "Purify" of
// the folder (the description loaded before) and the files it removed.
// ovd_bench_tool unpack <archive>: seconds to unpack every entry of
// the archive beside it, as the download's end does, and the bytes written.
// ovd_bench_tool verify <torrent> <folder>: seconds to hash every piece of
// the torrent from the files under the folder, as the download's check of
// the disk does, and the number of good pieces (exit code 3 unless all).
// ovd_bench_tool download <game folder> <web seed base URL> <store folder>
// [<peer address:port>]: seconds until the download of the game that
// <game folder>/game.ovp describes is done, fetched from the web seed (none
// for "-") and the forced peer, when one is given.
// ovd_bench_tool update <game folder> <web seed base URL> <store folder>:
// the same for the update from <game folder>/game_old.ovp, the installed
// version, to game.ovp.
#include <ovd_download.h>
#include <ovd_loader.h>
#include <ovd_ovp.h>
#include <ovd_pieceChecker.h>
#include <ovd_purify.h>
#include <ovd_quietCallback.h>
#include <ovd_toolRun.h>
#include <ovd_unpack.h>

#include <ov_file.h>
#include <ov_log.h>

#include <libtorrent/session.hpp>
#include <libtorrent/settings_pack.hpp>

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
// Only the end of an action and its errors matter here.
class DoneCallback final : public OvdQuietCallback
{
public:
  void onActionTerminated() override { ended.set(); }
  void onDownloadDone() override
  {
    succeeded = true;
    ended.set();
  }
  void onError(int32_t code) override { fprintf(stderr, "error %d\n", int(code)); }

  OvEvent ended;
  bool succeeded = false;
};

int purify(const char *folder, const char *name)
{
  OvdLoader *loader = OvdLoader::create(OvPath());
  ovd_tool_keep_local(loader);
  loader->setAllowUnsignedOvp(true);
  const size_t before = ov_find_files(OvPath(folder), "*.*", true).size();
  double taken = 0;
  {
    DoneCallback callback;
    OvdProject project(loader, name, OvPath(folder), &callback);
    // The launcher purifies a game whose description it has loaded; the
    // action's preparation reuses it, as there.
    if (!project.loadOvp(2))
      return 1;
    const auto start = std::chrono::steady_clock::now();
    OvdProject::Purify action(&project, {});
    if (!action.prepare())
      return 1;
    action.run();
    taken = seconds_since(start);
  }
  printf("%.6f %zu\n", taken, before - ov_find_files(OvPath(folder), "*.*", true).size());
  loader->release();
  return 0;
}

// Every entry of an archive goes to the disk, compared first when its file
// is there, as the download's end and the fast check's repair unpack.
class Unpack final : public OvdProject::Action
{
public:
  explicit Unpack(OvdProject *owner) : Action(owner, "Unpack") {}
  void run() override {}
  bool processFile(zip_t *, zip_uint64_t, zip_file_t *entry, const OvPath &target, const zip_stat_t &info,
    int32_t kind) override
  {
    const int64_t mtime = (info.valid & ZIP_STAT_MTIME) ? int64_t(info.mtime) : 0;
    return ovd_unpack_entry(entry, target, int64_t(info.size), mtime, false, false, stopEvent);
  }
};

// The bytes this process passed to write calls so far.
long long bytes_written()
{
  std::ifstream in("/proc/self/io");
  std::string key;
  long long value = 0;
  while (in >> key >> value)
    if (key == "wchar:")
      return value;
  return -1;
}

int unpack(const char *archive)
{
  OvdLoader *loader = OvdLoader::create(OvPath());
  ovd_tool_keep_local(loader);
  double taken = 0;
  long long written = 0;
  bool ok = false;
  {
    DoneCallback callback;
    OvdProject project(loader, "game", ov_path_parent(archive), &callback);
    Unpack action(&project);
    const long long before = bytes_written();
    const auto start = std::chrono::steady_clock::now();
    ok = action.walkArchive(OvPath(archive), 0);
    taken = seconds_since(start);
    written = bytes_written() - before;
  }
  loader->release();
  if (!ok)
    return 1;
  printf("%.6f %lld\n", taken, written);
  return 0;
}

int transfer(const char *folder, const char *seed, const char *store, const char *peer, bool update)
{
  OvdLoader *loader = OvdLoader::create(OvPath(store));
  loader->setAllowUnsignedOvp(true);
  ovd_tool_keep_local(loader);
  // Nothing of the benchmark is reachable from outside the machine.
  lt::settings_pack local;
  local.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
  loader->startSession()->apply_settings(local);
  if (strcmp(seed, "-") != 0)
    loader->addHttpSeed(seed, 1);
  if (const char *colon = peer ? strrchr(peer, ':') : nullptr)
  {
    loader->forceAddPeer(std::string(peer, colon).c_str(), atoi(colon + 1));
    loader->waitForResolutions();
  }
  DoneCallback cb;
  double taken = 0;
  {
    OvdProject project(loader, "game", OvPath(folder), &cb);
    const auto start = std::chrono::steady_clock::now();
    if (update)
      project.update();
    else
      project.download();
    cb.ended.wait(OV_WAIT_INFINITE);
    taken = seconds_since(start);
    project.stop();
  }
  loader->release();
  if (!cb.succeeded)
    return 1;
  printf("%.6f\n", taken);
  return 0;
}
} // namespace

int main(int argc, char **argv)
{
  ov_log_set_sink(ovd_tool_log_to_stderr);
  if (argc == 4 && strcmp(argv[1], "parse") == 0)
    return parse(argv[2], atoi(argv[3]));
  if (argc == 3 && strcmp(argv[1], "crc") == 0)
    return crc(argv[2]);
  if (argc == 4 && strcmp(argv[1], "purify") == 0)
    return purify(argv[2], argv[3]);
  if (argc == 3 && strcmp(argv[1], "unpack") == 0)
    return unpack(argv[2]);
  if (argc == 4 && strcmp(argv[1], "verify") == 0)
    return verify(argv[2], argv[3]);
  if ((argc == 5 || argc == 6) && (strcmp(argv[1], "download") == 0 || strcmp(argv[1], "update") == 0))
    return transfer(argv[2], argv[3], argv[4], argc == 6 ? argv[5] : nullptr, strcmp(argv[1], "update") == 0);
  fprintf(stderr, "usage: ovd_bench_tool parse <file.ovp> <rounds> | crc <list file> | purify <folder> <project> | "
                  "unpack <archive> | verify <torrent> <folder> | download|update <game folder> <web seed URL|-> <store folder> [<peer address:port>]\n");
  return 2;
}
