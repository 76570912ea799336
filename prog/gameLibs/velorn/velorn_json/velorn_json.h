// The script module "json": parse_json, parse_json_from_zstd_stream,
// object_to_json_string and object_to_zstd_json.
#pragma once

class SqModules;

namespace bindvelorn
{
// Registers the module in the module manager's VM; once per VM.
void bind_json(SqModules *module_mgr);
} // namespace bindvelorn
