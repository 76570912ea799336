/*
 * Builds the table that pairs each native script module's name with the function that binds it,
 * and packs that table together with the file manager and the download projects' poll and stop
 * into the services for the script host. Binders that can be called with the module registry alone
 * stand in the table directly; the others go through small wrappers or lambdas. Two entries hold
 * the run state by reference, so the state must outlive the table and every use of it.
 */
#include "native_modules.h"

#include "downloader_projects.h"
#include "module_launcher_download.h"
#include "module_launcher_net.h"
#include "module_launcher_system.h"
#include "module_launcher_vendors.h"

#include <base64Module.h>
#include <fsModule.h>
#include <hashModule.h>
#include <iso8601Module.h>
#include <velorn/korvelHttp.h>
#include <localizeModule.h>
#include <logsysModule.h>
#include <ovpfileParseModule.h>
#include <platformModule.h>
#include <randomModule.h>
#include <regexp2.h>
#include <registryModule.h>
#include <velorn/sqEventBus.h>
#include <velorn/sqfrp.h>
#include <sqmodules.h>
#include <systemModule.h>
#include <timeModule.h>
#include <utf8.h>
#include <vbindDataBlock.h>
#include <vbindKorvelMath.h>
#include <velorn_json.h>
#include <window_modules.h>
#include <workcycleModule.h>

namespace
{
// The table calls its entries with the module registry alone, so the wrappers here fix the
// remaining arguments where a binder takes more.
void bindLogsys(SqModules *modules) { bindvelorn::vbind_bind_korvel_logsys(modules, false); }
void bindWorkcycle(SqModules *modules) { bindvelorn::bind_korvel_workcycle(modules, true, "launcher_main"); }
void bindDataBlock(SqModules *modules) { bindvelorn::vbind_bind_datablock(modules, true); }
void bindEventBus(SqModules *modules) { sqeventbus::bind(modules, "ui", false, false); }
void bindFrp(SqModules *modules) { sqfrp::bind_frp_classes(modules); }
} // namespace

std::vector<LauncherNativeModule> launcher_native_modules(LauncherRunState &state)
{
  return {
    {"korvel.memtrace", bindLogsys}, // with korvel.debug and korvel.perf
    {"korvel.time", bindvelorn::bind_korvel_time},
    {"korvel.math", bindvelorn::vbind_bind_korvel_math},
    {"korvel.iso8601", bindvelorn::bind_korvel_iso8601},
    {"korvel.workcycle", bindWorkcycle},
    {"korvel.clipboard", bindvelorn::bind_korvel_clipboard},
    {"win.registry", bindvelorn::bind_win_registry},
    {"platform", bindvelorn::bind_platform},
    {"korvel.fs", bindvelorn::bind_korvel_fs},
    {"korvel.localize", bindvelorn::bind_korvel_localize},
    {"korvel.random", bindvelorn::bind_korvel_random},
    {"hash", bindvelorn::bind_hash},
    {"regexp2", bindvelorn::register_reg_exp},
    {"utf8", bindvelorn::register_utf8},
    {"DataBlock", bindDataBlock},
    {"korvel.system", bindvelorn::bind_korvel_system},
    {"korvel.shell", bindvelorn::bind_korvel_shell},
    {"json", bindvelorn::bind_json},
    {"ovpfile_parse", bindvelorn::bind_ovpfile_parse},
    {"base64", bindvelorn::bind_base64},
    {"korvel.http", bindvelorn::bind_korvel_http},
    {"launcher.sciter", bind_launcher_sciter},
    {"app.window", bind_app_window},
    {"launcher.vendors", bind_launcher_vendors},
    {"launcher.net", bind_launcher_net},
    {"launcher.system", [&state](SqModules *m) { bind_launcher_system(m, state); }},
    {"launcher.ovdownload", [&state](SqModules *m) { bind_launcher_download(m, state); }},
    {"eventbus", bindEventBus},
    {"frp", bindFrp},
  };
}

ScriptHostServices launcher_script_host_services(FileManager &files, LauncherRunState &state)
{
  ScriptHostServices services;
  // Only the address is kept: the file manager must stay alive as long as these services are used.
  services.files = &files;
  services.modules = launcher_native_modules(state);
  services.pollAsyncWork = poll_downloader_projects;
  // The lambda calls the stop with no arguments and passes no result on, so the hook does not
  // depend on that function's full signature.
  services.stopAsyncWork = [] { stop_downloader_projects(); };
  return services;
}
