// bootrel_deploy_bench [--quick]: the self-updater's apply of an update
// against its plain peer. A tree of 2,000 files (500 MB; --quick: 500 files,
// 64 MB) is installed twice; the update changes a fifth of the files. The
// self-updater saves the downloaded archive, extracts and compares it,
// deploys under its journal and finishes the post-install work, with every
// extracted file flushed; the peer is `unzip -o` onto the other copy and a
// `sync`. One run each, caches warm for both. The ratio is peer time /
// self-updater time (above 1: the self-updater is faster). The apply runs in
// a process of its own, whose peak memory is set against the archive.
//
// bootrel_deploy_bench apply <folder> <archive>: that process: prints the
// apply's seconds, its peak and its starting resident memory in KiB.
#include <updating_job.h>

#include <ov_file.h>
#include <ov_log.h>
#include <util/kvl_log.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace
{
struct Size
{
  int files;
  uint64_t bytes;
};

double secondsSince(std::chrono::steady_clock::time_point start)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long residentKib()
{
  FILE *f = fopen("/proc/self/status", "r");
  long kib = 0;
  char line[256];
  while (f && fgets(line, sizeof(line), f))
    if (strncmp(line, "VmRSS:", 6) == 0)
      kib = atol(line + 6);
  if (f)
    fclose(f);
  return kib;
}

// Incompressible bytes, the same for the same seed.
std::string noise(uint64_t seed, size_t size)
{
  std::string bytes(size, '\0');
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i + 8 <= size; i += 8)
  {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    memcpy(&bytes[i], &x, 8);
  }
  return bytes;
}

void writeFile(const std::string &path, const std::string &bytes)
{
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  if (FILE *f = fopen(path.c_str(), "wb"))
  {
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
}

// The installed tree and the update's tree: file i in folder i % 40, sizes
// around the mean, every fifth file changed.
void makeTrees(const std::string &v1, const std::string &v2, const Size &size)
{
  const uint64_t mean = size.bytes / uint64_t(size.files);
  for (int i = 0; i < size.files; i++)
  {
    const std::string name = "/data" + std::to_string(i % 40) + "/file" + std::to_string(i) + ".bin";
    const size_t bytes = size_t(mean / 2 + mean * uint64_t(i % 101) / 100);
    const std::string old = noise(uint64_t(i), bytes);
    writeFile(v1 + name, old);
    writeFile(v2 + name, i % 5 == 0 ? noise(uint64_t(i) + 1000000, bytes) : old);
  }
}

int run(const std::string &command)
{
  const int status = system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int apply(const char *folder, const char *archive_path)
{
  ov_log_set_sink(nullptr);
  start_classic_debug_system(nullptr);
  bootrel::set_config_reader_lenient();
  const long baseline = residentKib();
  OvBytes archive;
  if (!ov_read_file(OvPath(archive_path), archive))
    return 1;
  bootrel::BootrelBuild build;
  bootrel::Settings settings;
  settings.build = &build;
  settings.launcherFolder = OvPath(folder);
  // No fresh instance: the apply does the post-install work itself.
  settings.ownExe = OvPath(std::string(folder) + "/no such program");
  settings.packagePath = OvPath(std::string(folder) + "/package.blk");
  bootrel::UpdatingJob job(settings);
  const auto start = std::chrono::steady_clock::now();
  const bool ok = job.applyUpdate(std::move(archive));
  const double seconds = secondsSince(start);
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  printf("%.6f %ld %ld\n", seconds, usage.ru_maxrss, baseline);
  return ok && job.status() == bootrel::STATUS_UPDATED ? 0 : 2;
}

// The apply in a process of its own, writing its log nowhere.
bool applyInChild(const std::string &self, const std::string &folder, const std::string &archive, double &seconds,
  long &peak, long &baseline)
{
  const std::string out = folder + ".apply.txt";
  const char *argv[] = {self.c_str(), "apply", folder.c_str(), archive.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const bool started = posix_spawn(&pid, self.c_str(), &actions, nullptr, const_cast<char **>(argv), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (!started || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return false;
  FILE *f = fopen(out.c_str(), "r");
  const bool read = f && fscanf(f, "%lf %ld %ld", &seconds, &peak, &baseline) == 3;
  if (f)
    fclose(f);
  return read;
}
} // namespace

int main(int argc, char **argv)
{
  if (argc == 4 && strcmp(argv[1], "apply") == 0)
    return apply(argv[2], argv[3]);
  const bool quick = argc > 1 && strcmp(argv[1], "--quick") == 0;
  const Size size = quick ? Size{500, uint64_t(64) << 20} : Size{2000, uint64_t(500) << 20};
  char pattern[] = "/tmp/bootrel_bench_XXXXXX";
  const std::string work = mkdtemp(pattern);
  const std::string v1 = work + "/v1", v2 = work + "/v2", archive = work + "/update.zip";
  makeTrees(v1, v2, size);
  if (run("cd '" + v2 + "' && zip -q -r -1 -D -X '" + archive + "' .") != 0 ||
      run("cp -a '" + v1 + "' '" + work + "/engine' && cp -a '" + v1 + "' '" + work + "/peer'") != 0)
  {
    printf("   failed to prepare %s\n", work.c_str());
    return 1;
  }
  run("sync");
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  self[n > 0 ? n : 0] = 0;
  double engine = 0;
  long peak = 0, baseline = 0;
  const bool applied = applyInChild(self, work + "/engine", archive, engine, peak, baseline);
  const auto peerStart = std::chrono::steady_clock::now();
  const bool unzipped = run("unzip -o -q '" + archive + "' -d '" + work + "/peer' && sync") == 0;
  const double peer = secondsSince(peerStart);
  const bool same = applied && run("diff -rq -x update -x launcher_restart.rq '" + v2 + "' '" + work + "/engine' > /dev/null") == 0;
  const double archiveMib = double(std::filesystem::file_size(archive)) / double(1 << 20);
  printf("   update of %d files, %.1f MiB, %d changed\n", size.files, double(size.bytes) / double(1 << 20),
    (size.files + 4) / 5);
  if (!applied || !unzipped || !same)
  {
    printf("   failed: apply %d, unzip %d, result as the update %d (%s kept)\n", int(applied), int(unzipped), int(same),
      work.c_str());
    return 1;
  }
  printf("   apply (brannoc_downloader)     %8.3f s\n", engine);
  printf("   unzip -o + sync                %8.3f s\n", peer);
  printf("   ratio unzip+sync / apply       %8.2f (goal >= 1.0)\n", peer / engine);
  printf("   peak RSS %.1f MiB: archive %.1f MiB + %.1f MiB (%.1f MiB of it the process before the archive)\n",
    double(peak) / 1024, archiveMib, double(peak) / 1024 - archiveMib, double(baseline) / 1024);
  printf("   working memory beyond the archive %.1f MiB (goal <= 8)\n",
    double(peak - baseline) / 1024 - archiveMib);
  run("rm -rf '" + work + "'");
  return 0;
}
