// ui_page_bench select PAGE SELECTOR...: loads the page and prints, per
// selector, the match count and the best of five times (seconds) of 20
// selections.
// ui_page_bench cache: 100,000 text and state updates over 1,000 targets,
// written directly to elements found beforehand, through the live page operations, and
// recorded without a page then applied; prints seconds and ratios.
#include "../benchRow.h"
#include <page_ops.h>
#include <sciter_cache.h>
#include <ui_driver.h>
#include <ui_engine.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// Everything inside the callable is timed, set-up included. The smallest of the five times is
// kept, so a run slowed by other work on the machine doesn't count.
template <class F>
double best_of_five(F &&run)
{
  double best = 1e30;
  for (int i = 0; i < 5; i++)
  {
    auto t0 = Clock::now();
    run();
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    best = s < best ? s : best;
  }
  return best;
}

// The page is loaded once, outside the timing, and a failed load returns 1. A count of 0 loads the
// page and prints nothing.
int select_bench(const char *path, int count, char **selectors)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string page = ss.str();
  ui::Engine e;
  if (!e.loadHtml(page.data(), page.size()))
    return 1;
  for (int i = 0; i < count; i++)
  {
    size_t matches = 0;
    // The time covers all 20 selections together, each filling a fresh vector, so its allocations
    // count too.
    double t = best_of_five([&] {
      for (int r = 0; r < 20; r++)
      {
        std::vector<ui::Element *> out;
        e.select(nullptr, selectors[i], out);
        matches = out.size();
      }
    });
    printf("%s\t%zu\t%.6f\n", selectors[i], matches, t);
  }
  return 0;
}

constexpr int TARGETS = 1000, UPDATES = 100000;

std::string targets_page()
{
  std::string page = "<body>";
  for (int i = 0; i < TARGETS; i++)
    page.append("<div id=t").append(std::to_string(i)).append(">x</div>");
  return page.append("</body>");
}

int cache_bench()
{
  std::string html = targets_page();
  std::vector<std::string> ids;
  for (int i = 0; i < TARGETS; i++)
    ids.push_back(std::string("t").append(std::to_string(i)));
  // Returns the id for update i and leaves its value in text: 1234 gives "t234" and "v1234". The
  // pointer refers into ids, which must not change while it is in use.
  auto update = [&](int i, std::string &text) {
    char buf[16];
    snprintf(buf, sizeof(buf), "v%d", i);
    text = buf;
    return ids[size_t(i % TARGETS)].c_str();
  };
  std::string text;
  // All three ways load the page inside the timed run, so the ratios include that equal cost.
  double direct = best_of_five([&] {
    ui::Engine e;
    e.loadHtml(html.data(), html.size());
    std::vector<ui::Element *> els;
    for (const std::string &id : ids)
      els.push_back(ui::Driver(e).find(("#" + id).c_str()));
    for (int i = 0; i < UPDATES; i++)
    {
      // The id isn't needed here; the call makes this way pay for formatting the text as the
      // others do.
      update(i, text);
      ui::Element *el = els[size_t(i % TARGETS)];
      // With 1,000 targets, i and i % 1000 have the same parity: odd targets get only texts, even
      // ones only states, 100 writes each per run.
      if (i & 1)
        e.setText(el, text);
      else
        e.setState(el, ui::STATE_CHECKED, 0);
    }
  });
  double live = best_of_five([&] {
    ui::Engine e;
    e.loadHtml(html.data(), html.size());
    // The cache outlives a run, so what earlier runs left in it is dropped first.
    sciter_cache().clear();
    page::set_current(&e);
    for (int i = 0; i < UPDATES; i++)
    {
      const char *id = update(i, text);
      if (i & 1)
        page::set_text(id, text.c_str());
      else
        page::set_control_state(id, ui::STATE_CHECKED, 0);
    }
    // The engine dies with this run, so the current page must not go on pointing to it.
    page::set_current(nullptr);
  });
  double pending = best_of_five([&] {
    ui::Engine e;
    e.loadHtml(html.data(), html.size());
    sciter_cache().clear();
    page::set_current(nullptr);
    for (int i = 0; i < UPDATES; i++)
    {
      const char *id = update(i, text);
      if (i & 1)
        page::set_text(id, text.c_str());
      else
        page::set_control_state(id, ui::STATE_CHECKED, 0);
    }
    // The updates were made with no current page; the engine has to be current before apply can
    // write them into it.
    page::set_current(&e);
    sciter_cache().apply();
    page::set_current(nullptr);
  });
  // Ratios are relative to direct writes: 0.02 s direct and 0.05 s live print 2.50x.
  printf("direct writes\t%.6f\nlive page operations\t%.6f\t%.2fx\nrecorded, then applied\t%.6f\t%.2fx\n", direct, live,
    live / direct, pending, pending / direct);
  bench_row("ui: live page operations", live, "direct writes", direct);
  bench_row("ui: page operations recorded, then applied", pending, "direct writes", direct);
  return 0;
}
} // namespace

int main(int argc, char **argv)
{
  if (argc >= 3 && strcmp(argv[1], "select") == 0)
    return select_bench(argv[2], argc - 3, argv + 3);
  if (argc == 2 && strcmp(argv[1], "cache") == 0)
    return cache_bench();
  fprintf(stderr, "usage: ui_page_bench select PAGE SELECTOR... | ui_page_bench cache\n");
  return 2;
}
