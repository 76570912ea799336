// The status server's JSON: the snapshot of the download projects that its
// websocket sends, and the compact form every JSON reply is written in.
#pragma once

#include <json/value.h>

#include <string>
#include <vector>

class IOvmira2DownloaderProject;

// The value on one line without spaces, then a line feed.
std::string compact_json(const Json::Value &value);

// An array with one object per engine project, in the given order: its
// "state" name and, unless it is checking, its net status and its peers (a
// project without a running download shows zeros). Null for no projects.
// False when a project is null (its record has no engine project yet).
bool build_status_snapshot(const std::vector<IOvmira2DownloaderProject *> &projects, Json::Value &out);
