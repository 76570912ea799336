// A stand-in for the Steam client library, built only for the tests. It
// appends one line per call to the file $FAKE_STEAM_LOG: the call, its
// arguments and the name of the calling thread. Configured by environment:
//   FAKE_STEAM_INIT=0        SteamAPI_Init answers false
//   FAKE_STEAM_INIT_GATE=F   SteamAPI_Init waits until the file F exists
//   FAKE_STEAM_OVERLAY=1     BOverlayNeedsPresent answers true
// Built with FAKE_STEAM_CLIENT_ONLY it lacks the SteamUtils export, so the
// utilities come from the client interface's table.
#include "../../steam_api_abi.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace
{
bool envIs(const char *name, const char *value)
{
  const char *v = getenv(name);
  return v && strcmp(v, value) == 0;
}

void record(const char *fmt, ...)
{
  const char *path = getenv("FAKE_STEAM_LOG");
  if (!path)
    return;
  char thread[32] = "";
  pthread_getname_np(pthread_self(), thread, sizeof(thread));
  char line[256];
  va_list a;
  va_start(a, fmt);
  vsnprintf(line, sizeof(line), fmt, a);
  va_end(a);
  if (FILE *f = fopen(path, "a"))
  {
    fprintf(f, "%s thread=%s\n", line, thread);
    fclose(f);
  }
}

void setNotificationPosition(void *, int32_t position) { record("SetOverlayNotificationPosition %d", int(position)); }

bool overlayNeedsPresent(void *)
{
  record("BOverlayNeedsPresent");
  return envIs("FAKE_STEAM_OVERLAY", "1");
}

void *getUtils(void *, int32_t pipe, const char *version);

void unused() {}

// The tables as the launcher indexes them; the slots it never calls hold a
// function that does nothing.
struct Interface
{
  steamapi::Slot *table;
};
steamapi::Slot utilsTable[steamapi::UTILS_OVERLAY_NEEDS_PRESENT_SLOT + 1];
steamapi::Slot clientTable[steamapi::CLIENT_GET_UTILS_SLOT + 1];
Interface utils = {utilsTable};
Interface client = {clientTable};

void fillTables()
{
  for (steamapi::Slot &s : utilsTable)
    s = unused;
  for (steamapi::Slot &s : clientTable)
    s = unused;
  utilsTable[steamapi::UTILS_SET_NOTIFICATION_POSITION_SLOT] = reinterpret_cast<steamapi::Slot>(setNotificationPosition);
  utilsTable[steamapi::UTILS_OVERLAY_NEEDS_PRESENT_SLOT] = reinterpret_cast<steamapi::Slot>(overlayNeedsPresent);
  clientTable[steamapi::CLIENT_GET_UTILS_SLOT] = reinterpret_cast<steamapi::Slot>(getUtils);
}

constexpr int32_t PIPE = 7;

void *getUtils(void *, int32_t pipe, const char *version)
{
  record("GetISteamUtils %d %s", int(pipe), version);
  return pipe == PIPE && strcmp(version, steamapi::UTILS_VERSION) == 0 ? &utils : nullptr;
}
} // namespace

extern "C" {
__attribute__((visibility("default"))) bool SteamAPI_Init()
{
  record("SteamAPI_Init");
  if (const char *gate = getenv("FAKE_STEAM_INIT_GATE"))
  {
    char path[256];
    snprintf(path, sizeof(path), "%s", gate);
    while (access(path, F_OK) != 0)
      usleep(2000);
  }
  fillTables();
  return !envIs("FAKE_STEAM_INIT", "0");
}

__attribute__((visibility("default"))) void SteamAPI_Shutdown() { record("SteamAPI_Shutdown"); }

__attribute__((visibility("default"))) int32_t SteamAPI_GetHSteamPipe() { return PIPE; }

__attribute__((visibility("default"))) void *SteamInternal_CreateInterface(const char *version)
{
  record("SteamInternal_CreateInterface %s", version);
  return strcmp(version, steamapi::CLIENT_VERSION) == 0 ? &client : nullptr;
}

#ifndef FAKE_STEAM_CLIENT_ONLY
__attribute__((visibility("default"))) void *SteamUtils()
{
  record("SteamUtils");
  return &utils;
}
#endif
}
