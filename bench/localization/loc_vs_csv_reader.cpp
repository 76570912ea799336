// loc_vs_csv_reader [rows]: times the localization loads and lookups against
// their peers on one generated file and prints each pair with its ratio
// (peer time / engine time: above 1 means the engine is faster). Times are
// the best of three runs, wall clock and, in brackets, user + system CPU
// time of all threads (the loads use worker threads).
#include "../benchRow.h"
#include <ioSys/kvl_dataBlock.h>
#include <util/kvl_localization.h>

#include <chrono>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace
{
constexpr int LANGS = 20;
// Also pasted into the Python script, so both sides take the best of equally many runs.
constexpr int RUNS = 3;

double now_sec() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// RUSAGE_SELF sums the threads of this process but not its children, so the Python peer has to
// measure its own CPU time.
double cpu_sec()
{
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

struct Timing
{
  double wall = 1e30, cpu = 1e30;
};

// The two minima are kept apart, so wall and CPU time may come from different runs.
template <class F>
Timing best_of(F f)
{
  Timing best;
  for (int i = 0; i < RUNS; i++)
  {
    const double t = now_sec(), c = cpu_sec();
    f();
    best.wall = std::min(best.wall, now_sec() - t);
    best.cpu = std::min(best.cpu, cpu_sec() - c);
  }
  return best;
}

// The CSV header and the language list in main() both take their names from here, and so must
// agree.
std::string lang_name(int i) { return "Lang" + std::to_string(i); }

// Texts of mixed shape: plain, quoted with separators and quotes, escapes.
std::string make_csv(int rows, std::vector<std::string> &keys)
{
  std::string csv = "<ID|readonly|noverify>";
  for (int l = 0; l < LANGS; l++)
    csv += ";<" + lang_name(l) + ">";
  csv += "\r\n";
  for (int r = 0; r < rows; r++)
  {
    // The row number at the end keeps keys unique although sections repeat: row 100 gives
    // `menu/section3/item_100`.
    keys.push_back("menu/section" + std::to_string(r % 97) + "/item_" + std::to_string(r));
    csv += keys.back();
    for (int l = 0; l < LANGS; l++)
    {
      const std::string n = std::to_string(r * LANGS + l);
      // The quoted form is tested first, so a sum of 35 is quoted although 7 divides it too. Row
      // 2, language 3 has the sum 5 and becomes quoted text number 43. The escaped form holds a
      // backslash and an `n`, not a line break, so a row stays on one line.
      if ((r + l) % 5 == 0)
        csv += ";\"Text " + n + "; with \"\"quotes\"\" and a separator\"";
      else if ((r + l) % 7 == 0)
        csv += ";Line one\\nline two " + n;
      else
        csv += ";Some ordinary interface text number " + n;
    }
    csv += "\r\n";
  }
  return csv;
}

// The script stands in double quotes for the shell, so it uses single quotes inside. It times just
// the opening and reading of the file, which leaves out the interpreter's start, and prints two
// numbers. If they can't be read, both times are -1.
Timing python_csv_reader(const std::string &file)
{
  const std::string cmd = "python3 -c \"import csv, sys, time\n"
                          "wall = cpu = 1e30\n"
                          "for _ in range(" + std::to_string(RUNS) + "):\n"
                          "    t, c = time.perf_counter(), time.process_time()\n"
                          "    with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                          "        rows = list(csv.reader(f, delimiter=';'))\n"
                          "    wall = min(wall, time.perf_counter() - t)\n"
                          "    cpu = min(cpu, time.process_time() - c)\n"
                          "print(wall, cpu)\" " + file;
  Timing t{-1, -1};
  if (FILE *p = popen(cmd.c_str(), "r"))
  {
    if (fscanf(p, "%lf %lf", &t.wall, &t.cpu) != 2)
      t = {-1, -1};
    pclose(p);
  }
  return t;
}

// The ratio is peer over engine, so larger is better for the engine; a peer that failed with -1
// shows as a negative ratio.
void report(const char *what, Timing engine, const char *peer_name, Timing peer)
{
  printf("   %-22s %8.2f ms (%8.2f)   %-20s %8.2f ms (%8.2f)   ratio %.2f\n", what, engine.wall * 1e3,
    engine.cpu * 1e3, peer_name, peer.wall * 1e3, peer.cpu * 1e3, peer.wall / engine.wall);
  bench_row((std::string("localization: ") + what).c_str(), engine.wall, peer_name, peer.wall);
}
} // namespace

int main(int argc, char **argv)
{
  const int rows = argc > 1 ? atoi(argv[1]) : 50000;
  std::vector<std::string> keys;
  const std::string csv = make_csv(rows, keys);
  // mkstemp writes the final name into this array, so it can't be a pointer to a literal.
  char file[] = "/tmp/loc_bench_XXXXXX";
  const int fd = mkstemp(file);
  if (fd < 0 || write(fd, csv.data(), csv.size()) != ssize_t(csv.size()))
    return 1;
  close(fd);
  printf("   %d rows x %d languages, %zu KB\n", rows, LANGS, csv.size() >> 10);

  const Timing py = python_csv_reader(file);
  const Timing single = best_of([&] {
    // Unloading first keeps a run from starting on the table of the previous one; its time counts
    // as part of the load.
    loc_unload();
    loc_load_csv_file(file, "Lang7");
  });
  // Describes the same file with all 20 languages, and is built once outside the timed part.
  DataBlock blk;
  blk.addBlock("locTableFull")->addStr("file", file);
  DataBlock *langs = blk.addBlock("text_translation");
  for (int l = 0; l < LANGS; l++)
    langs->addStr("lang", lang_name(l).c_str());
  const Timing full = best_of([&] {
    loc_unload();
    loc_init(&blk, "Lang0", nullptr);
  });
  // Both loads are set against the same Python time, in which all columns are read.
  report("single-language load", single, "python csv.reader", py);
  report("full load, packed", full, "python csv.reader", py);

  // Lookups of every key, many rounds, against a map of the same texts.
  loc_unload();
  loc_load_csv_file(file, "Lang7");
  std::unordered_map<std::string, std::string> map;
  // The map is filled from the engine's own answers, so both lookups return the same texts.
  for (const std::string &k : keys)
    map.emplace(k, loc_lookup_key(k.c_str()));
  // With the default 50000 rows, 20 rounds make a million lookups per run.
  constexpr int ROUNDS = 20;
  size_t sink = 0;
  const Timing lookups = best_of([&] {
    for (int i = 0; i < ROUNDS; i++)
      for (const std::string &k : keys)
        sink += size_t(loc_lookup_key(k.c_str())[0]);
  });
  // No check for a missing key is needed, since the map was filled from these same keys.
  const Timing finds = best_of([&] {
    for (int i = 0; i < ROUNDS; i++)
      for (const std::string &k : keys)
        sink += size_t(map.find(k)->second[0]);
  });
  report("loc_lookup_key", lookups, "unordered_map::find", finds);
  // Printing the sum makes the looked-up bytes count as used, so the compiler can't drop the timed
  // loops.
  printf("   (checksum %zu)\n", sink);
  loc_unload();
  unlink(file);
  return 0;
}
