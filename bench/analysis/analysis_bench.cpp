// Static analysis of large generated scripts against compiling them: the
// time of parsing to a kept tree plus analysing it, next to the time of a
// one-shot compilation of the same text, and the peak memory of each. The
// analysis is to stay within a few times the compilation.
//
// The scripts are generated, shaped like the big modules the analysis has to
// take (function literals in scopes, which is what it copies and joins):
// - "lambdas": 4,000 lines `use(@(a) a + N)` in one scope: function
//   literals that take no stack slot (a function has at most 255), so that
//   the script compiles, while each literal enters its name in the scope;
// - "module": about 47,000 lines: the same 4,000 lambdas, then 120 module
//   functions and 58 tables of 21 methods, each of 28 to 37 lines with a
//   lambda, an if-else, a for loop with a lambda in its body, a foreach with
//   a continue and a table of two methods, each calling a module function;
//   then 40 classes of four methods.
//
// Peak memory is the growth of the resident set's high-water mark during a
// run (Linux: /proc/self/clear_refs resets it), taken in a child process of
// its own so that one run's memory does not hide another's.
#include "benchReport.h"

#include <velorn.h>

#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace
{

// Every "$N" of the text becomes n.
std::string numbered(const char *text, int n)
{
  std::string out, num = std::to_string(n);
  for (const char *p = text; *p; p++)
    if (p[0] == '$' && p[1] == 'N')
    {
      out += num;
      p++;
    }
    else
      out += *p;
  return out;
}

std::string lambdas(int count)
{
  std::string s = "let use = @(f) f\n";
  for (int i = 0; i < count; i++)
    s += numbered("use(@(a) a + $N)\n", i);
  return s;
}

// A function of 28 + extra lines named `name` whose else branch calls
// `callee`; the extra lines make functions of different lengths, which the
// copy-paste check tells apart at once, as it does most functions of a real
// module.
std::string moduleFunction(const std::string &name, const std::string &callee, int extra)
{
  std::string s = "function ";
  s += name;
  s += "(a, b) {\n"
       "  local s = 0\n";
  for (int i = 0; i < extra; i++)
    s += numbered("  s += a * $N\n", i);
  s += "  let h = @(x) x + a\n"
       "  if (a > b) {\n"
       "    s += h(b)\n"
       "  } else {\n"
       "    s -= ";
  s += callee;
  s += "(b, a)\n"
       "  }\n"
       "  for (local i = 0; i < b; i++) {\n"
       "    let k = @(y) y * i\n"
       "    s += k(i)\n"
       "  }\n"
       "  foreach (v in [a, b]) {\n"
       "    if (v == null)\n"
       "      continue\n"
       "    s += v\n"
       "  }\n"
       "  let t = {\n"
       "    m = @(q) q + s\n"
       "    function n(r) {\n"
       "      if (r == null)\n"
       "        return s\n"
       "      return r - s\n"
       "    }\n"
       "  }\n"
       "  return t.m(s) + t.n(a)\n"
       "}\n"
       "\n";
  return s;
}

std::string moduleClass(int i)
{
  return numbered("class C$N {\n"
                  "  v = 0\n"
                  "  constructor(x) { this.v = x }\n"
                  "  function get() { return this.v }\n"
                  "  function add(d) { this.v += d; return this }\n"
                  "  function map(f) { return f(this.v) }\n"
                  "}\n"
                  "use(C$N($N).add(1).map(@(x) x * 2))\n",
    i);
}

std::string module()
{
  std::string s = lambdas(4000) + "let max = @(a, b) a > b ? a : b\n";
  for (int i = 0; i < 120; i++)
    s += moduleFunction(numbered("g$N", i), i > 0 ? numbered("g$N", i - 1) : "max", i % 10);
  for (int t = 0; t < 58; t++)
  {
    s += numbered("let lib$N = {\n", t);
    for (int i = 0; i < 21; i++)
      s += moduleFunction(numbered("h$N", i), numbered("g$N", (t * 21 + i) % 120), (t + i) % 10);
    s += "}\n";
  }
  for (int i = 0; i < 40; i++)
    s += moduleClass(i);
  s += "return lib57.h20(1, 2) + g119(2, 1)\n";
  return s;
}

// The reports of a run and a digest of them (FNV-1a over message, line and
// column), so that runs can be compared report for report.
int g_reports = 0;
uint64_t g_digest = 14695981039346656037ull;

void digest(const void *p, size_t n)
{
  for (size_t i = 0; i < n; i++)
    g_digest = (g_digest ^ static_cast<const unsigned char *>(p)[i]) * 1099511628211ull;
}

void quiet(HSQUIRRELVM, const SQChar *, ...) {}
void countReport(HSQUIRRELVM, SQInteger severity, const SQChar *message, const SQChar *, SQInteger line,
  SQInteger column, const SQChar *)
{
  g_reports++;
  digest(message, strlen(message));
  digest(&line, sizeof(line));
  digest(&column, sizeof(column));
  if (severity == 2)
    fprintf(stderr, "%s\n", message);
}

HSQUIRRELVM openVm()
{
  HSQUIRRELVM v = sq_open(1024);
  sq_setprintfunc(v, quiet, quiet);
  sq_setcompilererrorhandler(v, countReport);
  return v;
}

void compileOnce(HSQUIRRELVM v, const std::string &src)
{
  if (sq_compilebuffer(v, src.data(), SQInteger(src.size()), "module.nut", SQTrue, nullptr) != SQ_OK)
  {
    fprintf(stderr, "the generated script does not compile\n");
    exit(1);
  }
  sq_pop(v, 1);
}

void analyseOnce(HSQUIRRELVM v, const std::string &src)
{
  SQCompilation::SqAstHolder *tree = sq_parsetoast(v, src.data(), SQInteger(src.size()), "module.nut", SQTrue, SQTrue);
  if (!tree)
  {
    fprintf(stderr, "the generated script does not parse\n");
    exit(1);
  }
  sq_analyzeast(v, tree, nullptr, src.data(), SQInteger(src.size()));
  sq_releaseast(v, tree);
}

long statusKb(const char *field)
{
  FILE *f = fopen("/proc/self/status", "r");
  if (!f)
    return -1;
  char line[256];
  long kb = -1;
  size_t n = strlen(field);
  while (fgets(line, sizeof(line), f))
    if (strncmp(line, field, n) == 0)
      kb = atol(line + n);
  fclose(f);
  return kb;
}

// Growth of the peak resident set in MB during one run in a child process;
// -1 where the system cannot tell.
double peakGrowthMb(void (*run)(HSQUIRRELVM, const std::string &), const std::string &src)
{
  int pipeFds[2];
  if (pipe(pipeFds) != 0)
    return -1;
  pid_t pid = fork();
  if (pid == 0)
  {
    HSQUIRRELVM v = openVm();
    double mb = -1;
    FILE *clear = fopen("/proc/self/clear_refs", "w");
    if (clear && fputs("5", clear) >= 0 && fclose(clear) == 0)
    {
      long before = statusKb("VmRSS:");
      run(v, src);
      long peak = statusKb("VmHWM:");
      if (before >= 0 && peak >= 0)
        mb = double(peak - before) / 1024.0;
    }
    if (write(pipeFds[1], &mb, sizeof(mb)) != sizeof(mb))
      _exit(1);
    _exit(0);
  }
  close(pipeFds[1]);
  double mb = -1;
  if (read(pipeFds[0], &mb, sizeof(mb)) != sizeof(mb))
    mb = -1;
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return mb;
}

// The thread's processor time in milliseconds: on a busy machine the time
// the run waited for a processor would count against whichever side waited.
double cpuMs()
{
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// One run, in milliseconds of processor time.
double runMs(HSQUIRRELVM v, void (*run)(HSQUIRRELVM, const std::string &), const std::string &src)
{
  double t0 = cpuMs();
  run(v, src);
  return cpuMs() - t0;
}

struct Case
{
  const char *name;
  std::string src;
  double compileMb, analysisMb;
};

void measure(BenchReport &report, const Case &c)
{
  // The two take turns, so that a busy spell of the machine slows both.
  int rounds = report.quick ? 1 : 7;
  HSQUIRRELVM v = openVm();
  double compileMs = 1e300, analysisMs = 1e300;
  int reports = 0;
  unsigned long long reportDigest = 0;
  for (int r = 0; r < rounds; r++)
  {
    compileMs = std::min(compileMs, runMs(v, compileOnce, c.src));
    g_reports = 0;
    g_digest = 14695981039346656037ull;
    analysisMs = std::min(analysisMs, runMs(v, analyseOnce, c.src));
    reports = g_reports;
    reportDigest = g_digest;
  }
  sq_close(v);

  size_t lines = 0;
  for (char ch : c.src)
    lines += ch == '\n';
  fprintf(report.out(),
    "%-8s %6zu lines: compile %8.1f ms %7.1f MB | parse+analysis %8.1f ms %7.1f MB | ratio %.2f | %d reports, "
    "digest %016llx\n",
    c.name, lines, compileMs, c.compileMb, analysisMs, c.analysisMb, analysisMs / compileMs, reports, reportDigest);
  std::string compileName = "BM_Compile_", analysisName = "BM_Analysis_";
  report.add((compileName += c.name).c_str(), compileMs);
  report.add((analysisName += c.name).c_str(), analysisMs);
}

} // namespace

int main(int argc, char **argv)
{
  BenchReport report(argc, argv);
  Case cases[] = {{"lambdas", lambdas(4000), 0, 0}, {"module", module(), 0, 0}};
  // before any run of this process has grown its heap
  for (Case &c : cases)
  {
    c.compileMb = peakGrowthMb(compileOnce, c.src);
    c.analysisMb = peakGrowthMb(analyseOnce, c.src);
  }
  for (const Case &c : cases)
    measure(report, c);
  return 0;
}
