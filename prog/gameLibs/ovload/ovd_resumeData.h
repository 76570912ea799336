// The resume file "<ovp>.resume": libtorrent's own resume format with the
// engine's two keys beside it, "file sizes" (per torrent file a list
// [size, modification time, 1 when complete else 0]) and "mapped_files"
// (the torrent's file paths). libtorrent's reader drops keys it does not
// know, so the engine's are read here from the same bytes.
#pragma once

#include <ov_text.h>

#include <libtorrent/add_torrent_params.hpp>

#include <stdint.h>
#include <string>
#include <vector>

struct OvdResumeFile
{
  int64_t size = 0;
  int64_t mtime = 0;
  bool complete = false;
};

struct OvdResume
{
  lt::add_torrent_params params;
  std::vector<OvdResumeFile> files;
  std::vector<std::string> mappedFiles;
};

// False, with one log line, for bytes that are not a resume file or whose
// engine keys are malformed. Any thread.
bool ovd_parse_resume(const OvBytes &bytes, OvdResume &resume);
// The bytes of a resume file of `resume`.
OvBytes ovd_write_resume(const OvdResume &resume);
