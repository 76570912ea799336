// Two small members of the update family:
// - OvdProject::PartialDownload fetches the files the launcher asked for by
//   name (OvdProject::downloadFiles) on top of the project's selection, and
//   leaves request files for their content packs, so a pack that is wanted
//   only in part or as a whole is installed completely later;
// - OvdProject::Seed serves the installed files to other peers: resume data
//   declares them complete and the transfer loop only seeds, from the game
//   folder, without closing game programs.
#pragma once

#include "ovd_update.h"

class OvdProject::PartialDownload final : public OvdProject::Update
{
public:
  explicit PartialDownload(OvdProject *project) : Update(project, true) {}
  void run() override;
};

class OvdProject::Seed final : public OvdProject::Update
{
public:
  explicit Seed(OvdProject *project);
  void run() override;
};
