// What the launcher uses of the Steam client library, shared with the
// tests' stand-in for it: the exported functions, found by name, and the
// slots of the interfaces' virtual tables. An interface pointer points at
// its table of functions; each takes the interface as its first argument.
#pragma once

#include <stdint.h>

namespace steamapi
{
using InitFn = bool (*)();
using ShutdownFn = void (*)();
using UtilsFn = void *(*)();
using CreateInterfaceFn = void *(*)(const char *version);
using GetPipeFn = int32_t (*)();

constexpr const char *CLIENT_VERSION = "SteamClient020";
constexpr const char *UTILS_VERSION = "SteamUtils010";

// ISteamClient: GetISteamUtils is its tenth function.
constexpr int CLIENT_GET_UTILS_SLOT = 9;
using GetUtilsFn = void *(*)(void *client, int32_t pipe, const char *version);

// ISteamUtils: SetOverlayNotificationPosition is its eleventh function,
// BOverlayNeedsPresent its nineteenth.
constexpr int UTILS_SET_NOTIFICATION_POSITION_SLOT = 10;
constexpr int UTILS_OVERLAY_NEEDS_PRESENT_SLOT = 18;
using SetNotificationPositionFn = void (*)(void *utils, int32_t position);
using OverlayNeedsPresentFn = bool (*)(void *utils);
constexpr int32_t NOTIFICATION_TOP_RIGHT = 1;

using Slot = void (*)();
template <class Fn>
Fn interface_slot(void *iface, int index)
{
  return reinterpret_cast<Fn>((*static_cast<Slot *const *>(iface))[index]);
}
} // namespace steamapi
