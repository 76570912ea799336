// A progress bar for the tests: records stages and progress, skips the packs
// it is told to and cancels when its condition holds.
#pragma once

#include "../gameResPatcher.h"

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct RecordingProgress final : IGameResPatchProgressBar
{
  void setStage(int stage) override { stages.push_back(stage); }
  void setProgress(int tenths) override { progress.emplace_back(stages.empty() ? -1 : stages.back(), tenths); }
  bool isCancelled() override { return cancelWhen && cancelWhen(); }
  bool skipPack(const char *path) override { return skip.count(path) != 0; }

  std::vector<int> stages;
  std::vector<std::pair<int, int>> progress; // (stage, tenths of a percent)
  std::function<bool()> cancelWhen;
  std::set<std::string> skip;
};
