// The crash-report binder: writes a minidump into a dump folder when the
// process crashes or when asked, then starts the crash-report program with
// a description of the product, the build and the crash.
//
// It plugs into the engine's one crash-signal handler (the dump filter and
// report hooks of util/kvl_fatal.h) and into the fatal path (a fatal error
// writes a dump before the program ends), and from init to shutdown keeps
// other code from replacing the crash-signal handlers. The report program receives an
// argument vector: options as separate arguments ("--Version", "1.2"), then
// "--" and the crashed program's own arguments. Values of secret switches
// (names holding "token", "password" or "secret") are passed and logged as
// "***".
#pragma once

#include <util/kvl_string.h>

#include <stdint.h>
#include <vector>

namespace breakpad
{
struct CrashInfo
{
  int32_t hang = 0;           // 1: the crash is a hang
  int64_t time = 0;           // Unix seconds; 0: the current time when needed
  const char *crashType = nullptr;
  const char *description = nullptr; // "Exception" when null at crash time
  const char *details = nullptr;     // the crashing thread's call stack
  int32_t line = 0;
  bool requested = false;  // the dump was asked for by dump()
  bool dumpWritten = false;
  const char *productNameOverride = nullptr;
};

struct Configuration
{
  String version, productName, buildId, startupTime, releaseChannel, comments;
  std::vector<String> args; // the program's own command line, program path first

  // With fill_defaults: version "0.0.0.0", product "Unknown", channel "dev",
  // the build date and time as the build id, now as the start-up time, and
  // the engine's argument list.
  explicit Configuration(bool fill_defaults = true);
  // The report program beside this program; empty with -disable_breakpad.
  String getSenderPath() const;
};

// Hooks run on the thread that wrote the dump; after a crash that is signal
// context, so they must be async-signal-safe there.
typedef void (*CrashHook)(CrashInfo &info);

struct Product
{
  bool silent = false;                // also suppresses afterDumpIfNotSilent
  bool fullDump = false;              // also "<dumpFolder>/crashDump-HH.MM.SS.full.dmp" (UTC crash time), every readable mapping
  bool handleDebugExceptions = false; // breakpoints (SIGTRAP) also produce dumps
  bool breakpointIsHang = false;
  std::vector<String> urls;
  String userAgent, dumpFolder, logPath;
  std::vector<String> files;
  String senderPath; // empty: no report program is started
  String systemId;
  uint64_t uid = 0;
  String crashType, lang, env, productTitle, d3dDriver, gpuVendor;
  CrashHook afterDumpAlways = nullptr, afterDumpIfNotSilent = nullptr, beforeDump = nullptr;
};

// Main thread, once per process (until shutdown). Adds the values of every
// "add_file_to_report" option to the files and creates the dump folder.
void init(const Configuration &cfg, Product &&product);
// Copies the non-empty texts over the stored configuration. No effect before init.
void update_configuration(const Configuration &cfg);
// Writes a dump now without ending the process; false when not installed or
// the dump could not be written. One thread at a time (the binder's buffers
// are shared with the crash path); the fatal path calls it.
bool dump(const CrashInfo &info);
void shutdown();
bool is_installed();
} // namespace breakpad

// Converts a text between UTF-8 and the process code page through UTF-16
// (direction above 0: from the code page to UTF-8; otherwise from UTF-8 to
// the code page) into `out` and returns out.c_str(); null gives "". The
// code page here is UTF-8, so both directions give valid UTF-8 back as it
// is; a text that is not valid UTF-8 is read as Latin-1, as every UTF-8
// decoding of the engine does.
const char *convert_acp_utf8(const char *text, String &out, int direction);
