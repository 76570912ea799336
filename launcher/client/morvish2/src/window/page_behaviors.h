// The native behaviours a page names in its style sheet ("behavior: name"),
// and their factory list.
//
//   ext_href  a link whose http(s) href opens in the desktop's browser
//   carousel  rotates its children every 15 s and swaps in markup from scripts
//   slides    a slide show paced per element and slide by `slide_time`
//   exe_res   icons and bitmaps of the program; no library is ever loaded
//
// Each behaviour is one process-wide handler shared by every element that
// carries it. Main thread only.
#pragma once

#include <ui_engine.h>

#include <stdint.h>
#include <string>

struct BehaviorFactory
{
  const char *name;
  BehaviorFactory *next;
  // The handler for the element; null when it declines.
  ui::EventHandler *(*create)(ui::Element *el);
};

// The head of the factory list (the last registered first).
BehaviorFactory *behavior_factories();
// Exact, case-sensitive name comparison; null when no factory has the name.
BehaviorFactory *find_behavior_factory(const char *name);

// The carousel timer.
constexpr uintptr_t CAROUSEL_TIMER_ID = 102;
constexpr uint32_t CAROUSEL_PERIOD_MS = 15000;
// A slide show without its own `slide_time`.
constexpr uint32_t SLIDES_DEFAULT_INTERVAL_MS = 10000;

// New markup for the carousel; shown at its next step, or at once after a replay.
void carousel_update(const char *markup);
// The markup for re-queuing before a rebuild; the next update then applies at once.
std::string carousel_markup_for_replay();
// The main loop's idle step of the slide shows.
void slides_tick();
// Forgets every slide show (before the page is rebuilt).
void slides_clear();
// The page's 32-bit millisecond clock: the slide shows' and the one the
// window keeps the engine's element timers at; tests give their own.
void slides_set_tick_source(uint32_t (*tick)());
uint32_t page_clock_ms();
// The icon and bitmap names an exe_res element asked for, "icon:NAME" or
// "bitmap:NAME" (the painter of the view draws them).
bool exe_resource_cached(const std::string &key);
