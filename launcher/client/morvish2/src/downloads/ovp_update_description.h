// What the package-description update reads out of a downloaded package
// description: whether it is one for the project at all, the game-resource
// patch it carries, and the folders of the package's files that the
// project's package cache needs.
#pragma once

#include <ov_parser_val.h>
#include <ov_path.h>

#include <set>
#include <stdint.h>
#include <string>
#include <vector>

// One patch image and the folders (relative to the game folder) it patches.
struct ResPatchRecord
{
  std::set<OvPath> folders;
  std::vector<uint8_t> patch;
};

// The "respatch" member: either a list of records, or one image for the
// game's "res" folder. Records, when there are any, replace the single image.
struct ResPatch
{
  std::vector<uint8_t> single;
  std::vector<ResPatchRecord> records;
};

// The project that the root's "ovp" dictionary names, when it names one and
// a non-empty "version"; empty otherwise (the description is malformed).
std::string ovp_description_project(const OvParserVal &root);

// Whether "respatch" has anything: a non-empty list or a non-empty string.
bool res_patch_present(const OvParserVal &respatch);

// Reads "respatch": a list element counts when its "patch" is not empty and
// its "folders" hold at least one non-empty name; any value but a list is
// taken as the single image (empty unless it is a string).
ResPatch read_res_patch(const OvParserVal &respatch);

// Makes, inside `cache`, the folder of every file that root."info"."files"
// lists, padding files ('p' in "attr") left out. Stops at the first folder
// that cannot be made, with "Couldn't create folder %s" in the online log.
void create_ovp_cache_folders(const OvPath &cache, const OvParserVal &root);
